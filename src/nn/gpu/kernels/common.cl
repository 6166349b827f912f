// What every kernel is compiled with.
//
// A tensor is an image array. A texel holds four neighbouring columns, and plane (n, c, d) is the layer
// (n * C + c) * D + d. Tensors share their images, which are larger than they are and never cleared, so
// whatever lies beyond a tensor's width, height or last layer is garbage, possibly NaN:
//  - test borders against the tensor's extents, and select garbage away; never multiply it by zero;
//  - a work-item writes whole texels, and may leave garbage in the columns past the width;
//  - rows up to the next multiple of four exist and may be written; further texels or layers may not.
//
// All arithmetic is float32. HALF_STORAGE changes only how buffers are read and written; images convert by
// themselves. TILE_W, TILE_H, TILE_D and TILE_C give the elements that one work-item covers.

#define KERNEL __kernel void encrypted_kernel_name_0
#define SECOND_KERNEL __kernel void encrypted_kernel_name_1
#define INLINE static inline __attribute__((always_inline))
#define UNROLL _Pragma("unroll")

#define TensorIn __read_only image2d_array_t
#define TensorOut __write_only image2d_array_t
// Weights: one image row for each output channel.
#define MatrixIn __read_only image2d_t
#define MatrixOut __write_only image2d_t

#define DIV_CEIL(value, step) (((value) + (step)-1) / (step))

// The most rows that a work-item of either of a program's kernels covers.
#if defined(SECOND_TILE_H) && SECOND_TILE_H > TILE_H
#define MAX_TILE_H SECOND_TILE_H
#else
#define MAX_TILE_H TILE_H
#endif

// A row pitch and a plane size in elements. Only buffers are addressed with them.
typedef struct {
  int row, plane;
} Pitches;

// ---- Images

// Reading outside an image is harmless and gives some value.
__constant sampler_t kSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

INLINE float4 Texel(TensorIn tensor, int texel, int y, int layer) {
  return read_imagef(tensor, kSampler, (int4)(texel, y, layer, 0));
}

INLINE float4 MatrixTexel(MatrixIn matrix, int texel, int row) {
  return read_imagef(matrix, kSampler, (int2)(texel, row));
}

INLINE void StoreTexel(TensorOut tensor, int texel, int y, int layer, float4 value) {
  write_imagef(tensor, (int4)(texel, y, layer, 0), value);
}

INLINE float Lane(float4 value, int lane) {
  return lane == 0 ? value.x : lane == 1 ? value.y : lane == 2 ? value.z : value.w;
}

INLINE float Element(TensorIn tensor, int x, int y, int layer) {
  return Lane(Texel(tensor, x >> 2, y, layer), x & 3);
}

// The columns of a texel.
INLINE int4 Columns(int texel) { return 4 * texel + (int4)(0, 1, 2, 3); }

// A texel with `fill` in the columns outside 0 .. width - 1.
INLINE float4 TexelOr(TensorIn tensor, int texel, int y, int layer, int width, float fill) {
  const int4 columns = Columns(texel);
  return columns >= 0 && columns < width ? Texel(tensor, texel, y, layer) : (float4)fill;
}

// Four neighbouring columns that start at any x, also a negative one.
INLINE float4 FourFrom(TensorIn tensor, int x, int y, int layer) {
  const float4 a = Texel(tensor, x >> 2, y, layer);
  const int shift = x & 3;
  if (shift == 0) return a;
  const float4 b = Texel(tensor, (x >> 2) + 1, y, layer);
  return shift == 1 ? (float4)(a.yzw, b.x) : shift == 2 ? (float4)(a.zw, b.xy) : (float4)(a.w, b.xyz);
}

// Any four columns of a row, at one read each.
INLINE float4 Gather(TensorIn tensor, int4 x, int y, int layer) {
  return (float4)(Element(tensor, x.x, y, layer), Element(tensor, x.y, y, layer),
                  Element(tensor, x.z, y, layer), Element(tensor, x.w, y, layer));
}

// Element `index` of consecutive texels. With a constant index it costs nothing.
INLINE float At(const float4* texels, int index) { return Lane(texels[index >> 2], index & 3); }

// Four elements of consecutive texels, `step` apart.
INLINE float4 Strided(const float4* texels, int first, int step) {
  return (float4)(At(texels, first), At(texels, first + step), At(texels, first + 2 * step),
                  At(texels, first + 3 * step));
}

// ---- Layers

typedef struct {
  int n, c, d;
} Plane;

INLINE Plane PlaneOf(int layer, int channels, int depth) {
  const Plane plane = {layer / (depth * channels), layer / depth % channels, layer % depth};
  return plane;
}

INLINE int LayerOf(Plane plane, int channels, int depth) {
  return (plane.n * channels + plane.c) * depth + plane.d;
}

// How the layers of an input and an output are counted.
typedef struct {
  int in_d, in_c;
  Pitches in;
  int out_d, out_c;
  Pitches out;
} InOutLayers;

// ---- Buffers

#ifdef HALF_STORAGE
#define BufferIn __global const half*
#define BufferOut __global half*
INLINE float LoadValue(BufferIn buffer, int index) { return vload_half(index, buffer); }
INLINE void StoreValue(BufferOut buffer, int index, float value) { vstore_half(value, index, buffer); }
#else
#define BufferIn __global const float*
#define BufferOut __global float*
INLINE float LoadValue(BufferIn buffer, int index) { return buffer[index]; }
INLINE void StoreValue(BufferOut buffer, int index, float value) { buffer[index] = value; }
#endif

// A bias, slope or other value of channel c. A null buffer reads as zeros.
INLINE float ChannelValue(BufferIn values, int c, int stride) {
  return values ? LoadValue(values, c * stride) : 0.0f;
}

// The values of four channels.
INLINE float4 FourChannels(BufferIn values, int4 c, int stride) {
  return (float4)(ChannelValue(values, c.x, stride), ChannelValue(values, c.y, stride),
                  ChannelValue(values, c.z, stride), ChannelValue(values, c.w, stride));
}

// ---- The fused activation

INLINE float4 Rectify(float4 value, float bound, float slope) {
  return value < 0.0f ? slope * value : value > bound ? (float4)bound : value;
}

INLINE float4 Activate(float4 value, int enabled, float bound, BufferIn slopes, int c, int stride) {
  return enabled ? Rectify(value, bound, ChannelValue(slopes, c, stride)) : value;
}

// ---- Reductions

#define MAX_GROUP_SIZE 256

INLINE float SumOfLanes(float4 value) { return (value.x + value.y) + (value.z + value.w); }
INLINE float MaxOfLanes(float4 value) { return fmax(fmax(value.x, value.y), fmax(value.z, value.w)); }

// Combines one value from each item of a work-group, whose size along x is a power of two, and gives the
// result to all of them. `shared` has MAX_GROUP_SIZE elements and is free again on return.
INLINE float GroupReduce(float value, __local float* shared, bool maximum) {
  const int id = get_local_id(0);
  shared[id] = value;
  for (int half_size = get_local_size(0) / 2; half_size > 0; half_size /= 2) {
    barrier(CLK_LOCAL_MEM_FENCE);
    if (id < half_size) {
      shared[id] = maximum ? fmax(shared[id], shared[id + half_size]) : shared[id] + shared[id + half_size];
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  const float result = shared[0];
  barrier(CLK_LOCAL_MEM_FENCE);
  return result;
}

INLINE float GroupSum(float value, __local float* shared) { return GroupReduce(value, shared, false); }
INLINE float GroupMax(float value, __local float* shared) { return GroupReduce(value, shared, true); }

// ---- The arguments of the two-dimensional convolutions, plain and transposed

typedef struct {
  int w, h, c;
  Pitches pitches;
} ConvTensor;

typedef struct {
  ConvTensor in, out;
  Pitches weights;
  int bias_stride, slope_stride, groups, activate;
} ConvShape;

#define CONV_PARAMETERS \
  TensorIn in, TensorOut out, MatrixIn weights, BufferIn bias, BufferIn slopes, float bound, ConvShape shape
#define CONV_ARGUMENTS in, out, weights, bias, slopes, bound, shape

// The first input channel of the group that makes output channel `c`.
INLINE int GroupStart(int c, int inputs, int outputs, int groups) {
  return c / (outputs / groups) * (inputs / groups);
}

// Adds the bias of channel c to its sums and applies the activation.
#define CONV_FINISH(sums, c)                                                                    \
  Activate((sums) + ChannelValue(bias, c, shape.bias_stride), shape.activate, bound, slopes, c, \
           shape.slope_stride)
