// Cutting tensors into pieces and joining them again.
//
// SLICE: a step writes one output, the piece of the input from an offset along the sliced axis on; step 0
// also writes output 0, the piece before it. Along W (AXIS_W) a work-item makes texel t of both, so that
// neither needs a texel that straddles them.
// STRIDED: output element i along each axis is the input's at begin + stride * i.
// SHUFFLE_CONCAT: output channel c * (ways + 1) + j is channel c * ways + j of `a` for j < ways, and channel
// c of `b` for j = ways.

#if defined(SLICE)

typedef struct {
  int w, h, d, c, n;
  Pitches pitches;
  int in_d, in_c;
  Pitches in;
  int piece_d, piece_c;
  Pitches piece;
  int unused;
} Shape;

typedef struct {
  int w, h, unused, c, n;
  int depth, channels, step;
} Offset;

KERNEL(TensorIn in, TensorOut first, TensorOut piece, Shape shape, Offset offset) {
  const int texel = get_global_id(0);
#ifdef AXIS_W
  const int y = get_global_id(1), layer = get_global_id(2);
  if (offset.step == 0 && 4 * texel < shape.w) StoreTexel(first, texel, y, layer, Texel(in, texel, y, layer));
  if (4 * texel < shape.piece.row)
    StoreTexel(piece, texel, y, layer, FourFrom(in, offset.w + 4 * texel, y, layer));
#else
  // Along N, C or H: where the work starts at the step's offset, the positions move by it.
  const int moved = offset.step == 0 ? 0 : 1;
  const Plane at = PlaneOf(get_global_id(2), offset.channels, offset.depth);
  const Plane source = {at.n + moved * offset.n, at.c + moved * offset.c, at.d};
  const int y = get_global_id(1) + moved * offset.h;
  const float4 value = Texel(in, texel, y, LayerOf(source, shape.in_c, shape.in_d));
  if (source.n < offset.n || source.c < offset.c || y < offset.h) {
    StoreTexel(first, texel, y, LayerOf(source, shape.c, shape.d), value);
  } else {
    const Plane target = {source.n - offset.n, source.c - offset.c, source.d};
    StoreTexel(piece, texel, y - offset.h, LayerOf(target, shape.piece_c, shape.piece_d), value);
  }
#endif
}

#elif defined(STRIDED)

typedef InOutLayers Shape;

typedef struct {
  int n, c, h, w, d;
} Axes;

typedef struct {
  Axes begin, stride;
  int unused[6];
} Window;

KERNEL(TensorIn in, TensorOut out, Shape shape, Window window) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane at = PlaneOf(layer, shape.out_c, shape.out_d);
  const Plane source = {window.begin.n + window.stride.n * at.n, window.begin.c + window.stride.c * at.c,
                        window.begin.d + window.stride.d * at.d};
  const int4 columns = window.begin.w + window.stride.w * Columns(texel);
  const int row = window.begin.h + window.stride.h * y;
  const int source_layer = LayerOf(source, shape.in_c, shape.in_d);
  const float4 value = window.stride.w == 1 ? FourFrom(in, columns.x, row, source_layer)
                                            : Gather(in, columns, row, source_layer);
  StoreTexel(out, texel, y, layer, value);
}

#elif defined(SHUFFLE_CONCAT)

typedef struct {
  Pitches a, b, out;
  int slope_stride, activate;
} Shape;

typedef struct {
  int ways, channels, depth, unused;  // of `a`, per way; and of `b`
} Interleave;

KERNEL(TensorIn a, TensorIn b, TensorOut out, BufferIn slopes, float bound, Shape shape, Interleave mix) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const int out_c = (mix.ways + 1) * mix.channels;
  const Plane at = PlaneOf(layer, out_c, mix.depth);
  const int c = at.c / (mix.ways + 1), way = at.c % (mix.ways + 1);
  const float4 value =
      way < mix.ways
          ? Texel(a, texel, y,
                  LayerOf((Plane){at.n, c * mix.ways + way, at.d}, mix.ways * mix.channels, mix.depth))
          : Texel(b, texel, y, LayerOf((Plane){at.n, c, at.d}, mix.channels, mix.depth));
  StoreTexel(out, texel, y, layer, Activate(value, shape.activate, bound, slopes, at.c, shape.slope_stride));
}

#endif
