// The maximum (MAXIMUM) or else the mean over windows, whole rows (ROWS) or whole channels (GLOBAL).

#ifdef MAXIMUM
#define NEUTRAL (-INFINITY)
#define COMBINE(a, b) fmax(a, b)
#else
#define NEUTRAL 0.0f
#define COMBINE(a, b) ((a) + (b))
#endif

#ifdef GLOBAL

typedef struct {
  int w, h, d, c;
  Pitches in, out;
} Shape;

// One work-group for each channel. `factor` turns the sum into the mean.
KERNEL(TensorIn in, TensorOut out, float factor, Shape shape) {
  __local float shared[MAX_GROUP_SIZE];
  const int channel = get_global_id(1);
  const int row_texels = DIV_CEIL(shape.w, 4);
  float4 partial = NEUTRAL;
  for (int layer = channel * shape.d; layer < (channel + 1) * shape.d; ++layer) {
    for (int i = get_local_id(0); i < row_texels * shape.h; i += get_local_size(0)) {
      const int y = i / row_texels;
      partial = COMBINE(partial, TexelOr(in, i - y * row_texels, y, layer, shape.w, NEUTRAL));
    }
  }
#ifdef MAXIMUM
  const float result = GroupMax(MaxOfLanes(partial), shared);
#else
  const float result = GroupSum(SumOfLanes(partial), shared) * factor;
#endif
  if (get_local_id(0) == 0) StoreTexel(out, 0, 0, channel, (float4)result);
}

#else

typedef struct {
  int left, right, top, bottom;
} Sides;

// `in` holds the w x h input at (border.left, border.top). Nothing outside the input adds to a result, but
// the `counted` positions around it enlarge the divisor of a mean.
typedef struct {
  int w, h;
  Pitches in, out;
  Sides counted, border;
  int unused[2];
} Shape;

INLINE float4 InputTexel(TensorIn in, int texel, int y, int layer, Shape shape) {
  const int4 columns = Columns(texel) - shape.border.left;
  return columns >= 0 && columns < shape.w ? Texel(in, texel, y, layer) : (float4)NEUTRAL;
}

#ifdef ROWS

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int y = get_global_id(1), layer = get_global_id(2);
  float4 partial = NEUTRAL;
  for (int t = 0; 4 * t < shape.border.left + shape.w; ++t) {
    partial = COMBINE(partial, InputTexel(in, t, y + shape.border.top, layer, shape));
  }
  StoreTexel(out, get_global_id(0), y, layer, (float4)MaxOfLanes(partial));
}

#else

#define ROW_TEXELS DIV_CEIL(3 * STRIDE_W + KERNEL_W, 4)

// How many positions of the windows from `first` on count along one axis.
INLINE int4 Counted(int4 first, int window, int size, int before, int after) {
  return min(first + window, size + after) - max(first, -before);
}

// Combines the rows of the windows first, and then their columns.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int top = y * STRIDE_H - shape.border.top;
  float4 row[ROW_TEXELS];
  UNROLL for (int t = 0; t < ROW_TEXELS; ++t) row[t] = NEUTRAL;
  for (int source = max(top, 0); source < min(top + KERNEL_H, shape.h); ++source) {
    UNROLL for (int t = 0; t < ROW_TEXELS; ++t) {
      row[t] = COMBINE(row[t], InputTexel(in, texel * STRIDE_W + t, source + shape.border.top, layer, shape));
    }
  }
  float4 result = Strided(row, 0, STRIDE_W);
  UNROLL for (int j = 1; j < KERNEL_W; ++j) result = COMBINE(result, Strided(row, j, STRIDE_W));
#ifndef MAXIMUM
  const int4 left = Columns(texel) * STRIDE_W - shape.border.left;
  result /= convert_float4(Counted(left, KERNEL_W, shape.w, shape.counted.left, shape.counted.right) *
                           Counted((int4)top, KERNEL_H, shape.h, shape.counted.top, shape.counted.bottom));
#endif
  StoreTexel(out, texel, y, layer, result);
}

#endif
#endif
