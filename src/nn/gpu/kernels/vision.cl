// Colour conversion, matching costs, per-channel coefficients and prior boxes.
//
// TO_RGB and TO_YUV convert between planar RGB, values 0 to 255, and YUV 4:2:0 with interleaved chroma:
// its Y plane and then its chroma, in the rows below the luma of one layer or in the next layer. A
// work-item covers two rows of four pixels, which share one chroma texel of two pairs.

#if defined(TO_RGB) || defined(TO_YUV)

typedef struct {
  int in_h;
  Pitches in;
  int out_h;
  Pitches out;
  int rgb;  // planes R, G, B; else B, G, R
  int vu;   // chroma pairs V, U; else U, V
} Shape;

// Where the chroma of a frame of `h` rows lies in an image of `rows`.
INLINE int2 ChromaRowAndLayer(int pair_row, int h, int rows) {
  return rows == h ? (int2)(pair_row, 1) : (int2)(h + pair_row, 0);
}

#endif

#if defined(TO_RGB)

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), pair_row = get_global_id(1);
  const int2 chroma_at = ChromaRowAndLayer(pair_row, shape.out_h, shape.in_h);
  const float4 pairs = Texel(in, texel, chroma_at.x, chroma_at.y) - 128.0f;
  const float4 u = shape.vu ? pairs.yyww : pairs.xxzz;
  const float4 v = shape.vu ? pairs.xxzz : pairs.yyww;
  const int first = shape.rgb ? 0 : 2;
  UNROLL for (int row = 0; row < 2; ++row) {
    const int y = 2 * pair_row + row;
    const float4 luma = Texel(in, texel, y, 0);
    StoreTexel(out, texel, y, first, luma + 1.402f * v);
    StoreTexel(out, texel, y, 1, luma - 0.34414f * u - 0.71414f * v);
    StoreTexel(out, texel, y, 2 - first, luma + 1.772f * u);
  }
}

#elif defined(TO_YUV)

// Limited to 0 .. 255, then cut to a whole number.
INLINE float4 ToByte(float4 value) { return trunc(clamp(value, 0.0f, 255.0f)); }

// The chroma of a 2 x 2 block comes from its lower right pixel.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), pair_row = get_global_id(1);
  const int red = shape.rgb ? 0 : 2;
  float4 r, g, b;
  UNROLL for (int row = 0; row < 2; ++row) {
    const int y = 2 * pair_row + row;
    r = Texel(in, texel, y, red);
    g = Texel(in, texel, y, 1);
    b = Texel(in, texel, y, 2 - red);
    StoreTexel(out, texel, y, 0, ToByte(0.299f * r + 0.587f * g + 0.114f * b));
  }
  const float4 u = ToByte(-0.1687f * r - 0.3313f * g + 0.5f * b + 128.0f).yyww;
  const float4 v = ToByte(0.5f * r - 0.4187f * g - 0.0813f * b + 128.0f).yyww;
  const int2 chroma_at = ChromaRowAndLayer(pair_row, shape.in_h, shape.out_h);
  const int4 lanes = (int4)(0, 1, 0, 1) == 0;
  StoreTexel(out, texel, chroma_at.x, chroma_at.y, select(shape.vu ? u : v, shape.vu ? v : u, lanes));
}

#elif defined(COST_VOLUME)

typedef struct {
  Pitches a, b, out;
  int c, shifts;
  int shift_count, option;
  int unused[6];
} Shape;

// Channel s of the output: the mean absolute difference between `a` and `b` moved s columns to the right.
// Columns that `b` does not reach cost 0.
KERNEL(TensorIn a, TensorIn b, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.shifts, shift = layer % shape.shifts;
  float4 sums = 0.0f;
  for (int c = 0; c < shape.c; ++c) {
    const int source = n * shape.c + c;
    sums += fabs(Texel(a, texel, y, source) - FourFrom(b, 4 * texel - shift, y, source));
  }
  StoreTexel(out, texel, y, layer, Columns(texel) >= shift ? sums / shape.c : 0.0f);
}

#elif defined(GMAN)

typedef struct {
  Pitches in, out;
  int factor_stride, offset_stride;
  int per_channel;  // coefficients of each channel, of which it takes the first; 0: all share one
  int unused;
} Shape;

// x * factor + offset, with the coefficients of the pixel's channel.
KERNEL(TensorIn in, TensorOut out, BufferIn factors, BufferIn offsets, Shape shape, int2 channels_and_depth) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int c = PlaneOf(layer, channels_and_depth.x, channels_and_depth.y).c;
  const int coefficient = c * shape.per_channel;
  StoreTexel(out, texel, y, layer,
             Texel(in, texel, y, layer) * ChannelValue(factors, coefficient, shape.factor_stride) +
                 ChannelValue(offsets, coefficient, shape.offset_stride));
}

#elif defined(PRIORBOX)

typedef struct {
  int min_count, max_count, ratio_count;
  int out_w, out_h, out_c;
  Pitches out;
  int cells_w, cells_h;
  int image_w, image_h;
  int flip, clip, boxes_per_cell;
  int unused;
} Shape;

typedef struct {
  float step_x, step_y, offset;
  float variances[4];
  int unused;
} Placement;

// Writes value v of box `box` of its cell, and the variance that goes with it.
#define WRITE_BOX(box, xmin, ymin, xmax, ymax)                                      \
  do {                                                                              \
    const float4 corners = (float4)(xmin, ymin, xmax, ymax) / (float4)(w, h, w, h); \
    const float4 clipped = shape.clip ? clamp(corners, 0.0f, 1.0f) : corners;       \
    const int row = (cell * shape.boxes_per_cell + (box)) * 4;                      \
    UNROLL for (int v = 0; v < 4; ++v) {                                            \
      StoreTexel(out, 0, row + v, 0, clipped[v]);                                   \
      StoreTexel(out, 0, row + v, 1, place.variances[v]);                           \
    }                                                                               \
  } while (0)

KERNEL(BufferIn min_sizes, BufferIn max_sizes, BufferIn ratios, TensorOut out, Shape shape, Placement place) {
  const int x = get_global_id(0), y = get_global_id(1);
  const int cell = y * shape.cells_w + x;
  const float w = shape.image_w, h = shape.image_h;
  const float cx = place.step_x * (x + place.offset), cy = place.step_y * (y + place.offset);
  int box = 0;
  for (int k = 0; k < shape.min_count && box < shape.boxes_per_cell; ++k) {
    const float side = LoadValue(min_sizes, k);
    WRITE_BOX(box++, cx - side * 0.5f, cy - side * 0.5f, cx + side * 0.5f, cy + side * 0.5f);
    // A maximum size of 0 stands for none.
    const float largest = k < shape.max_count ? LoadValue(max_sizes, k) : 0.0f;
    if (largest > 0.0f && box < shape.boxes_per_cell) {
      const float radius = sqrt(side * largest) * 0.5f;
      WRITE_BOX(box++, cx - radius, cy - radius, cx + radius, cy + radius);
    }
    for (int r = 0; r < shape.ratio_count && box < shape.boxes_per_cell; ++r) {
      const float ratio = LoadValue(ratios, r);
      if (fabs(ratio - 1.0f) < 1e-6f) continue;
      const float root = sqrt(ratio);
      const float half_w = side * root * 0.5f, half_h = side / root * 0.5f;
      WRITE_BOX(box++, cx - half_w, cy - half_h, cx + half_w, cy + half_h);
    }
  }
}

#endif
