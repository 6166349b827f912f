// Places a tensor inside a larger one and fills the border: with a value (CONSTANT), by mirroring at the edge
// element (REFLECT) or by repeating it (REPLICATE). REMOVE cuts a window out instead. VOLUME also pads depth.

// The input positions that stand for `positions`. A border wider than the input repeats the far edge.
INLINE int4 Fold(int4 positions, int size) {
#ifdef REFLECT
  positions = positions < 0 ? -positions : positions >= size ? 2 * (size - 1) - positions : positions;
#endif
  return clamp(positions, 0, size - 1);
}

// Whether `position` has input behind it, after moving it there.
INLINE bool Locate(int* position, int size) {
#ifdef CONSTANT
  return *position >= 0 && *position < size;
#else
  *position = Fold((int4)*position, size).x;
  return true;
#endif
}

// Four columns of the padded plane, from input position (x, y) on.
INLINE float4 Padded(TensorIn in, int x, int y, int layer, int width, int height, float fill) {
  if (!Locate(&y, height)) return fill;
  const int4 columns = x + Columns(0);
#ifdef CONSTANT
  return columns >= 0 && columns < width ? FourFrom(in, x, y, layer) : (float4)fill;
#else
  return x >= 0 && x + 3 < width ? FourFrom(in, x, y, layer) : Gather(in, Fold(columns, width), y, layer);
#endif
}

#ifdef VOLUME

typedef struct {
  int w, h, d;
  Pitches in;
  int padded_d;
  Pitches out;
  int left, right, top, bottom, front, back;
  int unused[2];
} Shape;

KERNEL(TensorIn in, TensorOut out, float fill, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  int d = layer % shape.padded_d - shape.front;
  float4 value = fill;
  if (Locate(&d, shape.d)) {
    const int source = layer / shape.padded_d * shape.d + d;
    value = Padded(in, 4 * texel - shape.left, y - shape.top, source, shape.w, shape.h, fill);
  }
  StoreTexel(out, texel, y, layer, value);
}

#else

typedef struct {
  int w, h;
  Pitches in, out;
  int left, top;
} Shape;

KERNEL(TensorIn in, TensorOut out, float fill, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
#ifdef REMOVE
  const float4 value = FourFrom(in, 4 * texel + shape.left, y + shape.top, layer);
#else
  const float4 value = Padded(in, 4 * texel - shape.left, y - shape.top, layer, shape.w, shape.h, fill);
#endif
  StoreTexel(out, texel, y, layer, value);
}

#endif
