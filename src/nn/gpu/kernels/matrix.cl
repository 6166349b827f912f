// Matrix products. The weights of a fully connected layer are a matrix image with a row for each output; each
// row holds the inputs it multiplies in the order of their texels. The fused activation follows the bias.
//
// INNER_CHW: every output of an item from all its inputs; a work-group shares the sum of four outputs.
// INNER_C: at each pixel, from the channels there. INNER_W: for each row, from the values of that row.
// MATMUL: per channel plane, a times b, with a bias for each column.

#if defined(INNER_CHW) || defined(INNER_C) || defined(INNER_W)

typedef struct {
  int w, h, c;
  Pitches in;
  int out_c;
  Pitches out, weights, bias, slopes;
  int activate, unused;
} Shape;

// Adds the biases of `units` and activates with the slopes of `channels`.
INLINE float4 Finish(float4 sums, int4 units, int4 channels, BufferIn bias, BufferIn slopes, float bound,
                     Shape shape) {
  const float4 values = sums + FourChannels(bias, units, shape.bias.plane);
  if (!shape.activate) return values;
  const float4 slope = FourChannels(slopes, channels, shape.slopes.plane);
  return values < 0.0f ? slope * values : values > bound ? (float4)bound : values;
}

#define PARAMETERS \
  TensorIn in, TensorOut out, MatrixIn weights, BufferIn bias, BufferIn slopes, float bound, Shape shape

#endif

#if defined(INNER_CHW)

// Output o of item n is the texel at (0, 0, n * C + o).
KERNEL(PARAMETERS) {
  __local float shared[MAX_GROUP_SIZE];
  const int first = 4 * get_global_id(1), n = get_global_id(2);
  const int row_texels = DIV_CEIL(shape.w, 4);
  const int texels = row_texels * shape.h * shape.c;
  float4 sums = 0.0f;
  for (int i = get_local_id(0); i < texels; i += get_local_size(0)) {
    const int row = i / row_texels, texel = i - row * row_texels;
    const int4 inside = Columns(texel) < shape.w;
    const float4 x =
        select((float4)0.0f, Texel(in, texel, row % shape.h, n * shape.c + row / shape.h), inside);
    UNROLL for (int o = 0; o < 4; ++o) {
      const float4 w = select((float4)0.0f, MatrixTexel(weights, i, min(first + o, shape.out_c - 1)), inside);
      const float4 products = x * w;
      sums[o] += SumOfLanes(products);
    }
  }
  float4 totals;
  UNROLL for (int o = 0; o < 4; ++o) totals[o] = GroupSum(sums[o], shared);
  if (get_local_id(0) != 0) return;
  const int4 outputs = first + (int4)(0, 1, 2, 3);
  const float4 values = Finish(totals, outputs, outputs, bias, slopes, bound, shape);
  UNROLL for (int o = 0; o < 4; ++o) {
    if (first + o < shape.out_c) StoreTexel(out, 0, 0, n * shape.out_c + first + o, values[o]);
  }
}

#elif defined(INNER_C)

KERNEL(PARAMETERS) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.out_c, o = layer % shape.out_c;
  float4 sums = 0.0f;
  for (int c4 = 0; c4 < DIV_CEIL(shape.c, 4); ++c4) {
    const float4 w = MatrixTexel(weights, c4, o);
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int c = 4 * c4 + lane;
      if (c < shape.c) sums += Lane(w, lane) * Texel(in, texel, y, n * shape.c + c);
    }
  }
  StoreTexel(out, texel, y, layer, Finish(sums, (int4)o, (int4)o, bias, slopes, bound, shape));
}

#elif defined(INNER_W)

// Outputs 4t to 4t + 3 of a row.
KERNEL(PARAMETERS) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int4 outputs = Columns(texel);
  float4 sums = 0.0f;
  for (int t = 0; t < DIV_CEIL(shape.w, 4); ++t) {
    const int4 inside = Columns(t) < shape.w;
    const float4 x = select((float4)0.0f, Texel(in, t, y, layer), inside);
    UNROLL for (int o = 0; o < 4; ++o) {
      const float4 w =
          select((float4)0.0f, MatrixTexel(weights, t, min(outputs[o], shape.out.row - 1)), inside);
      sums[o] += SumOfLanes(x * w);
    }
  }
  StoreTexel(out, texel, y, layer,
             Finish(sums, outputs, (int4)(layer % shape.out_c), bias, slopes, bound, shape));
}

#elif defined(MATMUL)

typedef struct {
  int a_w;
  Pitches a;
  int out_d, out_c;
  Pitches out, b, bias;
  int activate;
  int unused[4];
} Shape;

KERNEL(TensorIn a, TensorOut out, TensorIn b, BufferIn bias, float bound, Shape shape) {
  const int texel = get_global_id(0), row = get_global_id(1), layer = get_global_id(2);
  float4 sums = 0.0f;
  for (int k4 = 0; k4 < DIV_CEIL(shape.a_w, 4); ++k4) {
    const float4 left = Texel(a, k4, row, layer);
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int k = 4 * k4 + lane;
      if (k < shape.a_w) sums += Lane(left, lane) * Texel(b, texel, k, layer);
    }
  }
  const int4 columns = Columns(texel);
  sums += FourChannels(bias, columns, shape.bias.plane);
  StoreTexel(out, texel, row, layer, shape.activate ? Rectify(sums, bound, 0.0f) : sums);
}

#endif
