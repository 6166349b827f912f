#include "nn/cpu/tensor/pooling/unpooling.h"

#include <algorithm>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/tensor/pooling/operators.h"

namespace zeltora::nn {
namespace {

constexpr char kTag[] = "48d3f0b95c7e42a1bf06e92d3a71c5e8";

// As unsigned numbers, so that a negative index lies beyond every plane. So does that of a NaN.
ZELTORA_ALWAYS_INLINE uint32x4_t IndicesOf(float32x4_t mask) {
  return vornq_u32(vreinterpretq_u32_s32(vcvtq_s32_f32(mask)), vceqq_f32(mask, mask));
}

void mf_Kivo_Unpooling_Scatter_FL(Node node) {
  const auto data = ViewOf<const float>(node.input(0));
  const auto mask = ViewOf<const float>(node.input(1));
  const auto out = ViewOf<float>(node.output());
  std::fill_n(out.data, out.dims.n * out.pitch.item, 0.0f);
  for (int n = 0; n < data.dims.n; ++n)
    mf_Kivo_Unpooling_ScatterPlanes_FL({data.item(n), mask.item(n), out.item(n)});
}

}  // namespace

// Data and mask are taken in the dense order of their planes, each at its own row pitch, and an index counts
// the output plane's elements in that order too.
void mf_Kivo_Unpooling_ScatterPlanes_FL(const UnpoolingArgs& args) {
  const bool one_run = args.data.dense_rows() && args.mask.dense_rows();
  const int runs = one_run ? 1 : args.data.height;
  const ptrdiff_t count = one_run ? ptrdiff_t{args.data.height} * args.data.width : args.data.width;
  const ptrdiff_t places = ptrdiff_t{args.output.height} * args.output.width;
  const DenseOrder order = args.output.order();
  const bool dense_output = args.output.dense_rows();
  for (int c = 0; c < args.data.channels; ++c) {
    const auto put = [out = args.output.channel(c), places, order, dense_output](uint32_t index,
                                                                                 float value) {
      if (index < places) out[dense_output ? ptrdiff_t{index} : order(index)] = value;
    };
    for (int r = 0; r < runs; ++r) {
      const float* const data = args.data.row(c, r);
      const float* const mask = args.mask.row(c, r);
      ptrdiff_t i = 0;
      for (; i + 4 <= count; i += 4) {
        const uint32x4_t indices = IndicesOf(vld1q_f32(mask + i));
        Unroll<4>([&](auto lane)
                      ZELTORA_INLINE_LAMBDA { put(vgetq_lane_u32(indices, lane), data[i + lane]); });
      }
      for (; i < count; ++i) put(vgetq_lane_u32(IndicesOf(vdupq_n_f32(mask[i])), 0), data[i]);
    }
  }
}

KivoStatus mf_Kivo_Unpooling_Task_FL(void*, const UnpoolingArgs& args) {
  mf_Kivo_Unpooling_ScatterPlanes_FL(args);
  return KivoStatus::kOk;
}

// The mask and the output are read and written as 32-bit elements, and need as many batch items and channels
// as the data: beyond that their shapes are free.
bool HoldsDataPlanes(const TensorRecord& tensor, const TensorRecord& data) {
  return HoldsPlanes(tensor, tensor.type) && ElementBytes(tensor.type) == sizeof(float) &&
         tensor.data.get() && tensor.dims.n >= data.dims.n && tensor.dims.c >= data.dims.c;
}

KivoStatus mf_Kivo_Unpooling_Forward(Node node) {
  const TensorRecord& data = node.input(0);
  const TensorRecord& mask = node.input(1);
  if (mask.dims.h != data.dims.h || mask.dims.w != data.dims.w) {
    Log(kTag, "[ERROR] The parameters between mask(h:%d w:%d) and input(h:%d, w:%d) is wrong in unpooling\n",
        mask.dims.h.get(), mask.dims.w.get(), data.dims.h.get(), data.dims.w.get());
    return KivoStatus::kBadArgument;
  }
  if (data.type != DataTypeCode::kFloat32) {
    Log(kTag, "[ERROR] Unsupported data type(%d).\n", static_cast<int>(data.type.get()));
    return KivoStatus::kBadArgument;
  }
  const bool fits = HoldsPlanes(data, data.type) && data.data.get() && HoldsDataPlanes(mask, data) &&
                    HoldsDataPlanes(node.output(), data);
  if (!fits) return Fail(kTag, "[ERROR] Bad shape in Unpooling.", KivoStatus::kBadArgument);
  mf_Kivo_Unpooling_Scatter_FL(node);
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
