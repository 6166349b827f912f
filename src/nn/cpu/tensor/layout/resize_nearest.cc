// ResizeNearestNeighbor and UpSample copy the nearest input sample. The nearest resize gathers through
// tables of source columns, computed four at a time per strip of columns; UpSample repeats each sample s x s
// times, so it makes one output row of every s and copies it to the others.
#include <algorithm>
#include <array>
#include <cmath>

#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "0e6c4a2d8b1f4379a5c3e7d09f2b6148";
constexpr int kStripColumns = 256;

// Source index i of an axis from `in` to `out` samples.
class NearestRule {
 public:
  NearestRule(NearestSampling sampling, int in, int out)
      : rounds_(sampling != NearestSampling::kFloor),
        scale_(sampling == NearestSampling::kAlignCorners
                   ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                   : static_cast<float>(in) / static_cast<float>(out)),
        last_(in - 1) {}

  int operator()(int i) const {
    const float v = scale_ * static_cast<float>(i);
    const int index = rounds_ ? SaturateCast<int32_t>(v + 0.5f) : SaturateCast<int32_t>(std::floor(v));
    return std::clamp(index, 0, last_);
  }

  // Four indices from `first` on.
  void Four(int first, int32_t* indices) const {
    const float32x4_t v =
        vmulq_f32(vdupq_n_f32(scale_), vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(first), kSteps())));
    const int32x4_t index = rounds_ ? vcvtq_s32_f32(vaddq_f32(v, vdupq_n_f32(0.5f))) : vcvtmq_s32_f32(v);
    vst1q_s32(indices, vminq_s32(vmaxq_s32(index, vdupq_n_s32(0)), vdupq_n_s32(last_)));
  }

 private:
  static int32x4_t kSteps() {
    constexpr int32_t kValues[] = {0, 1, 2, 3};
    return vld1q_s32(kValues);
  }

  bool rounds_;
  float scale_;
  int last_;
};

using Strip = std::array<int32_t, kStripColumns>;

void FillStrip(const NearestRule& rule, int begin, int count, Strip& strip) {
  int x = 0;
  for (; x + 4 <= count; x += 4) rule.Four(begin + x, strip.data() + x);
  for (; x < count; ++x) strip[x] = rule(begin + x);
}

// Rows are `columns` long: the output's width, or for uint8 its whole row pitch.
template <class T>
void ResizePlanes(const TensorView<const T>& in, const TensorView<T>& out, NearestSampling sampling,
                  int columns) {
  const NearestRule along_x(sampling, in.dims.w, out.dims.w), along_y(sampling, in.dims.h, out.dims.h);
  Strip strip;
  for (int begin = 0; begin < columns; begin += kStripColumns) {
    const int count = std::min(kStripColumns, columns - begin);
    FillStrip(along_x, begin, count, strip);
    for (int n = 0; n < out.dims.n; ++n) {
      for (int c = 0; c < out.dims.c; ++c) {
        for (int y = 0; y < out.dims.h; ++y) {
          const T* const source = in.row(n, c, along_y(y));
          T* const target = out.row(n, c, y) + begin;
          for (int x = 0; x < count; ++x) target[x] = source[strip[x]];
        }
      }
    }
  }
}

// The output's items and planes are made from the input's leading ones, so the input needs at least as many.
bool Fits(const TensorRecord& in, const TensorRecord& out) {
  return HoldsPlanes(in, out.type) && HoldsPlanes(out, in.type) && in.data.get() && out.data.get() &&
         in.dims.n >= out.dims.n && in.dims.c >= out.dims.c && !IsVolume(in) && !IsVolume(out) &&
         in.dims.d == 1 && out.dims.d == 1 && in.dims.h >= 1 && in.dims.w >= 1 && !SameData(in, out);
}

KivoStatus NearestFloats(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (out.dims.w < 2 || out.dims.h < 2 || in.dims.c != out.dims.c || !Fits(in, out)) {
    Log("mf_Kivo_ResizeNearestNeighbor_Neon_FL", "Output Image Size Err: %d %d \n", out.dims.h.get(),
        out.dims.w.get());
    LogLine(kTag, "Error: mf_Kivo_ResizeNearestNeighbor_Neon_FL.");
    LogLine(kTag, "Error: mf_Kivo_Neon_ResizeNearestNeighbor_Run_FL.");
    Log(kTag, "Error: mf_Kivo_ResizeNearestNeighbor_Float_OpEnv_Neon. %d\n", static_cast<int>(kBadArgument));
    return kBadArgument;
  }
  const auto to = ViewOf<float>(out);
  ResizePlanes(ViewOf<const float>(in), to, node.params<ResizeNearestLayerParams>().sampling, to.dims.w);
  return kOk;
}

KivoStatus NearestBytes(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (out.dims.c == 0 && in.data.get() && out.data.get()) return kOk;
  if (!Fits(in, out))
    return Fail(kTag, "[ERROR] The tensors of ResizeNearestNeighbor do not fit.", kBadArgument);
  const auto to = ViewOf<uint8_t>(out);
  ResizePlanes(ViewOf<const uint8_t>(in), to, node.params<ResizeNearestLayerParams>().sampling,
               static_cast<int>(to.pitch.row));
  return kOk;
}

// One output row from a source row: every sample `factor` times, times the multiplier for floats.
void RepeatSamples(const float* source, int width, int factor, float multiplier, float* row) {
  int x = 0;
  if (factor == 2) {
    const float32x4_t m = vdupq_n_f32(multiplier);
    for (; x + 4 <= width; x += 4) {
      const float32x4_t v = vmulq_f32(m, vld1q_f32(source + x));
      vst1q_f32(row + 2 * x, vzip1q_f32(v, v));
      vst1q_f32(row + 2 * x + 4, vzip2q_f32(v, v));
    }
  }
  for (; x < width; ++x) std::fill_n(row + factor * x, factor, multiplier * source[x]);
}

void RepeatSamples(const uint8_t* source, int width, int factor, float, uint8_t* row) {
  int x = 0;
  if (factor == 2) {
    for (; x + 16 <= width; x += 16) {
      const uint8x16_t v = vld1q_u8(source + x);
      vst1q_u8(row + 2 * x, vzip1q_u8(v, v));
      vst1q_u8(row + 2 * x + 16, vzip2q_u8(v, v));
    }
  }
  for (; x < width; ++x) std::fill_n(row + factor * x, factor, source[x]);
}

template <class T>
void UpSamplePlanes(const TensorView<const T>& in, const TensorView<T>& out, int factor, float multiplier) {
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) {
      for (int y = 0; y < in.dims.h; ++y) {
        T* const first = out.row(n, c, factor * y);
        RepeatSamples(in.row(n, c, y), in.dims.w, factor, multiplier, first);
        for (int copy = 1; copy < factor; ++copy)
          CopyRun(first, out.row(n, c, factor * y + copy), out.dims.w);
      }
    }
  }
}

template <class T>
KivoStatus UpSample(Node node, const char* road) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const UpSampleLayerParams& p = node.params<UpSampleLayerParams>();
  if (in.dims.c != out.dims.c) {
    LogLine(road, "Error: The channel number of input is not equal to the output in upsample.");
    return kBadArgument;
  }
  if (out.dims.n == 0) return kOk;
  const int factor = p.factor;
  const bool sizes =
      factor >= 1 && int64_t{in.dims.h} * factor == out.dims.h && int64_t{in.dims.w} * factor == out.dims.w;
  if (!sizes) {
    Log("mf_Kivo_UpSample_C_FL",
        "Error: In/Out Img size of upsample  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d "
        "\n",
        in.dims.w.get(), out.dims.w.get(), in.dims.h.get(), out.dims.h.get());
    return Fail(kTag, "Error: mf_Kivo_UpSample_C_FL.", kBadArgument);
  }
  if (!Fits(in, out)) return Fail(kTag, "[ERROR] The tensors of upsample do not fit.", kBadArgument);
  UpSamplePlanes(ViewOf<const T>(in), ViewOf<T>(out), factor, p.multiplier);
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_ResizeNearestNeighbor_Forward(Node node) {
  const DataTypeCode type = node.input().type;
  if (!IsFloatOrByte(type)) return UnsupportedDataType(kTag);
  if (node.output().dims.n == 0) return kOk;
  return type == DataTypeCode::kFloat32 ? NearestFloats(node) : NearestBytes(node);
}

KivoStatus mf_Kivo_UpSample_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_UpSample_FLOAT_Neon_OpEnv",
                         UpSample<float>(node, "mf_Kivo_UpSample_FLOAT_Neon_OpEnv"));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_Upsample_Quant_Neon_OpEnv",
                         UpSample<uint8_t>(node, "mf_Kivo_Upsample_Quant_Neon_OpEnv"));
    default:
      return Fail(kTag, "Error: Unsupported Data Type in Upsample.", kUnsupported);
  }
}

}  // namespace zeltora::nn
