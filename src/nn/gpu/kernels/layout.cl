// Kernels that move elements without changing them. A work-item writes one output texel; where the four
// columns of that texel come from four places, each is read on its own, and else the texel as a whole.

// (n, c, d, y, x) of an element; a layer is (n * C + c) * D + d.
typedef struct {
  int n, c, d, y, x;
} Position;

INLINE Position PositionOf(int layer, int channels, int depth, int y, int x) {
  const Plane plane = PlaneOf(layer, channels, depth);
  const Position position = {plane.n, plane.c, plane.d, y, x};
  return position;
}

INLINE float ElementAt(TensorIn in, Position at, int channels, int depth) {
  return Element(in, at.x, at.y, (at.n * channels + at.c) * depth + at.d);
}

#define OUTPUT_TEXEL get_global_id(0), get_global_id(1), get_global_id(2)

#if defined(RESHAPE)

typedef struct {
  int w, h, d, c, n;
  Pitches pitches;
} Extent;

typedef struct {
  Extent in, out;
  int unused[2];
} Shape;

// Where element `flat` of the order lies in a tensor of `size`.
INLINE int3 Locate(long flat, Extent size) {
#ifdef CHANNELS_LAST
  // N, H, W, C order, with the depth counted among the channels.
  const long layers = (long)size.c * size.d;
  const long item = layers * size.h * size.w;
  const long rest = flat % item;
  const int layer = (int)(flat / item * layers + rest % layers);
  const long pixel = rest / layers;
  return (int3)((int)(pixel % size.w), (int)(pixel / size.w), layer);
#else
  const long plane = (long)size.h * size.w;
  const long rest = flat % plane;
  return (int3)((int)(rest % size.w), (int)(rest / size.w), (int)(flat / plane));
#endif
}

INLINE long FlatIndex(int x, int y, int layer, Extent size) {
#ifdef CHANNELS_LAST
  const long layers = (long)size.c * size.d;
  return ((layer / layers * size.h + y) * size.w + x) * layers + layer % layers;
#else
  return ((long)layer * size.h + y) * size.w + x;
#endif
}

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
#ifndef CHANNELS_LAST
  // Rows of the same width stay whole.
  if (shape.in.w == shape.out.w) {
    const int row = layer * shape.out.h + y;
    StoreTexel(out, texel, y, layer, Texel(in, texel, row % shape.in.h, row / shape.in.h));
    return;
  }
#endif
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int x = min(4 * texel + lane, shape.out.w - 1);
    const int3 from = Locate(FlatIndex(x, y, layer, shape.out), shape.in);
    values[lane] = Element(in, from.x, from.y, from.z);
  }
  StoreTexel(out, texel, y, layer, vload4(0, values));
}

#elif defined(PERMUTE)

// Permute gives the input axis of each output axis N, C, H, W; Transpose, with `kind` 5, that of the
// logical axes N, C, D, H, W.
typedef struct {
  int in_d, in_c;
  Pitches in;
  int out_d, out_c;
  Pitches out;
  int order[5];
  int kind;
  int unused[2];
} Shape;

#define FIVE_AXES 5

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out_c, shape.out_d);
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    int at[5];
    int from[5];
    if (shape.kind == FIVE_AXES) {
      const int logical[5] = {plane.n, plane.c, plane.d, y, 4 * texel + lane};
      for (int axis = 0; axis < 5; ++axis) from[shape.order[axis]] = logical[axis];
      at[0] = from[0], at[1] = from[1], at[4] = from[2], at[2] = from[3], at[3] = from[4];
    } else {
      const int ordered[4] = {plane.n, plane.c, y, 4 * texel + lane};
      for (int axis = 0; axis < 4; ++axis) at[shape.order[axis]] = ordered[axis];
      at[4] = plane.d;
    }
    const Position source = {at[0], at[1], at[4], at[2], at[3]};
    values[lane] = ElementAt(in, source, shape.in_c, shape.in_d);
  }
  StoreTexel(out, texel, y, layer, vload4(0, values));
}

#elif defined(TRANSPOSE_LAYERS)

// Each batch item's layers form a grid of `rows` x `columns`, columns the faster; the output holds its
// transpose. A channel shuffle is one: `groups` rows of `group_size` channels, read by columns.
typedef struct {
  Pitches in, out;
  int columns, rows;
  int unused[2];
} Shape;

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int grid = shape.columns * shape.rows;
  const int cell = layer % grid;
  const int source = layer - cell + cell % shape.rows * shape.columns + cell / shape.rows;
  StoreTexel(out, texel, y, layer, Texel(in, texel, y, source));
}

#elif defined(TRANSPOSE_PLANE)

// Swaps rows and columns four by four. `width` and `height` are the input's.
typedef struct {
  Pitches in, out;
  int width, height;
  int unused[2];
} Shape;

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), block = get_global_id(1), layer = get_global_id(2);
  float4 rows[4];
  UNROLL for (int i = 0; i < 4; ++i) rows[i] = Texel(in, block, 4 * texel + i, layer);
  const float4 columns[4] = {
      (float4)(rows[0].x, rows[1].x, rows[2].x, rows[3].x),
      (float4)(rows[0].y, rows[1].y, rows[2].y, rows[3].y),
      (float4)(rows[0].z, rows[1].z, rows[2].z, rows[3].z),
      (float4)(rows[0].w, rows[1].w, rows[2].w, rows[3].w),
  };
  UNROLL for (int i = 0; i < 4; ++i) {
    if (4 * block + i < shape.width) StoreTexel(out, texel, 4 * block + i, layer, columns[i]);
  }
}

#elif defined(DEPTH_TO_SPACE) || defined(SPACE_TO_DEPTH)

// Channel `deep` of the many holds phase `phase` of the blocks of channel `shallow` of the few.
typedef struct {
  int in_c;
  Pitches in;
  int out_c;
  Pitches out;
  int mode, block;
} Shape;

enum { kByPhase = 0, kByChannel = 1 };

INLINE int DeepChannel(int shallow, int phase, int shallow_count, int block, int mode) {
  return mode == kByChannel ? shallow * block * block + phase : phase * shallow_count + shallow;
}

#if defined(DEPTH_TO_SPACE) && defined(BLOCK_OF_TWO)

// Four input texels, one for each phase, make two texels of two output rows.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.out_c, c = layer % shape.out_c;
  float4 phases[4];
  UNROLL for (int phase = 0; phase < 4; ++phase) {
    phases[phase] = Texel(in, texel, y, n * shape.in_c + DeepChannel(c, phase, shape.out_c, 2, shape.mode));
  }
  UNROLL for (int row = 0; row < 2; ++row) {
    const float4 left = phases[2 * row], right = phases[2 * row + 1];
    StoreTexel(out, 2 * texel, 2 * y + row, layer, (float4)(left.x, right.x, left.y, right.y));
    if (2 * texel + 1 < shape.out.row / 4)
      StoreTexel(out, 2 * texel + 1, 2 * y + row, layer, (float4)(left.z, right.z, left.w, right.w));
  }
}

#elif defined(SPACE_TO_DEPTH) && defined(BLOCK_OF_TWO)

// Two texels of two input rows give one texel of each of the four phases of an input channel.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), group = get_global_id(2);
  const int n = group / shape.in_c, c = group % shape.in_c;
  UNROLL for (int row = 0; row < 2; ++row) {
    const float4 a = Texel(in, 2 * texel, 2 * y + row, group);
    const float4 b = Texel(in, 2 * texel + 1, 2 * y + row, group);
    const float4 even = (float4)(a.x, a.z, b.x, b.z), odd = (float4)(a.y, a.w, b.y, b.w);
    const int first = n * shape.out_c;
    StoreTexel(out, texel, y, first + DeepChannel(c, 2 * row, shape.in_c, 2, shape.mode), even);
    StoreTexel(out, texel, y, first + DeepChannel(c, 2 * row + 1, shape.in_c, 2, shape.mode), odd);
  }
}

#else

// Any block, one element at a time.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int n = layer / shape.out_c, c = layer % shape.out_c, block = shape.block;
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const int x = 4 * texel + lane;
#ifdef DEPTH_TO_SPACE
    const int phase = y % block * block + x % block;
    const int source = n * shape.in_c + DeepChannel(c, phase, shape.out_c, block, shape.mode);
    values[lane] = Element(in, x / block, y / block, source);
#else
    const int shallow = shape.mode == kByChannel ? c / (block * block) : c % shape.in_c;
    const int phase = shape.mode == kByChannel ? c % (block * block) : c / shape.in_c;
    values[lane] =
        Element(in, x * block + phase % block, y * block + phase / block, n * shape.in_c + shallow);
#endif
  }
  StoreTexel(out, texel, y, layer, vload4(0, values));
}

#endif

#elif defined(TILE)

typedef struct {
  int w, h, d, c, n;
  Pitches in;
  int out_d, out_c;
  Pitches out;
  int unused[5];
} Shape;

KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out_c, shape.out_d);
  const Plane from = {plane.n % shape.n, plane.c % shape.c, plane.d % shape.d};
  const int source = LayerOf(from, shape.c, shape.d);
#ifdef WHOLE_ROWS
  StoreTexel(out, texel, y, layer, Texel(in, texel, y % shape.h, source));
#else
  const int4 columns = Columns(texel) % shape.w;
  StoreTexel(out, texel, y, layer, Gather(in, columns, y % shape.h, source));
#endif
}

#elif defined(EXPAND_CHANNELS)

// Output channel c repeats input channel c modulo the input's count. `value` is not needed for that.
typedef InOutLayers Shape;

KERNEL(TensorIn in, TensorOut out, float value, Shape shape) {
  const int texel = get_global_id(0), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out_c, shape.out_d);
  const Plane from = {plane.n, plane.c % shape.in_c, plane.d};
  const int source = LayerOf(from, shape.in_c, shape.in_d);
  UNROLL for (int row = 0; row < TILE_H; ++row) {
    const int y = TILE_H * get_global_id(1) + row;
    StoreTexel(out, texel, y, layer, Texel(in, texel, y, source));
  }
}

#elif defined(GATHER)

// Output position i along `axis` takes input position indices[i], clamped to the input.
typedef struct {
  int in_d, in_c;
  Pitches in;
  int out_d, out_c;
  Pitches out;
  Pitches indices;
  int channels_last, axis, float_indices, unused, in_h, in_w;
} Shape;

// Input 1 has extent 1 along every other axis, so that index i is its element i.
INLINE int IndexAt(TensorIn indices, int i, int axis, int limit) {
  const int x = axis == 3 ? i : 0, y = axis == 2 ? i : 0, layer = axis == 2 || axis == 3 ? 0 : i;
  return (int)clamp(rint(Element(indices, x, y, layer)), 0.0f, (float)(limit - 1));
}

KERNEL(TensorIn in, TensorOut out, TensorIn indices, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out_c, shape.out_d);
  const int extents[5] = {0x7fffffff, shape.in_c, shape.in_h, shape.in_w, shape.in_d};
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    int at[5] = {plane.n, plane.c, y, 4 * texel + lane, plane.d};
    at[shape.axis] = IndexAt(indices, at[shape.axis], shape.axis, extents[shape.axis]);
    const Position source = {at[0], at[1], at[4], at[2], at[3]};
    values[lane] = ElementAt(in, source, shape.in_c, shape.in_d);
  }
  StoreTexel(out, texel, y, layer, vload4(0, values));
}

#endif
