// Normalisation in two steps. Step 0 (STATISTICS) reduces groups of values to two buffers: the mean, and the
// reciprocal of the standard deviation sqrt(variance + epsilon), with the population variance. Step 1
// (NORMALISE) writes gamma (x - mean) / deviation + beta, and may then rectify with slopes and a bound.
//
// A group is `group_layers` consecutive layers, one work-group each; with ROWS a group is a row, one
// work-item each, and the statistics of row y of layer l are at l * rows + y, rows being the plane's.

typedef struct {
  int w, h;
  Pitches in;
  int mean_plane, deviation_plane, group_layers;
  int unused;
} StatisticsShape;

#ifdef STATISTICS

#ifdef ROWS

KERNEL(TensorIn in, BufferOut mean, BufferOut deviation, float epsilon, StatisticsShape shape) {
  const int y = get_global_id(0), layer = get_global_id(1);
  const int texels = DIV_CEIL(shape.w, 4);
  float4 sum = 0.0f;
  for (int t = 0; t < texels; ++t) sum += TexelOr(in, t, y, layer, shape.w, 0.0f);
  const float average = SumOfLanes(sum) / shape.w;
  float4 squares = 0.0f;
  for (int t = 0; t < texels; ++t) {
    const float4 deviations = TexelOr(in, t, y, layer, shape.w, average) - average;
    squares += deviations * deviations;
  }
  const int at = layer * (shape.in.plane / shape.in.row) + y;
  StoreValue(mean, at, average);
  StoreValue(deviation, at, rsqrt(SumOfLanes(squares) / shape.w + epsilon));
}

#else

KERNEL(TensorIn in, BufferOut mean, BufferOut deviation, float epsilon, StatisticsShape shape) {
  __local float shared[MAX_GROUP_SIZE];
  const int group = get_global_id(1);
  const int row_texels = DIV_CEIL(shape.w, 4);
  const int texels = row_texels * shape.h * shape.group_layers;
  const float count = (float)shape.w * shape.h * shape.group_layers;
  const int first_layer = group * shape.group_layers;
  float4 sum = 0.0f;
  for (int i = get_local_id(0); i < texels; i += get_local_size(0)) {
    const int row = i / row_texels;
    sum += TexelOr(in, i - row * row_texels, row % shape.h, first_layer + row / shape.h, shape.w, 0.0f);
  }
  const float average = GroupSum(SumOfLanes(sum), shared) / count;
  float4 squares = 0.0f;
  for (int i = get_local_id(0); i < texels; i += get_local_size(0)) {
    const int row = i / row_texels;
    const float4 deviations =
        TexelOr(in, i - row * row_texels, row % shape.h, first_layer + row / shape.h, shape.w, average) -
        average;
    squares += deviations * deviations;
  }
  const float variance = GroupSum(SumOfLanes(squares), shared) / count;
  if (get_local_id(0) == 0) {
    StoreValue(mean, group, average);
    StoreValue(deviation, group, rsqrt(variance + epsilon));
  }
}

#endif

#elif defined(NORMALISE) || defined(MAD)

// The statistics of the group or row that an element belongs to.
INLINE float2 StatisticsOf(BufferIn mean, BufferIn deviation, int layer, int y, int group_layers,
                           Pitches in) {
#ifdef ROWS
  const int at = layer * (in.plane / in.row) + y;
#else
  const int at = layer / group_layers;
#endif
  return (float2)(LoadValue(mean, at), LoadValue(deviation, at));
}

INLINE float4 ColumnValues(BufferIn values, int4 columns, int stride) {
  return (float4)(ChannelValue(values, columns.x, stride), ChannelValue(values, columns.y, stride),
                  ChannelValue(values, columns.z, stride), ChannelValue(values, columns.w, stride));
}

// gamma and beta apply to a channel, or with ROWS to a column.
INLINE float4 Normalised(float4 x, float2 statistics, BufferIn gamma, BufferIn beta, int c, int4 columns,
                         int gamma_stride, int beta_stride) {
  const float4 centred = (x - statistics.x) * statistics.y;
#ifdef ROWS
  return centred * ColumnValues(gamma, columns, gamma_stride) + ColumnValues(beta, columns, beta_stride);
#else
  return centred * ChannelValue(gamma, c, gamma_stride) + ChannelValue(beta, c, beta_stride);
#endif
}

#ifdef NORMALISE

typedef struct {
  Pitches in;
  int out_d, out_c;
  Pitches out;
  int mean_plane, deviation_plane, gamma_stride, beta_stride, slope_stride, group_layers, activate;
  int unused[3];
} Shape;

KERNEL(TensorIn in, TensorOut out, BufferIn mean, BufferIn deviation, BufferIn gamma, BufferIn beta,
       BufferIn slopes, float bound, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int c = PlaneOf(layer, shape.out_c, shape.out_d).c;
  const float2 statistics = StatisticsOf(mean, deviation, layer, y, shape.group_layers, shape.in);
  const float4 value = Normalised(Texel(in, texel, y, layer), statistics, gamma, beta, c, Columns(texel),
                                  shape.gamma_stride, shape.beta_stride);
  StoreTexel(out, texel, y, layer, Activate(value, shape.activate, bound, slopes, c, shape.slope_stride));
}

#else

// The normalised input 0 times input 1, plus input 2; then rectified as NORMALISE does.
typedef struct {
  Pitches in, factors, addends;
  int out_d, out_c;
  Pitches out;
  int mean_plane, deviation_plane, gamma_stride, beta_stride, slope_stride, group_layers;
} Shape;

KERNEL(TensorIn in, TensorIn factors, TensorIn addends, TensorOut out, BufferIn mean, BufferIn deviation,
       BufferIn gamma, BufferIn beta, BufferIn slopes, float bound, int activate, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int c = PlaneOf(layer, shape.out_c, shape.out_d).c;
  const float2 statistics = StatisticsOf(mean, deviation, layer, y, shape.group_layers, shape.in);
  const float4 value = Normalised(Texel(in, texel, y, layer), statistics, gamma, beta, c, Columns(texel),
                                  shape.gamma_stride, shape.beta_stride);
  const float4 result = value * Texel(factors, texel, y, layer) + Texel(addends, texel, y, layer);
  StoreTexel(out, texel, y, layer, Activate(result, activate, bound, slopes, c, shape.slope_stride));
}

#endif
#endif
