// Kernels that pick or combine values along an axis: the position of an extreme (ARG), the k largest values
// (TOP_K), masks of the maximum (MAX_SELECT) and of equal values (EQUAL_SELECT), and reductions over the
// channels (REDUCE_CHANNELS). Where two candidates are equal, the lower index wins.

#ifdef MINIMUM
#define BETTER(a, b) ((a) < (b))
#define NEUTRAL INFINITY
#define COMBINE(a, b) fmin(a, b)
#elif defined(MAXIMUM)
#define BETTER(a, b) ((a) > (b))
#define NEUTRAL (-INFINITY)
#define COMBINE(a, b) fmax(a, b)
#else
#define NEUTRAL 0.0f
#define COMBINE(a, b) ((a) + (b))
#endif

#if defined(ARG_CHANNELS) || defined(ARG_VOLUME)

typedef struct {
  int w, h, d, c;
  Pitches in;
  int out_w, out_h, out_d, out_c;
  Pitches out;
  int float_indices;
  int unused[3];
} Shape;

#ifdef ARG_CHANNELS

// The channel of each element's extreme.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.d, d = layer % shape.d;
  float4 best = Texel(in, texel, y, n * shape.c * shape.d + d);
  float4 index = 0.0f;
  for (int c = 1; c < shape.c; ++c) {
    const float4 value = Texel(in, texel, y, (n * shape.c + c) * shape.d + d);
    const int4 better = BETTER(value, best);
    best = select(best, value, better);
    index = select(index, (float4)c, better);
  }
  StoreTexel(out, texel, y, layer, index);
}

#else

// The d, h and w of each channel's extreme: a work-group for each channel, whose items each search some
// texels before they compare their finds.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  __local float values[MAX_GROUP_SIZE];
  __local int places[MAX_GROUP_SIZE];
  const int c = get_global_id(1), n = get_global_id(2), id = get_local_id(0);
  const int row_texels = DIV_CEIL(shape.w, 4);
  const int first_layer = (n * shape.c + c) * shape.d;
  float best = NEUTRAL;
  int place = INT_MAX;
  for (int i = id; i < row_texels * shape.h * shape.d; i += get_local_size(0)) {
    const int texel = i % row_texels, row = i / row_texels;
    const float4 value = Texel(in, texel, row % shape.h, first_layer + row / shape.h);
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int x = 4 * texel + lane;
      const float candidate = Lane(value, lane);
      if (x < shape.w && (BETTER(candidate, best) || (candidate == best && place == INT_MAX))) {
        best = candidate;
        place = row * shape.w + x;
      }
    }
  }
  values[id] = best;
  places[id] = place;
  for (int half_size = get_local_size(0) / 2; half_size > 0; half_size /= 2) {
    barrier(CLK_LOCAL_MEM_FENCE);
    if (id < half_size) {
      const float other = values[id + half_size];
      const int other_place = places[id + half_size];
      if (BETTER(other, values[id]) || (other == values[id] && other_place < places[id])) {
        values[id] = other;
        places[id] = other_place;
      }
    }
  }
  if (id == 0) {
    const int plane = shape.w * shape.h;
    const int found = places[0] == INT_MAX ? 0 : places[0];
    const float4 position = (float4)(found / plane, found % plane / shape.w, found % shape.w, 0.0f);
    StoreTexel(out, 0, 0, n * shape.c + c, position);
  }
}

#endif

#elif defined(TOP_K)

// Pass i finds the i-th largest value of every line along `axis`, the next after the one that pass i - 1
// found, and keeps it with its index in `found`: k values, then k indices, for each line.
//
// The work sizes are (group, slot 0 .. slot 3): W, D, C and N, except that H stands in the place of the
// axis. Along any axis but W a texel holds four lines, which the work-group of its first column finds
// together; the others have nothing to do.
typedef struct {
  Pitches in;
  int out_d, out_c;
  Pitches out, indices, found;
  int extent, float_indices, axis, out_h, out_w, k;
} Shape;

enum { kAxisN, kAxisC, kAxisH, kAxisW, kAxisD };

// Candidates are ordered by value, and equal ones by index.
INLINE bool Precedes(float value, float index, float other, float other_index) {
  return value > other || (value == other && index < other_index);
}

KERNEL(TensorIn in, TensorOut out, TensorOut indices, __global float* found, Shape shape, int pass) {
  __local float group_values[4][MAX_GROUP_SIZE];
  __local float group_indices[4][MAX_GROUP_SIZE];
  const int id = get_local_id(0), slot0 = get_global_id(1);
  const bool along_rows = shape.axis == kAxisW;
  if (!along_rows && slot0 % 4 != 0) return;

  // The line's position, with the axis at 0.
  const int d_slot = shape.axis == kAxisD ? shape.out_h : shape.out_d;
  const int c_slot = shape.axis == kAxisC ? shape.out_h : shape.out_c;
  const int packed = get_global_id(2);
  int at[5];
  at[kAxisW] = slot0;
  at[kAxisD] = packed % d_slot;
  at[kAxisC] = packed / d_slot % c_slot;
  at[kAxisN] = packed / (d_slot * c_slot);
  at[kAxisH] = 0;
  if (shape.axis != kAxisH) {
    at[kAxisH] = at[shape.axis];
    at[shape.axis] = 0;
  }
  int extents[5] = {0, shape.out_c, shape.out_h, shape.out_w, shape.out_d};
  extents[shape.axis] = 1;
  const int first_line =
      (((at[kAxisN] * extents[kAxisC] + at[kAxisC]) * extents[kAxisD] + at[kAxisD]) * extents[kAxisH] +
       at[kAxisH]) *
          extents[kAxisW] +
      at[kAxisW];
  const int in_c = shape.axis == kAxisC ? shape.extent : shape.out_c;
  const int in_d = shape.axis == kAxisD ? shape.extent : shape.out_d;
  const int lines = along_rows ? 1 : min(4, shape.out_w - slot0);

  float last[4], last_index[4], best[4], best_index[4];
  UNROLL for (int line = 0; line < 4; ++line) {
    __global const float* kept = found + 2 * shape.k * (first_line + line);
    last[line] = pass > 0 && line < lines ? kept[pass - 1] : INFINITY;
    last_index[line] = pass > 0 && line < lines ? kept[shape.k + pass - 1] : -1.0f;
    best[line] = -INFINITY;
    best_index[line] = INFINITY;
  }

  const int steps = along_rows ? DIV_CEIL(shape.extent, 4) : shape.extent;
  for (int step = id; step < steps; step += get_local_size(0)) {
    int p[5] = {at[0], at[1], at[2], at[3], at[4]};
    p[shape.axis] = along_rows ? 4 * step : step;
    const float4 value =
        Texel(in, p[kAxisW] >> 2, p[kAxisH], (p[kAxisN] * in_c + p[kAxisC]) * in_d + p[kAxisD]);
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int line = along_rows ? 0 : lane;
      const float index = along_rows ? 4 * step + lane : step;
      const float candidate = Lane(value, lane);
      const bool inside = !along_rows || 4 * step + lane < shape.extent;
      if (inside && !isnan(candidate) && Precedes(last[line], last_index[line], candidate, index) &&
          Precedes(candidate, index, best[line], best_index[line])) {
        best[line] = candidate;
        best_index[line] = index;
      }
    }
  }
  UNROLL for (int line = 0; line < 4; ++line) {
    group_values[line][id] = best[line];
    group_indices[line][id] = best_index[line];
  }
  for (int half_size = get_local_size(0) / 2; half_size > 0; half_size /= 2) {
    barrier(CLK_LOCAL_MEM_FENCE);
    if (id < half_size) {
      UNROLL for (int line = 0; line < 4; ++line) {
        const float other = group_values[line][id + half_size];
        const float other_index = group_indices[line][id + half_size];
        if (Precedes(other, other_index, group_values[line][id], group_indices[line][id])) {
          group_values[line][id] = other;
          group_indices[line][id] = other_index;
        }
      }
    }
  }
  if (id != 0) return;

  UNROLL for (int line = 0; line < 4; ++line) {
    best[line] = group_values[line][0];
    best_index[line] = group_indices[line][0];
    __global float* kept = found + 2 * shape.k * (first_line + line);
    if (line < lines) {
      kept[pass] = best[line];
      kept[shape.k + pass] = best_index[line];
    }
  }
  int q[5] = {at[0], at[1], at[2], at[3], at[4]};
  q[shape.axis] = pass;
  const int layer = (q[kAxisN] * shape.out_c + q[kAxisC]) * shape.out_d + q[kAxisD];
  if (along_rows) {
    // The texel of this pass holds the finds of the passes before it.
    __global const float* kept = found + 2 * shape.k * first_line;
    const int first = pass & ~3;
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const bool done = first + lane <= pass;
      best[lane] = done ? kept[first + lane] : 0.0f;
      best_index[lane] = done ? kept[shape.k + first + lane] : 0.0f;
    }
  }
  StoreTexel(out, q[kAxisW] >> 2, q[kAxisH], layer, vload4(0, best));
  StoreTexel(indices, q[kAxisW] >> 2, q[kAxisH], layer, vload4(0, best_index));
}

#elif defined(MAX_SELECT)

typedef struct {
  Pitches in, out;
} Shape;

typedef struct {
  int c, d;
} Layers;

// 1 where an element is the largest of its pixel's channels.
KERNEL(TensorIn in, TensorOut out, Shape shape, Layers layers) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, layers.c, layers.d);
  float4 largest = -INFINITY;
  for (int c = 0; c < layers.c; ++c) {
    const Plane other = {plane.n, c, plane.d};
    largest = fmax(largest, Texel(in, texel, y, LayerOf(other, layers.c, layers.d)));
  }
  StoreTexel(out, texel, y, layer, select((float4)0.0f, (float4)1.0f, Texel(in, texel, y, layer) == largest));
}

#elif defined(EQUAL_SELECT)

typedef struct {
  Pitches in, wanted, wanted_again, out;
} Shape;

KERNEL(TensorIn in, TensorIn wanted, TensorIn wanted_again, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const float4 value = Texel(in, texel, y, layer);
  StoreTexel(out, texel, y, layer, select((float4)0.0f, value, value == Texel(wanted, texel, y, layer)));
}

#elif defined(REDUCE_CHANNELS)

typedef struct {
  int w, h, d, c;
  Pitches in, out;
} Shape;

// `factor` turns a sum into a mean.
KERNEL(TensorIn in, TensorOut out, float factor, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.d, d = layer % shape.d;
  float4 result = NEUTRAL;
  for (int c = 0; c < shape.c; ++c)
    result = COMBINE(result, Texel(in, texel, y, (n * shape.c + c) * shape.d + d));
#if !defined(MAXIMUM) && !defined(MINIMUM)
  result *= factor;
#endif
  StoreTexel(out, texel, y, layer, result);
}

#endif
