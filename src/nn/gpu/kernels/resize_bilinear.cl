// Bilinear resampling of each plane. `scale` is the input distance between neighbouring outputs.

typedef struct {
  int w, h;
  Pitches in, out;
  int half_pixel, unused;
} Shape;

// The two inputs on either side of four outputs, and the weights of the second.
typedef struct {
  int4 low, high;
  float4 weight;
} Taps;

INLINE Taps TapsOf(int4 outputs, float scale, int size, int half_pixel) {
  const float4 position = convert_float4(outputs);
  const float4 source = half_pixel ? scale * (position + 0.5f) - 0.5f : scale * position;
  const float4 whole = floor(source);
  const int4 low = convert_int4(whole);
  const Taps taps = {clamp(low, 0, size - 1), min(low + 1, size - 1), source - whole};
  return taps;
}

INLINE float4 Pick(float4 a, float4 b, int4 index) {
  const int4 odd = (index & 1) != 0, upper = (index & 2) != 0;
  const float4 from_a = upper ? (odd ? a.wwww : a.zzzz) : (odd ? a.yyyy : a.xxxx);
  const float4 from_b = upper ? (odd ? b.wwww : b.zzzz) : (odd ? b.yyyy : b.xxxx);
  return index < 4 ? from_a : from_b;
}

INLINE float4 InterpolateRow(TensorIn in, Taps x, int y, int layer) {
  const int texel = x.low.x >> 2;
  float4 low, high;
  if (x.high.w < 4 * texel + 8) {  // always, when enlarging
    const float4 a = Texel(in, texel, y, layer), b = Texel(in, texel + 1, y, layer);
    low = Pick(a, b, x.low - 4 * texel);
    high = Pick(a, b, x.high - 4 * texel);
  } else {
    low = Gather(in, x.low, y, layer);
    high = Gather(in, x.high, y, layer);
  }
  return low + x.weight * (high - low);
}

KERNEL(TensorIn in, TensorOut out, Shape shape, float2 scale) {
  const int texel = get_global_id(0), row = get_global_id(1), layer = get_global_id(2);
  const Taps x = TapsOf(Columns(texel), scale.x, shape.w, shape.half_pixel);
  const Taps y = TapsOf((int4)row, scale.y, shape.h, shape.half_pixel);
  const float4 top = InterpolateRow(in, x, y.low.x, layer);
  const float4 bottom = InterpolateRow(in, x, y.high.x, layer);
  StoreTexel(out, texel, row, layer, top + y.weight * (bottom - top));
}
