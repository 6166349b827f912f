// Product, sum or maximum of two tensors. The second is as large as the first, except that each of its
// channels may serve several in a row (MATRIX); or it holds one value for each channel (VECTOR), or just one.

enum { kSum = 1, kMaximum = 2 };

typedef struct {
  int d, c;
  Pitches pitches;
} Operand;

// All three operations commute, so `swapped` changes nothing.
typedef struct {
  Operand first, second, out;
  int slope_stride, activate, swapped, operation;
} Shape;

KERNEL(TensorIn first, TensorIn second, TensorOut out, BufferIn slopes, float bound, Shape shape) {
  const int texel = get_global_id(0), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out.c, shape.out.d);
#if defined(MATRIX)
  const Plane source = {plane.n, plane.c / (shape.out.c / shape.second.c), plane.d};
  const int second_layer = LayerOf(source, shape.second.c, shape.second.d);
#elif defined(VECTOR)
  const float4 b = Texel(second, 0, 0, plane.n * shape.second.c + plane.c).x;
#else
  const float4 b = Texel(second, 0, 0, 0).x;
#endif
  UNROLL for (int row = 0; row < TILE_H; ++row) {
    const int y = TILE_H * get_global_id(1) + row;
    const float4 a = Texel(first, texel, y, layer);
#ifdef MATRIX
    const float4 b = Texel(second, texel, y, second_layer);
#endif
    const float4 result = shape.operation == kSum ? a + b : shape.operation == kMaximum ? fmax(a, b) : a * b;
    StoreTexel(out, texel, y, layer,
               Activate(result, shape.activate, bound, slopes, plane.c, shape.slope_stride));
  }
}
