// Per-channel rescaling. SCALE: x * scale + bias, per channel or per element, then the fused activation.
// NORMALIZE: x over the L2 norm of its pixel across the channels. MAX_SELECT_NORM: x over the channel
// maximum, thresholded (STEP 0), then over the channel sum (STEP 1).

#if defined(SCALE)

typedef struct {
  Pitches in;
  int d, c;
  Pitches out, scale, bias, slopes;
  int activate;
  int elementwise;  // scale and bias are laid out like the output
  int unused[2];
} Shape;

// Four consecutive values of a buffer.
INLINE float4 FourValues(BufferIn values, int first) {
  return (float4)(LoadValue(values, first), LoadValue(values, first + 1), LoadValue(values, first + 2),
                  LoadValue(values, first + 3));
}

KERNEL(TensorIn in, TensorOut out, BufferIn scale, BufferIn bias, BufferIn slopes, float bound, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int c = PlaneOf(layer, shape.c, shape.d).c;
  float4 factor, offset;
  if (shape.elementwise) {
    factor = FourValues(scale, layer * shape.scale.plane + y * shape.scale.row + 4 * texel);
    offset = bias ? FourValues(bias, layer * shape.bias.plane + y * shape.bias.row + 4 * texel) : 0.0f;
  } else {
    factor = ChannelValue(scale, c, shape.scale.plane);
    offset = ChannelValue(bias, c, shape.bias.plane);
  }
  const float4 value = Texel(in, texel, y, layer) * factor + offset;
  StoreTexel(out, texel, y, layer, Activate(value, shape.activate, bound, slopes, c, shape.slopes.plane));
}

#elif defined(NORMALIZE)

typedef struct {
  int d, c;
  Pitches in, out;
  int unused[2];
} Shape;

// The networks use the power 2, which the formula assumes.
KERNEL(TensorIn in, TensorOut out, Shape shape, float2 power_and_epsilon) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.c, shape.d);
  const int first = LayerOf((Plane){plane.n, 0, plane.d}, shape.c, shape.d);
  float4 squares = 0.0f;
  for (int c = 0; c < shape.c; ++c) {
    const float4 x = Texel(in, texel, y, first + c * shape.d);
    squares += x * x;
  }
  StoreTexel(out, texel, y, layer, Texel(in, texel, y, layer) / sqrt(power_and_epsilon.y + squares));
}

#elif defined(MAX_SELECT_NORM) && STEP == 0

typedef struct {
  int c;
  Pitches in;
  int scratch_c;
  Pitches scratch;
  int unused[2];
} Shape;

KERNEL(TensorIn in, TensorOut scratch, float threshold, float epsilon, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int first = layer / shape.c * shape.c;
  float4 highest = -INFINITY;
  for (int c = 0; c < shape.c; ++c) highest = fmax(highest, Texel(in, texel, y, first + c));
  const float4 ratio = Texel(in, texel, y, layer) / (epsilon + highest);
  StoreTexel(scratch, texel, y, layer, ratio > threshold ? ratio : 0.0f);
}

#elif defined(MAX_SELECT_NORM)

typedef struct {
  int scratch_c;
  Pitches scratch;
  int c;
  Pitches out;
  int unused[2];
} Shape;

KERNEL(TensorIn scratch, TensorOut out, float epsilon, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int first = layer / shape.c * shape.c;
  float4 sums = 0.0f;
  for (int c = 0; c < shape.c; ++c) sums += Texel(scratch, texel, y, first + c);
  StoreTexel(out, texel, y, layer, Texel(scratch, texel, y, layer) / (epsilon + sums));
}

#endif
