// One LSTM layer, with the gates i, f, g, o and a zero start. Step 0 projects the input of every time step
// into `gates`: four layers for each item, a row for each step. Then, for each step t, step 1 adds to them
// the projection of the hidden state, which is row t - 1 of the output, into `current`, a matrix row of four
// gates for each item; and step 2 applies the gates, keeps the cell state in `cells` and writes row t.

typedef struct {
  int row, plane;
} Strides;

#if STEP == 0

typedef struct {
  int in_w;
  Strides in;
  int hidden, steps;
  Strides gates, weights, bias;
  int unused[5];
} Shape;

// Units 4u to 4u + 3 of gate g at time step t of item n.
KERNEL(TensorIn in, TensorOut gates, MatrixIn weights, BufferIn bias, Shape shape) {
  const int texel = get_global_id(0), gate = get_global_id(1);
  const int t = get_global_id(2) % shape.steps, n = get_global_id(2) / shape.steps;
  const int4 units = min(Columns(texel), shape.hidden - 1);
  const int4 rows = gate * shape.hidden + units;
  float4 sums = FourChannels(bias, rows, shape.bias.plane);
  for (int k = 0; k < DIV_CEIL(shape.in_w, 4); ++k) {
    const float4 x = select((float4)0.0f, Texel(in, k, t, n), Columns(k) < shape.in_w);
    sums += (float4)(dot(x, MatrixTexel(weights, k, rows.x)), dot(x, MatrixTexel(weights, k, rows.y)),
                     dot(x, MatrixTexel(weights, k, rows.z)), dot(x, MatrixTexel(weights, k, rows.w)));
  }
  StoreTexel(gates, texel, t, 4 * n + gate, sums);
}

#elif STEP == 1

typedef struct {
  int w, h;
  Strides out;
  int hidden;
  Strides current, weights, gates;
  int unused[5];
} Shape;

KERNEL(int t, TensorIn out, MatrixOut current, MatrixIn weights, TensorIn gates, Shape shape) {
  const int texel = get_global_id(0), gate = get_global_id(1), n = get_global_id(2);
  const int4 rows = gate * shape.hidden + min(Columns(texel), shape.hidden - 1);
  float4 sums = Texel(gates, texel, t, 4 * n + gate);
  if (t > 0) {
    for (int k = 0; k < DIV_CEIL(shape.hidden, 4); ++k) {
      const float4 h = select((float4)0.0f, Texel(out, k, t - 1, n), Columns(k) < shape.hidden);
      sums += (float4)(dot(h, MatrixTexel(weights, k, rows.x)), dot(h, MatrixTexel(weights, k, rows.y)),
                       dot(h, MatrixTexel(weights, k, rows.z)), dot(h, MatrixTexel(weights, k, rows.w)));
    }
  }
  write_imagef(current, (int2)(gate * DIV_CEIL(shape.hidden, 4) + texel, n), sums);
}

#else

typedef struct {
  int hidden;
  Strides current;
  int h;
  Strides out, cells;
} Shape;

INLINE float4 Sigmoid(float4 x) { return 1.0f / (1.0f + exp(-x)); }

KERNEL(int t, MatrixIn current, TensorOut out, BufferOut cells, Shape shape) {
  const int texel = get_global_id(0), n = get_global_id(1);
  const int gate_texels = DIV_CEIL(shape.hidden, 4);
  const float4 i = Sigmoid(MatrixTexel(current, texel, n));
  const float4 f = Sigmoid(MatrixTexel(current, gate_texels + texel, n));
  const float4 g = tanh(MatrixTexel(current, 2 * gate_texels + texel, n));
  const float4 o = Sigmoid(MatrixTexel(current, 3 * gate_texels + texel, n));
  const int first = n * shape.cells.row + 4 * texel;
  float4 cell = i * g;
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    if (t > 0) cell[lane] += f[lane] * LoadValue(cells, first + lane);
    StoreValue(cells, first + lane, cell[lane]);
  }
  StoreTexel(out, texel, t, n, o * tanh(cell));
}

#endif
