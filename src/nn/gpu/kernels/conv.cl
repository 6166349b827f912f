// Direct convolution in two or three dimensions. A work-item makes one texel in each of a few rows of TILE_C
// output channels. For each input channel it reads the weights and every input row once; the shape is a
// compile-time constant, so the taps unroll into multiply-adds of shuffled registers.
//
// The input is already padded, unless PAD gives the zeros that lie left of and above it (depthwise forms).
// A row of the weights holds the input channels of the group in turn, each rounded up to whole texels;
// single taps are packed four channels to a texel. Grouped forms have TILE_C = 1.

#ifndef KERNEL_D
#define KERNEL_D 1
#define STRIDE_D 1
#define DILATION_D 1
#define FLAT
#endif

#ifdef PAD
#define LEAD PAD
#else
#define LEAD 0
#endif

#define TAPS (KERNEL_D * KERNEL_H * KERNEL_W)
#define WEIGHT_TEXELS DIV_CEIL(TAPS, 4)
#define LEAD_TEXELS DIV_CEIL(LEAD, 4)
#define FIRST_COLUMN (4 * LEAD_TEXELS - LEAD)
#define ROW_TEXELS DIV_CEIL(FIRST_COLUMN + 3 * STRIDE_W + (KERNEL_W - 1) * DILATION_W + 1, 4)
#define WINDOW_ROWS ((MAX_TILE_H - 1) * STRIDE_H + (KERNEL_H - 1) * DILATION_H + 1)

// What a work-item reads.
typedef struct {
  int texel, y;        // of the output
  int rows;            // of its tile; a constant
  int first_output;    // channel
  int first_layer;     // of the input
  int channels;        // input channels of the group
  int channel_layers;  // the input's depth
  int in_w, in_h;
} Job;

typedef struct {
  float4 at[TILE_C][MAX_TILE_H];
} Sums;

// The kernel row with which row `r` of the window adds to row `ty` of the tile, or -1.
INLINE int KernelRow(int r, int ty) {
  const int distance = r - ty * STRIDE_H;
  return distance >= 0 && distance % DILATION_H == 0 && distance / DILATION_H < KERNEL_H
             ? distance / DILATION_H
             : -1;
}

INLINE bool RowIsUsed(int r, int rows) {
  bool used = false;
  UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) used |= ty < rows && KernelRow(r, ty) >= 0;
  return used;
}

INLINE void LoadRow(TensorIn in, Job job, int r, int layer, float4* row) {
  const int first = job.texel * STRIDE_W - LEAD_TEXELS;
  const int y = job.y * STRIDE_H - LEAD + r;
  UNROLL for (int t = 0; t < ROW_TEXELS; ++t) {
#ifdef PAD
    row[t] = TexelOr(in, first + t, y, layer, y >= 0 && y < job.in_h ? job.in_w : 0, 0.0f);
#else
    row[t] = Texel(in, first + t, y, layer);
#endif
  }
}

// Adds one input plane, whose weights start at element `first_tap` of `taps`.
INLINE void AddPlane(TensorIn in, Job job, int layer, const float4 taps[TILE_C][WEIGHT_TEXELS], int first_tap,
                     Sums* sums) {
  UNROLL for (int r = 0; r < WINDOW_ROWS; ++r) {
    if (!RowIsUsed(r, job.rows)) continue;
    float4 row[ROW_TEXELS];
    LoadRow(in, job, r, layer, row);
    UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
      const int i = KernelRow(r, ty);
      if (ty >= job.rows || i < 0) continue;
      UNROLL for (int j = 0; j < KERNEL_W; ++j) {
        const float4 values = Strided(row, FIRST_COLUMN + j * DILATION_W, STRIDE_W);
        UNROLL for (int o = 0; o < TILE_C; ++o) {
          sums->at[o][ty] += values * At(taps[o], first_tap + i * KERNEL_W + j);
        }
      }
    }
  }
}

INLINE void LoadTaps(MatrixIn weights, Job job, int first_texel, float4 taps[TILE_C][WEIGHT_TEXELS]) {
  UNROLL for (int o = 0; o < TILE_C; ++o) {
    UNROLL for (int t = 0; t < WEIGHT_TEXELS; ++t) {
      taps[o][t] = MatrixTexel(weights, first_texel + t, job.first_output + o);
    }
  }
}

INLINE Sums Accumulate(TensorIn in, MatrixIn weights, Job job) {
  Sums sums = {{{0.0f}}};
  float4 taps[TILE_C][WEIGHT_TEXELS];
#if TAPS == 1
  for (int c = 0; c < job.channels; c += 4) {
    LoadTaps(weights, job, c / 4, taps);
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      if (c + lane >= job.channels) break;
      AddPlane(in, job, job.first_layer + (c + lane) * job.channel_layers, taps, lane, &sums);
    }
  }
#else
  for (int c = 0; c < job.channels; ++c) {
    LoadTaps(weights, job, c * WEIGHT_TEXELS, taps);
    UNROLL for (int k = 0; k < KERNEL_D; ++k) {
      const int layer = job.first_layer + c * job.channel_layers + k * DILATION_D;
      AddPlane(in, job, layer, taps, k * KERNEL_H * KERNEL_W, &sums);
    }
  }
#endif
  return sums;
}

#ifdef FLAT

INLINE void Convolve(CONV_PARAMETERS, int rows) {
  const int channel_tiles = DIV_CEIL(shape.out.c, TILE_C);
  const int n = get_global_id(2) / channel_tiles;
  const int c = (get_global_id(2) - n * channel_tiles) * TILE_C;
#ifdef GROUPED
  const int groups = shape.groups;
#else
  const int groups = 1;
#endif
  const Job job = {
      .texel = get_global_id(0),
      .y = get_global_id(1) * rows,
      .rows = rows,
      .first_output = c,
      .first_layer = n * shape.in.c + (groups > 1 ? GroupStart(c, shape.in.c, shape.out.c, groups) : 0),
      .channels = shape.in.c / groups,
      .channel_layers = 1,
      .in_w = shape.in.w,
      .in_h = shape.in.h};
  const Sums sums = Accumulate(in, weights, job);
  UNROLL for (int o = 0; o < TILE_C; ++o) {
    UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
      if (ty >= rows || c + o >= shape.out.c || job.y + ty >= shape.out.h) continue;
      StoreTexel(out, job.texel, job.y + ty, n * shape.out.c + c + o, CONV_FINISH(sums.at[o][ty], c + o));
    }
  }
}

KERNEL(CONV_PARAMETERS) { Convolve(CONV_ARGUMENTS, TILE_H); }

#ifdef SECOND_TILE_H
SECOND_KERNEL(CONV_PARAMETERS) { Convolve(CONV_ARGUMENTS, SECOND_TILE_H); }
#endif

#else

typedef struct {
  int w, h, d, c;
  Pitches pitches;
} Volume;

typedef struct {
  Volume in, out;
  int unused[4];
} Volumes;

typedef struct {
  Pitches weights;
  int bias_row, bias_stride, slope_row, slope_stride, groups, activate;
} VolumeConstants;

// One program serves every group count, so TILE_C is 1.
KERNEL(TensorIn in, TensorOut out, MatrixIn weights, BufferIn bias, BufferIn slopes, float bound,
       Volumes size, VolumeConstants shape) {
  const Plane plane = PlaneOf(get_global_id(2), size.out.c, size.out.d);
  const int groups = max(shape.groups, 1);
  const Plane first = {plane.n, GroupStart(plane.c, size.in.c, size.out.c, groups), plane.d * STRIDE_D};
  const Job job = {.texel = get_global_id(0),
                   .y = get_global_id(1) * TILE_H,
                   .rows = TILE_H,
                   .first_output = plane.c,
                   .first_layer = LayerOf(first, size.in.c, size.in.d),
                   .channels = size.in.c / groups,
                   .channel_layers = size.in.d};
  const Sums sums = Accumulate(in, weights, job);
  UNROLL for (int ty = 0; ty < TILE_H; ++ty) {
    if (job.y + ty >= size.out.h) continue;
    StoreTexel(out, job.texel, job.y + ty, get_global_id(2), CONV_FINISH(sums.at[0][ty], plane.c));
  }
}

#endif
