// 3 x 3 convolution by the Winograd transform F(4 x 4, 3 x 3), in four steps. Each of the 36 positions of a
// transformed tile is a layer, and a texel holds four channels:
//   U  weights   x = input channel,  y = output channel,    layer = position
//   V  input     texel = tile,       y = four inputs,       layer = 36 n + position
//   M  products  texel = tile,       y = four outputs,      layer = 36 n + position
// U and V hold zeros for the channels past the last.

#define POSITIONS 36

INLINE float4 LaneOfEach(const float4* texels, int lane) {
  return (float4)(Lane(texels[0], lane), Lane(texels[1], lane), Lane(texels[2], lane), Lane(texels[3], lane));
}

INLINE int TileIndex(void) { return get_global_id(1) * get_global_size(0) + get_global_id(0); }

#if STEP == 0

typedef struct {
  int inputs;
  Pitches weights, transformed;
  int unused[3];
} Shape;

// G, on three values `step` apart, which become six.
INLINE void Transform(float4* g, int step) {
  const float4 a = g[0], b = g[step], c = g[2 * step];
  g[0] = a / 4.0f;
  g[step] = (a + b + c) / -6.0f;
  g[2 * step] = (a - b + c) / -6.0f;
  g[3 * step] = a / 24.0f + b / 12.0f + c / 6.0f;
  g[4 * step] = a / 24.0f - b / 12.0f + c / 6.0f;
  g[5 * step] = c;
}

KERNEL(MatrixIn weights, TensorOut transformed, Shape shape) {
  const int quad = get_global_id(0), output = get_global_id(1);
  float4 u[POSITIONS];
  UNROLL for (int t = 0; t < 3; ++t) {
    float4 texels[4];
    UNROLL for (int i = 0; i < 4; ++i) {
      texels[i] = 4 * quad + i < shape.inputs ? MatrixTexel(weights, 3 * (4 * quad + i) + t, output) : 0.0f;
    }
    UNROLL for (int tap = 4 * t; tap < 4 * t + 4; ++tap) {
      if (tap < 9) u[tap / 3 * 6 + tap % 3] = LaneOfEach(texels, tap % 4);
    }
  }
  UNROLL for (int y = 0; y < 3; ++y) Transform(u + 6 * y, 1);
  UNROLL for (int x = 0; x < 6; ++x) Transform(u + x, 6);
  UNROLL for (int p = 0; p < POSITIONS; ++p) StoreTexel(transformed, quad, output, p, u[p]);
}

#elif STEP == 1

typedef struct {
  int channels;
  Pitches in, transformed;
  int unused[3];
} Shape;

// B transposed, on six values `step` apart.
INLINE void Transform(float4* d, int step) {
  const float4 d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step], d4 = d[4 * step],
               d5 = d[5 * step];
  d[0] = 4.0f * d0 - 5.0f * d2 + d4;
  d[step] = (d3 + d4) - 4.0f * (d1 + d2);
  d[2 * step] = (d4 - d3) + 4.0f * (d1 - d2);
  d[3 * step] = (d4 - d2) + 2.0f * (d3 - d1);
  d[4 * step] = (d4 - d2) - 2.0f * (d3 - d1);
  d[5 * step] = 4.0f * d1 - 5.0f * d3 + d5;
}

// The input is padded to whole tiles.
KERNEL(TensorIn in, TensorOut transformed, Shape shape) {
  const Plane plane = PlaneOf(get_global_id(2), DIV_CEIL(shape.channels, 4), 1);
  float4 v[POSITIONS];
  UNROLL for (int y = 0; y < 6; ++y) {
    UNROLL for (int t = 0; t < 2; ++t) {
      float4 texels[4];
      UNROLL for (int i = 0; i < 4; ++i) {
        const int c = 4 * plane.c + i;
        const int layer = plane.n * shape.channels + c;
        texels[i] =
            c < shape.channels ? Texel(in, get_global_id(0) + t, 4 * get_global_id(1) + y, layer) : 0.0f;
      }
      UNROLL for (int x = 4 * t; x < 4 * t + 4; ++x) {
        if (x < 6) v[6 * y + x] = LaneOfEach(texels, x % 4);
      }
    }
    Transform(v + 6 * y, 1);
  }
  UNROLL for (int x = 0; x < 6; ++x) Transform(v + x, 6);
  UNROLL for (int p = 0; p < POSITIONS; ++p) {
    StoreTexel(transformed, TileIndex(), plane.c, POSITIONS * plane.n + p, v[p]);
  }
}

#elif STEP == 2

typedef struct {
  Pitches in, out, weights;
  int input_quads;
  int unused;
} Shape;

// One position of TILE_W tiles and four output channels.
KERNEL(TensorIn in, TensorOut out, TensorIn weights, Shape shape) {
  const int first_tile = TILE_W * get_global_id(0), quad = get_global_id(1), layer = get_global_id(2);
  float4 sums[TILE_W] = {0.0f};
  for (int q = 0; q < shape.input_quads; ++q) {
    float4 u[4];
    UNROLL for (int o = 0; o < 4; ++o) u[o] = Texel(weights, q, 4 * quad + o, layer % POSITIONS);
    UNROLL for (int t = 0; t < TILE_W; ++t) {
      const float4 v = Texel(in, first_tile + t, q, layer);
      UNROLL for (int i = 0; i < 4; ++i) sums[t] += LaneOfEach(u, i) * Lane(v, i);
    }
  }
  UNROLL for (int t = 0; t < TILE_W; ++t) {
    if (4 * (first_tile + t) < shape.out.row) StoreTexel(out, first_tile + t, quad, layer, sums[t]);
  }
}

#elif STEP == 3

typedef struct {
  Pitches in;
  int channels;
  Pitches out;
  int bias_stride, slope_stride, activate;
} Shape;

// A transposed, on six values `step` apart, which become four.
INLINE void Transform(float4* m, int step) {
  const float4 near_sum = m[step] + m[2 * step], near_difference = m[step] - m[2 * step];
  const float4 far_sum = m[3 * step] + m[4 * step], far_difference = m[3 * step] - m[4 * step];
  m[0] += near_sum + far_sum;
  m[step] = near_difference + 2.0f * far_difference;
  m[2 * step] = near_sum + 4.0f * far_sum;
  m[3 * step] = near_difference + 8.0f * far_difference + m[5 * step];
}

KERNEL(TensorIn in, TensorOut out, BufferIn bias, BufferIn slopes, float bound, Shape shape) {
  const Plane plane = PlaneOf(get_global_id(2), DIV_CEIL(shape.channels, 4), 1);
  float4 m[POSITIONS];
  UNROLL for (int p = 0; p < POSITIONS; ++p) m[p] = Texel(in, TileIndex(), plane.c, POSITIONS * plane.n + p);
  UNROLL for (int x = 0; x < 6; ++x) Transform(m + x, 6);
  UNROLL for (int y = 0; y < 4; ++y) {
    Transform(m + 6 * y, 1);
    UNROLL for (int i = 0; i < 4; ++i) {
      const int c = 4 * plane.c + i;
      if (c >= shape.channels) continue;
      StoreTexel(out, get_global_id(0), 4 * get_global_id(1) + y, plane.n * shape.channels + c,
                 CONV_FINISH(LaneOfEach(m + 6 * y, i), c));
    }
  }
}

#endif
