// Transposed convolution, as a gather. A work-item makes the 4 * STRIDE_W columns that one input texel
// spreads over, in a few rows of one channel. The columns fall into STRIDE_W phases; within a phase the same
// taps apply to four neighbouring inputs, so each phase is one vector sum, and the sums are interleaved at
// the end.
//
// PAD shifts the result up and left. A tile's rows are a multiple or a divisor of STRIDE_H, and in the second
// case KERNEL_W is a multiple of 4. The weights are laid out as for conv.cl, and are not flipped.

#ifndef PAD
#define PAD 0
#endif

#define TAPS (KERNEL_H * KERNEL_W)
#define WEIGHT_TEXELS DIV_CEIL(TAPS, 4)
// How far the inputs of a tile reach beyond its own texel and first row.
#define REACH_LEFT ((KERNEL_W - 1 - PAD) / STRIDE_W)
#define REACH_RIGHT ((STRIDE_W - 1 + PAD) / STRIDE_W)
#define REACH_UP ((KERNEL_H - 1 - PAD) / STRIDE_H)
#define REACH_DOWN ((MAX_TILE_H - 1 + PAD) / STRIDE_H)

typedef struct {
  int texel;       // of the input
  int input_y;     // the input row of the tile's first row
  int lead;        // that row's phase
  int rows;        // of the tile; a constant
  int c;           // the output channel
  int in_w, in_h;
} Job;

typedef struct {
  float4 phase[MAX_TILE_H][STRIDE_W];
} Sums;

// Row i of the kernel that takes input channel `source` to the job's output channel.
INLINE void LoadKernelRow(MatrixIn weights, Job job, int source, const float4* whole, int i, float* taps) {
#if TAPS == 1
  taps[0] = Lane(MatrixTexel(weights, source >> 2, job.c), source & 3);
#elif KERNEL_W % 4 == 0
  UNROLL for (int t = 0; t < KERNEL_W / 4; ++t) {
    const float4 texel = MatrixTexel(weights, source * WEIGHT_TEXELS + i * (KERNEL_W / 4) + t, job.c);
    UNROLL for (int lane = 0; lane < 4; ++lane) taps[4 * t + lane] = Lane(texel, lane);
  }
#else
  UNROLL for (int j = 0; j < KERNEL_W; ++j) taps[j] = At(whole, i * KERNEL_W + j);
#endif
}

// `row` is the job's texel between its two neighbours.
INLINE void AddRow(const float4* row, const float* taps, float4* phases) {
  UNROLL for (int phase = 0; phase < STRIDE_W; ++phase) {
    UNROLL for (int shift = -REACH_LEFT; shift <= REACH_RIGHT; ++shift) {
      const int j = phase + PAD - shift * STRIDE_W;
      if (j >= 0 && j < KERNEL_W) phases[phase] += Strided(row, 4 + shift, 1) * taps[j];
    }
  }
}

INLINE void AddPlane(TensorIn in, MatrixIn weights, Job job, int layer, int source, Sums* sums) {
  float4 whole[WEIGHT_TEXELS];  // a kernel whose rows do not start at texels is read at once
#if TAPS > 1 && KERNEL_W % 4 != 0
  UNROLL for (int t = 0; t < WEIGHT_TEXELS; ++t) {
    whole[t] = MatrixTexel(weights, source * WEIGHT_TEXELS + t, job.c);
  }
#endif
  UNROLL for (int r = -REACH_UP; r <= REACH_DOWN; ++r) {
    const int y = job.input_y + r;
    if (r * STRIDE_H >= job.rows + PAD || y < 0 || y >= job.in_h) continue;
    const float4 row[3] = {REACH_LEFT ? TexelOr(in, job.texel - 1, y, layer, job.in_w, 0.0f) : 0.0f,
                           TexelOr(in, job.texel, y, layer, job.in_w, 0.0f),
                           REACH_RIGHT ? TexelOr(in, job.texel + 1, y, layer, job.in_w, 0.0f) : 0.0f};
    UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
      const int i = job.lead + ty + PAD - r * STRIDE_H;
      if (ty >= job.rows || i < 0 || i >= KERNEL_H) continue;
      float taps[KERNEL_W];
      LoadKernelRow(weights, job, source, whole, i, taps);
      AddRow(row, taps, sums->phase[ty]);
    }
  }
}

INLINE float Column(const float4* phases, int x) { return Lane(phases[x % STRIDE_W], x / STRIDE_W); }

INLINE void Deconvolve(CONV_PARAMETERS, int rows) {
  const Plane plane = PlaneOf(get_global_id(2), shape.out.c, 1);
  const int y = get_global_id(1) * rows;
  const Job job = {.texel = get_global_id(0),
                   .input_y = y / STRIDE_H,
                   .lead = rows % STRIDE_H == 0 ? 0 : y % STRIDE_H,
                   .rows = rows,
                   .c = plane.c,
                   .in_w = shape.in.w,
                   .in_h = shape.in.h};
  const int groups = max(shape.groups, 1);
  const int first_layer = plane.n * shape.in.c + GroupStart(plane.c, shape.in.c, shape.out.c, groups);
  Sums sums = {{{0.0f}}};
  for (int source = 0; source < shape.in.c / groups; ++source) {
    AddPlane(in, weights, job, first_layer + source, source, &sums);
  }

  UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
    UNROLL for (int t = 0; t < STRIDE_W; ++t) {
      const int texel = job.texel * STRIDE_W + t;
      if (ty >= rows || y + ty >= shape.out.h || 4 * texel >= shape.out.w) continue;
      const float4* phases = sums.phase[ty];
      const float4 value = {Column(phases, 4 * t), Column(phases, 4 * t + 1), Column(phases, 4 * t + 2),
                            Column(phases, 4 * t + 3)};
      StoreTexel(out, texel, y + ty, get_global_id(2), CONV_FINISH(value, plane.c));
    }
  }
}

KERNEL(CONV_PARAMETERS) { Deconvolve(CONV_ARGUMENTS, TILE_H); }

#ifdef SECOND_TILE_H
SECOND_KERNEL(CONV_PARAMETERS) { Deconvolve(CONV_ARGUMENTS, SECOND_TILE_H); }
#endif
