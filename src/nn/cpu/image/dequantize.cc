// uint8 to float32 by the input's quantisation: q becomes scale * q - scale * zero point, a product and a
// sum, each rounded, so that the zero point gives 0 exactly.
#include "base/neon.h"
#include "nn/cpu/image/image_geometry.h"
#include "nn/cpu/image/image_operators.h"

namespace zeltora::nn {
namespace {

constexpr int kLanes = 8;

// Four and One work out the same formula, one for the vector steps and one for the tail of a row.
// With scale 0.5 and zero point 128 the bias is -64, so q = 130 gives 65 - 64 = 1.
struct Dequantization {
  float scale;
  float bias;

  ZELTORA_ALWAYS_INLINE float32x4_t Four(uint16x4_t q) const {
    return vaddq_f32(vmulq_n_f32(vcvtq_f32_u32(vmovl_u16(q)), scale), vdupq_n_f32(bias));
  }
  float One(uint8_t q) const { return static_cast<float>(q) * scale + bias; }
};

void DequantizeRow(const uint8_t* in, float* out, int width, const Dequantization& d) {
  int x = 0;
  // Steps by eight only while eight elements remain, so nothing past the row's W is read or
  // written: W = 19 takes two vector steps and three single ones.
  for (; x + kLanes <= width; x += kLanes) {
    const uint16x8_t q = vmovl_u8(vld1_u8(in + x));
    vst1q_f32(out + x, d.Four(vget_low_u16(q)));
    vst1q_f32(out + x + 4, d.Four(vget_high_u16(q)));
  }
  for (; x < width; ++x) out[x] = d.One(in[x]);
}

}  // namespace

// Every row converts exactly its W elements, whatever its pitch.
void mf_Kivo_Dequantize_U8_Neon(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const float scale = in.scale;
  const Dequantization d = {scale, -(scale * static_cast<float>(ZeroPointOf(in)))};
  const TensorView<const uint8_t> from = ViewOf<const uint8_t>(in);
  // The output view pairs the input's dimensions with the output's own pitches, so the two tensors
  // may be padded differently.
  const TensorView<float> to = {out.data_as<float>(), in.dims, PitchesOf(out)};
  for (int n = 0; n < in.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      for (int y = 0; y < in.dims.h; ++y) DequantizeRow(from.row(n, c, y), to.row(n, c, y), in.dims.w, d);
    }
  }
}

KivoStatus mf_Kivo_Dequantize_Forward(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (in.type != DataTypeCode::kUint8 || out.type != DataTypeCode::kFloat32) return KivoStatus::kBadArgument;
  const Pitches from = PitchesOf(in), to = PitchesOf(out);
  // The conversion tests no bounds, so both tensors are measured before it runs. The last row
  // counts just its W elements: six input rows of W = 5, 8 apart, need 5 * 8 + 5 = 45 bytes, not
  // 48.
  const bool fits =
      Holds(in, in.dims.n, from.item, RowsExtent(0, int64_t{in.dims.c} * in.dims.h, from.row, in.dims.w)) &&
      Holds(out, in.dims.n, to.item,
            {0, (in.dims.c - 1) * to.plane + RowsExtent(0, in.dims.h, to.row, in.dims.w).end}, 4);
  if (in.dims.c > 0 && !fits) return KivoStatus::kBadArgument;
  mf_Kivo_Dequantize_U8_Neon(node);
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
