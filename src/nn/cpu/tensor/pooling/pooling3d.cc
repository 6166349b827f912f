// Pooling3D. An item with pads is first copied into the scratch with them. For each block of an output row,
// the rows that it needs of every plane are packed behind that copy, four channels at a time, and a kernel
// turns the pack into the block at every output depth. Beyond the pads the pack holds what changes no result.
#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/neon.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/tensor/pooling/axis.h"
#include "nn/cpu/tensor/pooling/kernels3d.h"
#include "nn/cpu/tensor/pooling/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

// Runs 3D max or average pooling over a batch of float or byte volumes. The forward call checks
// the input's type, then builds one Geometry, rejects bad shapes or too little scratch, and pools
// item after item. PoolItem goes through groups of four channels, output rows and blocks of
// columns, with Pack before PoolPack each time. The scratch holds the padded copy first and the
// pack behind it; the next item or block overwrites them, so these steps must run in order.
constexpr char kTag[] = "96ab5e2c08f14d7dae3b41c6f5907d28";

struct PaddedAxis : PoolingAxis {
  int32_t trail = 0;

  bool valid() const { return kernel > 0 && stride > 0 && lead >= 0 && trail >= 0; }
  int64_t padded_extent() const { return int64_t{lead} + extent + trail; }
};

// A size that does not fit stays huge instead of wrapping to a small or negative one:
// 3,000,000,000 becomes 2,147,483,647, and a negative size becomes 0.
int32_t Saturated(int64_t size) { return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)); }

// A node's windows, and the two parts of its scratch as tensors.
struct Geometry {
  explicit Geometry(Node node)
      : params(node.params<Pooling3dLayerParams>()),
        out(node.output().dims),
        source(node.input()),
        pack(node.input()) {
    const Dims in = node.input().dims;
    depth = Axis(in.d, params.kernel_d, params.stride_d, params.pad_front, params.pad_back);
    rows = Axis(in.h, params.kernel_h, params.stride_h, params.pad_top, params.pad_bottom);
    columns = Axis(in.w, params.kernel_w, params.stride_w, params.pad_left, params.pad_right);
    source.dims = Dims{1, in.c, Saturated(rows.padded_extent()), Saturated(columns.padded_extent()),
                       Saturated(depth.padded_extent())};
    // True as soon as one pad is not zero. Pads of 1 and -1 would cancel out here, but valid()
    // turns such a node down.
    padded = source.dims.get() != Dims{1, in.c, in.h, in.w, in.d};

    const int block =
        node.input().type == DataTypeCode::kUint8 ? kPooling3dBlock<uint8_t> : kPooling3dBlock<float>;
    // Four windows of width 3 at stride 2 start at columns 0, 2, 4 and 6, so such a block needs
    // nine source columns.
    pack_columns = Saturated(columns.Reach(block));
    // The width counts elements, four for each column, and the depth covers all output depths, so
    // that one pack serves a block at every depth.
    pack.dims = Dims{.h = rows.kernel,
                     .w = Saturated(int64_t{pack_columns} * kPackedChannels),
                     .d = Saturated(depth.Reach(out.d))};
    pack.align = Dims{};
  }

  // The counted interval is in source coordinates without pads, its end exclusive. With extent 8
  // and pads of 1 it is -1 to 9 where pads count and 0 to 8 where they do not, so a first window
  // of three divides by 3 or by 2.
  PaddedAxis Axis(int32_t extent, int32_t kernel, int32_t stride, int32_t lead, int32_t trail) const {
    const bool counts_pads = params.convention != PoolingConvention::kByPadMode;
    const Interval counted =
        counts_pads ? Interval{-int64_t{lead}, int64_t{extent} + trail} : Interval{0, extent};
    return {{extent, kernel, stride, lead, counted}, trail};
  }

  bool valid() const { return depth.valid() && rows.valid() && columns.valid(); }
  bool average() const { return params.method == PoolingMethod::kAverage; }
  uint64_t copy_bytes() const { return padded ? CpuActivationBytes(source) : 0; }
  uint64_t scratch_bytes() const { return copy_bytes() + CpuActivationBytes(pack); }

  Pooling3dLayerParams params;
  Dims out;
  PaddedAxis depth, rows, columns;
  TensorRecord source;  // one item with its pads
  TensorRecord pack;
  int pack_columns;
  bool padded;
};

template <class T>
T Neutral(const Geometry& g) {
  return g.average() ? 0 : std::numeric_limits<T>::lowest();
}

// Only an average of bytes that counts its pads has something else in them.
template <class T>
T PadValueOf(const Geometry& g) {
  // Where the divisor leaves the pads out, they must add nothing to the sum either, so they are 0
  // there.
  const bool own =
      std::is_same_v<T, uint8_t> && g.average() && g.params.convention != PoolingConvention::kByPadMode;
  return own ? g.params.pad_value.as_byte() : Neutral<T>(g);
}

template <class T>
void CopyWithPads(const Geometry& g, TensorView<const T> in, int n, TensorView<T> copy) {
  // The whole item is filled first and the source rows then overwrite its inner part; in the other
  // order the fill would wipe them out.
  std::fill_n(copy.data, copy.pitch.item, PadValueOf<T>(g));
  for (int c = 0; c < in.dims.c; ++c) {
    for (int z = 0; z < in.dims.d; ++z) {
      for (int y = 0; y < in.dims.h; ++y)
        CopyRow(in.row(n, c, z, y), copy.row(0, c, g.depth.lead + z, g.rows.lead + y) + g.columns.lead,
                in.dims.w);
    }
  }
}

// A block's worth of columns from four rows.
ZELTORA_ALWAYS_INLINE void Interleave(const float* const (&rows)[kPackedChannels], int x, float* to) {
  vst4q_f32(to, (float32x4x4_t{{vld1q_f32(rows[0] + x), vld1q_f32(rows[1] + x), vld1q_f32(rows[2] + x),
                                vld1q_f32(rows[3] + x)}}));
}

ZELTORA_ALWAYS_INLINE void Interleave(const uint8_t* const (&rows)[kPackedChannels], int x, uint8_t* to) {
  vst4_u8(to, (uint8x8x4_t{
                  {vld1_u8(rows[0] + x), vld1_u8(rows[1] + x), vld1_u8(rows[2] + x), vld1_u8(rows[3] + x)}}));
}

template <class T>
void InterleaveRows(const T* const (&rows)[kPackedChannels], int count, T* to) {
  constexpr int kStep = kPooling3dBlock<T>;
  // A vector load would read past so short a row. Element i is column i / 4 of lane i % 4: element
  // 6 is column 1 of lane 2.
  if (count < kStep) {
    for (int i = 0; i < count * kPackedChannels; ++i) to[i] = rows[i % kPackedChannels][i / kPackedChannels];
    return;
  }
  for (int next = 0; next < count; next += kStep) {
    // The last step moves back to end at the count: nine float columns are taken from 0, 4 and 5,
    // and columns 5 to 7 are written twice with the same values.
    const int x = std::min(next, count - kStep);
    Interleave(rows, x, to + x * kPackedChannels);
  }
}

// Where a block lies in the output.
struct BlockPlace {
  int n, channel, y, x;
};

// `source` is one item. The last channel stands in for those that do not exist.
template <class T>
void Pack(const Geometry& g, TensorView<const T> source, BlockPlace place, TensorView<T> pack) {
  const int64_t top = int64_t{place.y} * g.rows.stride, left = int64_t{place.x} * g.columns.stride;
  // With 10 source columns, a block from column 8 that wants nine gets two, and FillRow supplies
  // the other seven. A block that starts beyond the source gets none.
  const auto available = static_cast<int>(std::clamp<int64_t>(source.dims.w - left, 0, g.pack_columns));
  for (int z = 0; z < pack.dims.d; ++z) {
    for (int y = 0; y < pack.dims.h; ++y) {
      // The pack still holds the block before, so a row or plane outside the source is filled from
      // end to end too.
      const int count = z < source.dims.d && top + y < source.dims.h ? available : 0;
      T* const to = pack.row(0, 0, z, y);
      FillRow(to + count * kPackedChannels, (g.pack_columns - count) * kPackedChannels, Neutral<T>(g));
      if (count == 0) continue;
      const auto row = [&](int lane) {
        // Six channels put 4, 5, 5 and 5 into the second pack. `top` is narrowed only here, where
        // a count above 0 has shown the row to lie in the source.
        return source.row(0, std::min(place.channel + lane, source.dims.c - 1), z,
                          static_cast<int>(top) + y) +
               left;
      };
      InterleaveRows<T>({row(0), row(1), row(2), row(3)}, count, to);
    }
  }
}

float FactorOf(const Geometry& g, int z, int y, int x) {
  // Of a 3x3x3 window in a corner whose pads of 1 are not counted, 2 * 2 * 2 positions remain and
  // the factor is 0.125. A window that counts nothing has a sum of 0, for which the factor 1
  // avoids a division by zero.
  const float count = static_cast<float>(g.depth.Counted(z).size()) *
                      static_cast<float>(g.rows.Counted(y).size()) *
                      static_cast<float>(g.columns.Counted(x).size());
  return count > 0 ? 1 / count : 1;
}

template <class T>
Pooling3dKernel<T> ChooseKernel(const Geometry& g) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return g.average() ? mf_Kivo_AvePooling3D_Neon_Qua : mf_Kivo_MaxPooling3D_Neon_Qua;
  } else {
    // Only the column stride is compared: the row stride is already in the choice of packed rows,
    // and PoolPack steps through the depth.
    const bool max_of_cubes = g.params.method == PoolingMethod::kMax && g.depth.kernel == 3 &&
                              g.rows.kernel == 3 && g.columns.kernel == 3;
    if (max_of_cubes && g.columns.stride == 1) return mf_Kivo_MaxPooling3D_K3S1_Neon_FL;
    if (max_of_cubes && g.columns.stride == 2) return mf_Kivo_MaxPooling3D_K3S2_Neon_FL;
    return g.average() ? mf_Kivo_AvePooling3D_Neon_FL : mf_Kivo_MaxPooling3D_Neon_FL;
  }
}

template <class T>
void PoolPack(const Geometry& g, TensorView<const T> pack, BlockPlace place, TensorView<T> out) {
  const Pooling3dKernel<T> kernel = ChooseKernel<T>(g);
  // `count` is limited by the row pitch, not by the width, so a block may run on into the gap
  // behind a row but not into the next row.
  Pooling3DKernelArgs<T> args = {
      .pack_columns = g.pack_columns,
      .kernel_d = g.depth.kernel,
      .kernel_h = g.rows.kernel,
      .kernel_w = g.columns.kernel,
      .stride_w = g.columns.stride,
      .count = static_cast<int>(std::min<ptrdiff_t>(out.pitch.row - place.x, kPooling3dBlock<T>))};
  const int channels = std::min(out.dims.c - place.channel, kPackedChannels);
  for (int z = 0; z < out.dims.d; ++z) {
    args.pack = pack.row(0, 0, z * g.depth.stride, 0);
    for (int lane = 0; lane < channels; ++lane)
      args.outputs[lane] = out.row(place.n, place.channel + lane, z, place.y) + place.x;
    if (g.average()) {
      for (int p = 0; p < kPooling3dBlock<T>; ++p) args.factors[p] = FactorOf(g, z, place.y, place.x + p);
    }
    kernel(args);
  }
}

template <class T>
void PoolItem(Node node, const Geometry& g, int n) {
  const auto in = ViewOf<const T>(node.input());
  const auto out = ViewOf<T>(node.output());
  T* const scratch = node.net().workspace<T>(node.env<SizedScratchEnv>().scratch);
  const TensorView<T> copy = {scratch, g.source.dims, PitchesOf(g.source)};
  const TensorView<T> pack = {scratch + g.copy_bytes() / sizeof(T), g.pack.dims, PitchesOf(g.pack)};
  if (g.padded) CopyWithPads(g, in, n, copy);
  // Without pads the item is read in place. The copy's dims are then the item's own, and its
  // pitches come from a record that began as the input's.
  const TensorView<const T> source = {g.padded ? copy.data : in.channel(n, 0), copy.dims, copy.pitch};
  for (int c = 0; c < out.dims.c; c += kPackedChannels) {
    for (int y = 0; y < out.dims.h; ++y) {
      for (int x = 0; x < out.dims.w; x += kPooling3dBlock<T>) {
        Pack(g, source, {n, c, y, x}, pack);
        PoolPack<T>(g, pack, {n, c, y, x}, out);
      }
    }
  }
}

// An output of another data type is passed over. Both tensors must be volumes of one type, and the output can
// have no channel that the input lacks; windows need a kernel and a stride, and no pad may be negative.
KivoStatus mf_Kivo_Pooling3D_Batch_forward(Node node) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  if (input.dims.n != output.dims.n)
    return Fail({}, "Error: The batch size of input and output is not equal.", kBadArgument);
  if (output.type != DataTypeCode::kFloat32 && output.type != DataTypeCode::kUint8) return kOk;
  const Geometry g(node);
  if (!g.valid() || !HoldsVolumes(input, output.type) || !HoldsVolumes(output, input.type) ||
      output.dims.c > input.dims.c)
    return kBadArgument;
  if (ElementCount(g.out) == 0) return kOk;
  if (g.scratch_bytes() >= INT32_MAX || g.scratch_bytes() > node.env<SizedScratchEnv>().scratch_size)
    return kNoMemory;
  const auto pool_item = input.type == DataTypeCode::kUint8 ? PoolItem<uint8_t> : PoolItem<float>;
  for (int n = 0; n < g.out.n; ++n) pool_item(node, g, n);
  return kOk;
}

}  // namespace

// A caller's smaller input can need pads for the same size where the planned one needs none.
size_t Pooling3dScratchBytes(Node node) {
  Geometry g(node);
  // Setting `padded` makes copy_bytes() count a full copy of the item even if the planned pads are
  // all 0.
  g.padded |= g.params.pad_mode == PadMode::kSame;
  return g.valid() ? g.scratch_bytes() : 0;
}

KivoStatus mf_Kivo_Pooling3D_Forward(Node node) {
  if (node.input().type != DataTypeCode::kFloat32 && node.input().type != DataTypeCode::kUint8)
    return Fail(kTag, "[Error]: Unsupported Data Type.", kUnsupported);
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_Pooling_FLOAT_OpEnv_KnlSlide",
                     mf_Kivo_Pooling3D_Batch_forward(node));
}

}  // namespace zeltora::nn
