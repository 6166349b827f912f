// Kernels that sample a tensor at other positions: the nearest element (NEAREST), repeated blocks (UPSAMPLE,
// UPSAMPLE_VOLUME) and sampling at the coordinates of a grid (GRID, with VOLUME for three of them).

#if defined(NEAREST)

typedef struct {
  Pitches in, out;
  int half_pixel, sampling, in_w, in_h;
} Shape;

// Rounded to the nearest source for any sampling but 0, which rounds down; never past the last.
INLINE int4 Sources(int4 positions, float scale, int sampling, int size) {
  const float4 at = scale * convert_float4(positions);
  const int4 source = sampling != 0 ? convert_int4_rtz(at + 0.5f) : convert_int4_rtn(at);
  return min(source, size - 1);
}

KERNEL(TensorIn in, TensorOut out, Shape shape, float2 scale) {
  const int texel = get_global_id(0), layer = get_global_id(2);
  const int4 columns = Sources(Columns(texel), scale.x, shape.sampling, shape.in_w);
  UNROLL for (int row = 0; row < TILE_H; ++row) {
    const int y = TILE_H * get_global_id(1) + row;
    const int source = Sources((int4)y, scale.y, shape.sampling, shape.in_h).x;
    StoreTexel(out, texel, y, layer, Gather(in, columns, source, layer));
  }
}

#elif defined(UPSAMPLE)

typedef struct {
  Pitches in;
  int out_w, out_h;
  Pitches out;
  int factor_x, factor_y;
} Shape;

// One input texel fills two texels of two rows each, the second only where the row has it.
KERNEL(TensorIn in, TensorOut out, float multiplier, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const float4 value = multiplier * Texel(in, texel, y, layer);
  UNROLL for (int row = 0; row < 2; ++row) {
    StoreTexel(out, 2 * texel, 2 * y + row, layer, value.xxyy);
    if (2 * texel + 1 < DIV_CEIL(shape.out_w, 4))
      StoreTexel(out, 2 * texel + 1, 2 * y + row, layer, value.zzww);
  }
}

#elif defined(UPSAMPLE_VOLUME)

typedef struct {
  int w, h, d, c;
  Pitches in;
  int out_w, out_h, out_d, out_c;
  Pitches out;
  int factor_w, factor_h, factor_d;
  int unused;
} Shape;

// One input texel fills two texels of two rows in two layers.
KERNEL(TensorIn in, TensorOut out, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), group = get_global_id(2);
  const int d = group % shape.d, plane = group / shape.d;
  const float4 value = Texel(in, texel, y, group);
  UNROLL for (int depth = 0; depth < 2; ++depth) {
    const int layer = plane * shape.out_d + 2 * d + depth;
    UNROLL for (int row = 0; row < 2; ++row) {
      StoreTexel(out, 2 * texel, 2 * y + row, layer, value.xxyy);
      if (2 * texel + 1 < DIV_CEIL(shape.out_w, 4))
        StoreTexel(out, 2 * texel + 1, 2 * y + row, layer, value.zzww);
    }
  }
}

#elif defined(GRID)

// The grid holds, for each output position, its x, y (and z) from -1 to 1 across the input: in the first
// texel of row x of layer (n * D + z) * H + y, whose lanes are the coordinates.
typedef struct {
  int w, h, d, c;
  Pitches in;
  int out_h, out_d, out_c;
  Pitches out, grid;
  int align_corners, interpolation, padding;
} Shape;

enum { kBilinear = 0, kNearest = 1 };
enum { kZeros = 0, kBorder = 1, kReflect = 2 };

INLINE float Unnormalised(float coordinate, int size, int align_corners) {
  return align_corners ? (coordinate + 1.0f) * 0.5f * (size - 1) : ((coordinate + 1.0f) * size - 1.0f) * 0.5f;
}

// Mirrors at the outermost centres, or at the outer edges of the outermost elements.
INLINE float Reflected(float at, int size, int align_corners) {
  const float low = align_corners ? 0.0f : -0.5f;
  const float span = align_corners ? size - 1 : size;
  if (span <= 0.0f) return 0.0f;
  const float distance = fabs(at - low);
  const float turns = floor(distance / span);
  const float rest = distance - turns * span;
  return ((int)turns % 2 == 0 ? low + rest : low + span - rest);
}

INLINE float SourceAt(float coordinate, int size, Shape shape) {
  float at = Unnormalised(coordinate, size, shape.align_corners);
  if (shape.padding == kReflect) at = Reflected(at, size, shape.align_corners);
  if (shape.padding != kZeros) at = clamp(at, 0.0f, (float)(size - 1));
  return at;
}

INLINE bool Inside(int x, int y, int z, Shape shape) {
  return x >= 0 && x < shape.w && y >= 0 && y < shape.h && z >= 0 && z < shape.d;
}

INLINE float Sample(TensorIn in, int x, int y, int z, int plane, Shape shape) {
  return Inside(x, y, z, shape) ? Element(in, x, y, plane * shape.d + z) : 0.0f;
}

INLINE float Interpolated(TensorIn in, float3 at, int plane, Shape shape) {
  if (shape.interpolation == kNearest) {
    return Sample(in, (int)rint(at.x), (int)rint(at.y), (int)rint(at.z), plane, shape);
  }
  const float3 low = floor(at);
  const float3 weight = at - low;
  const int x = (int)low.x, y = (int)low.y, z = (int)low.z;
  float sum = 0.0f;
#ifdef VOLUME
  const int depths = 2;
#else
  const int depths = 1;
#endif
  for (int k = 0; k < depths; ++k) {
    const float wz = depths == 1 ? 1.0f : k ? weight.z : 1.0f - weight.z;
    UNROLL for (int j = 0; j < 2; ++j) {
      const float wy = j ? weight.y : 1.0f - weight.y;
      UNROLL for (int i = 0; i < 2; ++i) {
        const float wx = i ? weight.x : 1.0f - weight.x;
        sum += wz * wy * wx * Sample(in, x + i, y + j, z + k, plane, shape);
      }
    }
  }
  return sum;
}

KERNEL(TensorIn in, TensorOut out, TensorIn grid, Shape shape) {
  const int texel = get_global_id(0), y = get_global_id(1), layer = get_global_id(2);
  const Plane plane = PlaneOf(layer, shape.out_c, shape.out_d);
  float values[4];
  UNROLL for (int lane = 0; lane < 4; ++lane) {
    const float4 coordinates =
        Texel(grid, 0, 4 * texel + lane, (plane.n * shape.out_d + plane.d) * shape.out_h + y);
#ifdef VOLUME
    const float3 at =
        (float3)(SourceAt(coordinates.x, shape.w, shape), SourceAt(coordinates.y, shape.h, shape),
                 SourceAt(coordinates.z, shape.d, shape));
#else
    const float3 at =
        (float3)(SourceAt(coordinates.x, shape.w, shape), SourceAt(coordinates.y, shape.h, shape), 0.0f);
#endif
    values[lane] = Interpolated(in, at, plane.n * shape.c + plane.c, shape);
  }
  StoreTexel(out, texel, y, layer, vload4(0, values));
}

#endif
