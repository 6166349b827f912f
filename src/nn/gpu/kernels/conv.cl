// Direct convolution in two or three dimensions. A work-item makes TEXELS neighbouring texels in each of a
// few rows of TILE_C output channels. For each input channel it reads the weights and every input row once,
// and neighbouring texels share the columns that their windows overlap; the shape is a compile-time constant,
// so the taps unroll into multiply-adds of shuffled registers.
//
// The input is already padded, unless PAD gives the zeros that lie left of and above it (depthwise forms).
// A row of the weights holds the input channels of the group in turn, each rounded up to whole texels;
// single taps are packed four channels to a texel. Grouped forms have TILE_C = 1.
//
// The items of a work-group that make the same output channels share their weights. The group copies those
// of a few input channels at a time into local memory, every texel once, and its items take them from
// there: a work-item then reads only its input from the image.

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

#define TEXELS (TILE_W / 4)
#define TAPS (KERNEL_D * KERNEL_H * KERNEL_W)
#define WEIGHT_TEXELS DIV_CEIL(TAPS, 4)
#define LEAD_TEXELS DIV_CEIL(LEAD, 4)
#define FIRST_COLUMN (4 * LEAD_TEXELS - LEAD)
#define ROW_TEXELS DIV_CEIL(FIRST_COLUMN + (4 * TEXELS - 1) * STRIDE_W + (KERNEL_W - 1) * DILATION_W + 1, 4)
#define WINDOW_ROWS ((MAX_TILE_H - 1) * STRIDE_H + (KERNEL_H - 1) * DILATION_H + 1)

// Weights come in units of input channels that share texels: four channels to a texel for single taps, else
// one channel in WEIGHT_TEXELS texels.
#if TAPS == 1
#define UNIT_CHANNELS 4
#define UNIT_TEXELS 1
#else
#define UNIT_CHANNELS 1
#define UNIT_TEXELS WEIGHT_TEXELS
#endif
// A unit of weights for the TILE_C output channels of one layer of a work-group.
#define SLOT_TEXELS (TILE_C * UNIT_TEXELS)
// The local memory that holds a work-group's weights: 16 KiB.
#define STAGED_TEXELS 1024

// What a work-item reads.
typedef struct {
  int texel, y;        // the first of the output
  int rows;            // of its tile; a constant
  int first_output;    // channel
  int first_layer;     // of the input
  int channels;        // input channels of the group
  int channel_layers;  // the input's depth
  int in_w, in_h;
  // Output layer z makes the channels from (z / output_depth % output_tiles) * TILE_C.
  int output_depth, output_tiles;
} Job;

typedef struct {
  float4 at[TILE_C][MAX_TILE_H][TEXELS];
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

// The input rows of one plane that a work-item's windows cover.
typedef struct {
  float4 at[WINDOW_ROWS][ROW_TEXELS];
} Window;

INLINE void LoadWindow(TensorIn in, Job job, int layer, Window* window) {
  UNROLL for (int r = 0; r < WINDOW_ROWS; ++r) {
    if (RowIsUsed(r, job.rows)) LoadRow(in, job, r, layer, window->at[r]);
  }
}

// Adds one input plane, whose weights start at element `first_tap` of `taps`.
INLINE void AddWindow(const Window* window, Job job, const float4 taps[TILE_C][WEIGHT_TEXELS], int first_tap,
                      Sums* sums) {
  UNROLL for (int r = 0; r < WINDOW_ROWS; ++r) {
    if (!RowIsUsed(r, job.rows)) continue;
    UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
      const int i = KernelRow(r, ty);
      if (ty >= job.rows || i < 0) continue;
      UNROLL for (int j = 0; j < KERNEL_W; ++j) {
        UNROLL for (int k = 0; k < TEXELS; ++k) {
          const float4 values =
              Strided(window->at[r], FIRST_COLUMN + 4 * k * STRIDE_W + j * DILATION_W, STRIDE_W);
          UNROLL for (int o = 0; o < TILE_C; ++o) {
            sums->at[o][ty][k] += values * At(taps[o], first_tap + i * KERNEL_W + j);
          }
        }
      }
    }
  }
}

// The taps of weights unit `unit`, straight from the weights.
INLINE void LoadTaps(MatrixIn weights, Job job, int unit, float4 taps[TILE_C][WEIGHT_TEXELS]) {
  UNROLL for (int o = 0; o < TILE_C; ++o) {
    UNROLL for (int t = 0; t < UNIT_TEXELS; ++t) {
      taps[o][t] = MatrixTexel(weights, unit * UNIT_TEXELS + t, job.first_output + o);
    }
  }
}

// Which weights a work-group holds in local memory: those of its first `slots` layers, `units` units at a
// time. Its other layers, if any, read their weights themselves.
typedef struct {
  int slots, units;
} Staging;

INLINE Staging StagingOf(void) {
  const int slots = min((int)get_local_size(2), STAGED_TEXELS / SLOT_TEXELS);
  const Staging staging = {slots, STAGED_TEXELS / (slots * SLOT_TEXELS)};
  return staging;
}

INLINE int StagedIndex(Staging staging, int slot, int unit, int o, int t) {
  return ((slot * staging.units + unit) * TILE_C + o) * UNIT_TEXELS + t;
}

// Copies `count` units from unit `first` on, for every slot; the items of the group share the copying.
INLINE void Stage(MatrixIn weights, Job job, Staging staging, int first, int count, __local float4* staged) {
  const int item =
      get_local_id(0) + get_local_size(0) * (get_local_id(1) + get_local_size(1) * get_local_id(2));
  const int items = get_local_size(0) * get_local_size(1) * get_local_size(2);
  const int first_layer = get_global_id(2) - get_local_id(2);
  for (int i = item; i < staging.slots * count * SLOT_TEXELS; i += items) {
    const int slot = i / (count * SLOT_TEXELS);
    const int unit = i / SLOT_TEXELS % count;
    const int o = i % SLOT_TEXELS / UNIT_TEXELS;
    const int t = i % UNIT_TEXELS;
    const int first_output = (first_layer + slot) / job.output_depth % job.output_tiles * TILE_C;
    staged[StagedIndex(staging, slot, unit, o, t)] =
        MatrixTexel(weights, (first + unit) * UNIT_TEXELS + t, first_output + o);
  }
}

INLINE void TakeTaps(__local const float4* staged, Staging staging, int unit,
                     float4 taps[TILE_C][WEIGHT_TEXELS]) {
  UNROLL for (int o = 0; o < TILE_C; ++o) {
    UNROLL for (int t = 0; t < UNIT_TEXELS; ++t) {
      taps[o][t] = staged[StagedIndex(staging, get_local_id(2), unit, o, t)];
    }
  }
}

// Adds the input channels of weights unit `unit`.
INLINE void AddUnit(TensorIn in, Job job, int unit, const float4 taps[TILE_C][WEIGHT_TEXELS], Sums* sums) {
#if TAPS == 1
  const int c = unit * UNIT_CHANNELS;
  Window windows[UNIT_CHANNELS];
  UNROLL for (int lane = 0; lane < UNIT_CHANNELS; ++lane) {
    if (c + lane < job.channels)
      LoadWindow(in, job, job.first_layer + (c + lane) * job.channel_layers, &windows[lane]);
  }
  UNROLL for (int lane = 0; lane < UNIT_CHANNELS; ++lane) {
    if (c + lane >= job.channels) break;
    AddWindow(&windows[lane], job, taps, lane, sums);
  }
#else
  Window windows[KERNEL_D];
  UNROLL for (int k = 0; k < KERNEL_D; ++k) {
    LoadWindow(in, job, job.first_layer + unit * job.channel_layers + k * DILATION_D, &windows[k]);
  }
  UNROLL for (int k = 0; k < KERNEL_D; ++k) AddWindow(&windows[k], job, taps, k * KERNEL_H * KERNEL_W, sums);
#endif
}

// Whether texel k of a work-item's rows lies within the output's width; the first always does.
INLINE bool TexelOfTile(Job job, int k, int width) { return k == 0 || job.texel + k < DIV_CEIL(width, 4); }

// Every item of a work-group must call this, as it waits for the others.
INLINE Sums Accumulate(TensorIn in, MatrixIn weights, Job job, __local float4* staged) {
  Sums sums = {{{{0.0f}}}};
  const Staging staging = StagingOf();
  const bool takes_staged = get_local_id(2) < staging.slots;
  const int units = DIV_CEIL(job.channels, UNIT_CHANNELS);
  for (int first = 0; first < units; first += staging.units) {
    const int count = min(staging.units, units - first);
    barrier(CLK_LOCAL_MEM_FENCE);
    Stage(weights, job, staging, first, count, staged);
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int unit = 0; unit < count; ++unit) {
      float4 taps[TILE_C][WEIGHT_TEXELS];
      if (takes_staged) {
        TakeTaps(staged, staging, unit, taps);
      } else {
        LoadTaps(weights, job, first + unit, taps);
      }
      AddUnit(in, job, first + unit, taps, &sums);
    }
  }
  return sums;
}

#ifdef FLAT

INLINE void Convolve(CONV_PARAMETERS, int rows, __local float4* staged) {
  const int channel_tiles = DIV_CEIL(shape.out.c, TILE_C);
  const int n = get_global_id(2) / channel_tiles;
  const int c = (get_global_id(2) - n * channel_tiles) * TILE_C;
#ifdef GROUPED
  const int groups = shape.groups;
#else
  const int groups = 1;
#endif
  const Job job = {
      .texel = get_global_id(0) * TEXELS,
      .y = get_global_id(1) * rows,
      .rows = rows,
      .first_output = c,
      .first_layer = n * shape.in.c + (groups > 1 ? GroupStart(c, shape.in.c, shape.out.c, groups) : 0),
      .channels = shape.in.c / groups,
      .channel_layers = 1,
      .in_w = shape.in.w,
      .in_h = shape.in.h,
      .output_depth = 1,
      .output_tiles = channel_tiles};
  const Sums sums = Accumulate(in, weights, job, staged);
  UNROLL for (int o = 0; o < TILE_C; ++o) {
    UNROLL for (int ty = 0; ty < MAX_TILE_H; ++ty) {
      if (ty >= rows || c + o >= shape.out.c || job.y + ty >= shape.out.h) continue;
      UNROLL for (int k = 0; k < TEXELS; ++k) {
        if (!TexelOfTile(job, k, shape.out.w)) continue;
        StoreTexel(out, job.texel + k, job.y + ty, n * shape.out.c + c + o,
                   CONV_FINISH(sums.at[o][ty][k], c + o));
      }
    }
  }
}

KERNEL(CONV_PARAMETERS) {
  __local float4 staged[STAGED_TEXELS];
  Convolve(CONV_ARGUMENTS, TILE_H, staged);
}

#ifdef SECOND_TILE_H
SECOND_KERNEL(CONV_PARAMETERS) {
  __local float4 staged[STAGED_TEXELS];
  Convolve(CONV_ARGUMENTS, SECOND_TILE_H, staged);
}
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
  const Job job = {.texel = get_global_id(0) * TEXELS,
                   .y = get_global_id(1) * TILE_H,
                   .rows = TILE_H,
                   .first_output = plane.c,
                   .first_layer = LayerOf(first, size.in.c, size.in.d),
                   .channels = size.in.c / groups,
                   .channel_layers = size.in.d,
                   .output_depth = size.out.d,
                   .output_tiles = size.out.c};
  __local float4 staged[STAGED_TEXELS];
  const Sums sums = Accumulate(in, weights, job, staged);
  UNROLL for (int ty = 0; ty < TILE_H; ++ty) {
    if (job.y + ty >= size.out.h) continue;
    UNROLL for (int k = 0; k < TEXELS; ++k) {
      if (!TexelOfTile(job, k, size.out.w)) continue;
      StoreTexel(out, job.texel + k, job.y + ty, get_global_id(2), CONV_FINISH(sums.at[0][ty][k], plane.c));
    }
  }
}

#endif
