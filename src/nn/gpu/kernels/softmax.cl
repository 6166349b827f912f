// e^(x - max) over the sum of such terms along the channels (AXIS_C), the rows (AXIS_H) or a row (AXIS_W).
// Each work-item makes one texel and walks the whole axis itself, except with GROUP, where a work-group
// shares a long row.

typedef struct {
  int w, h, d, c;
  Pitches pitches;
} Extents;

typedef struct {
  Extents in, out;
  int unused[4];
} Shape;

#define LOWEST (-INFINITY)

#if defined(AXIS_W) && !defined(GROUP)

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int texels = DIV_CEIL(shape.in.w, 4);
  float4 highest = LOWEST;
  for (int t = 0; t < texels; ++t) highest = fmax(highest, TexelOr(in, t, y, layer, shape.in.w, LOWEST));
  const float top = MaxOfLanes(highest);
  float4 sums = 0.0f;
  for (int t = 0; t < texels; ++t) sums += exp(TexelOr(in, t, y, layer, shape.in.w, LOWEST) - top);
  StoreTexel(out, texel, y, layer, exp(Texel(in, texel, y, layer) - top) / SumOfLanes(sums));
}

#elif defined(AXIS_W)

// The group's items take every g-th texel of the row.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  __local float shared[MAX_GROUP_SIZE];
  const int y = get_global_id(1), layer = get_global_id(2);
  const int first = get_local_id(0), step = get_local_size(0);
  const int texels = DIV_CEIL(shape.in.w, 4);
  float4 highest = LOWEST;
  for (int t = first; t < texels; t += step)
    highest = fmax(highest, TexelOr(in, t, y, layer, shape.in.w, LOWEST));
  const float top = GroupMax(MaxOfLanes(highest), shared);
  float4 sums = 0.0f;
  for (int t = first; t < texels; t += step) sums += exp(TexelOr(in, t, y, layer, shape.in.w, LOWEST) - top);
  const float total = GroupSum(SumOfLanes(sums), shared);
  for (int t = first; t < texels; t += step)
    StoreTexel(out, t, y, layer, exp(Texel(in, t, y, layer) - top) / total);
}

#else

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
#ifdef AXIS_C
  // The same pixel of every channel.
  const Plane plane = PlaneOf(layer, shape.in.c, shape.in.d);
  const int count = shape.in.c, first = LayerOf((Plane){plane.n, 0, plane.d}, shape.in.c, shape.in.d);
#define AT(i) Texel(in, texel, y, first + (i)*shape.in.d)
#else
  const int count = shape.in.h;
#define AT(i) Texel(in, texel, i, layer)
#endif
  float4 highest = LOWEST;
  for (int i = 0; i < count; ++i) highest = fmax(highest, AT(i));
  float4 sums = 0.0f;
  for (int i = 0; i < count; ++i) sums += exp(AT(i) - highest);
  StoreTexel(out, texel, y, layer, exp(Texel(in, texel, y, layer) - highest) / sums);
}

#endif
