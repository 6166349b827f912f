// One step of a concatenation along N, C or H: copies `b` into the output at an offset. Step 0 also covers
// `a`, which comes before it.

typedef struct {
  int a_w, a_h, a_d, a_c, a_n;
  Pitches a;
  int b_d, b_c;
  Pitches b;
  int out_d, out_c;
  Pitches out;
  int activate;
} Shape;

// `depth` and `channels` are those of the step's work.
typedef struct {
  int x, y, d, c, n;
  int depth, channels, step;
} Offset;

KERNEL(TensorIn a, TensorIn b, TensorOut out, BufferIn slopes, float bound, Shape shape, Offset offset) {
  const int texel = get_global_id(0);
  int y = get_global_id(1);
  Plane plane = PlaneOf(get_global_id(2), offset.channels, offset.depth);
  if (offset.step != 0) {
    y += offset.y;
    plane.c += offset.c;
    plane.n += offset.n;
  }
  const Plane in_b = {plane.n - offset.n, plane.c - offset.c, plane.d};
  const float4 value = y < offset.y || in_b.c < 0 || in_b.n < 0
                           ? Texel(a, texel, y, LayerOf(plane, shape.a_c, shape.a_d))
                           : Texel(b, texel, y - offset.y, LayerOf(in_b, shape.b_c, shape.b_d));
  StoreTexel(out, texel, y, LayerOf(plane, shape.out_c, shape.out_d),
             Activate(value, shape.activate, bound, slopes, plane.c, 1));
}
