// The two convolution kernels that deal with weights in another form than a matrix.

#if defined(FULL_WINDOW)

// A depthwise convolution whose window is the whole input. The weights are a tensor of the input's size.
KERNEL(TensorIn in, TensorOut out, TensorIn weights, BufferIn bias, BufferIn slopes, float bound,
       ConvShape shape) {
  const int layer = get_global_id(2);
  const int c = layer % shape.out.c;
  float4 sums = 0.0f;
  for (int y = 0; y < shape.in.h; ++y) {
    for (int t = 0; 4 * t < shape.in.w; ++t) {
      sums += TexelOr(in, t, y, layer, shape.in.w, 0.0f) * TexelOr(weights, t, y, c, shape.in.w, 0.0f);
    }
  }
  StoreTexel(out, 0, 0, layer, CONV_FINISH((float4)SumOfLanes(sums), c));
}

#elif defined(TENSOR_TO_MATRIX)

typedef struct {
  int w, h, inputs, outputs;
  Pitches in, out;
} Shape;

// Single taps go four input channels to a texel. The work-item of the first of them makes that texel for
// four output channels.
INLINE void PackSingleTaps(TensorIn in, MatrixOut out, Shape shape, int first_output, int first_input) {
  if (first_input % 4 != 0) return;
  for (int o = first_output; o < min(first_output + 4, shape.outputs); ++o) {
    float taps[4];
    UNROLL for (int lane = 0; lane < 4; ++lane) {
      const int i = first_input + lane;
      taps[lane] = i < shape.inputs ? Texel(in, 0, 0, o * shape.inputs + i).x : 0.0f;
    }
    write_imagef(out, (int2)(first_input / 4, o), vload4(0, taps));
  }
}

// Runs the rows of one kernel together.
INLINE void PackKernel(TensorIn in, MatrixOut out, Shape shape, int input, int output) {
  const int count = shape.w * shape.h;
  int target = input * DIV_CEIL(count, 4);
  int tap = 0;
  float taps[4] = {0.0f};
  for (int y = 0; y < shape.h; ++y) {
    for (int t = 0; 4 * t < shape.w; ++t) {
      const float4 texel = Texel(in, t, y, output * shape.inputs + input);
      for (int lane = 0; lane < min(4, shape.w - 4 * t); ++lane) {
        taps[tap++ % 4] = Lane(texel, lane);
        if (tap % 4 == 0 || tap == count) write_imagef(out, (int2)(target++, output), vload4(0, taps));
      }
    }
  }
}

// Lays weights that come as a tensor (N outputs, C inputs) out as the matrix that conv.cl reads.
KERNEL(TensorIn in, MatrixOut out, Shape shape) {
  if (shape.w * shape.h == 1) {
    PackSingleTaps(in, out, shape, 4 * get_global_id(0), get_global_id(1));
  } else {
    PackKernel(in, out, shape, get_global_id(0), get_global_id(1));
  }
}

#endif
