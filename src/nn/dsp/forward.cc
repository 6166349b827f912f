// A run is one remote call, with every descriptor and every buffer. Where the caller wants floats from a
// uint8 output, the DSP writes each batch item's bytes into the last quarter of the item's float span, and
// they are expanded here, in ascending order, so that each byte is read before a float covers it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/neon.h"
#include "nn/dsp/dsp_net.h"
#include "nn/dsp/remote.h"

namespace zeltora::nn::dsp {
namespace {

// The most places of any run method.
constexpr uint32_t kMostPlaces = 8;

// The data address and length of every tensor, or kBadArgument when a length does not fit the wire, or a
// float output has no buffer to be expanded in.
struct Places {
  DataPlace all[2 * kMostPlaces];
  KivoStatus status = KivoStatus::kOk;
};

Places PlacesOf(const DspNet& dsp) {
  Places places;
  const std::span<const DspTensorDesc> descs = dsp.working_descs();
  for (size_t tensor = 0; tensor < descs.size(); ++tensor) {
    const DspTensorDesc& desc = descs[tensor];
    const int64_t length = BufferLength(desc);
    const bool expanded = tensor >= dsp.input_count && desc.type == DataTypeCode::kFloat32;
    if (length < 0 || length > std::numeric_limits<uint32_t>::max() || (expanded && desc.data == 0)) {
      places.status = KivoStatus::kBadArgument;
      return places;
    }
    places.all[tensor] = {desc.data, static_cast<uint32_t>(length)};
  }
  return places;
}

template <int kPlaces>
KivoStatus Run(const DspNet& dsp, const Places& places) {
  RunCall<kPlaces> call{.id = dsp.remote_id, .descs = dsp.working, .count = dsp.tensor_count()};
  std::copy_n(places.all, dsp.input_count, call.inputs.begin());
  std::copy_n(places.all + dsp.input_count, dsp.output_count, call.outputs.begin());
  uint32_t status_word = 0;  // the DSP's own; not ours to read
  return static_cast<KivoStatus>(lumo_1_1_run_places<kPlaces>(call, &status_word));
}

KivoStatus RunRemotely(const DspNet& dsp) {
  const uint32_t most = std::max(dsp.input_count, dsp.output_count);
  if (most > kMostPlaces) return KivoStatus::kUnsupported;
  const Places places = PlacesOf(dsp);
  if (Failed(places.status)) return places.status;
  if (dsp.input_count == 1 && dsp.output_count == 1) return Run<1>(dsp, places);
  return most <= 4 ? Run<4>(dsp, places) : Run<8>(dsp, places);
}

// Floats need a uint8 network output; a later output is left as the DSP wrote it once one fails.
KivoStatus ExpandFloatOutputs(const DspNet& dsp) {
  for (uint32_t output = 0; output < dsp.output_count; ++output) {
    const DspTensorDesc& desc = dsp.outputs()[output];
    if (desc.type != DataTypeCode::kFloat32) continue;
    if (dsp.initial[dsp.input_count + output].type != DataTypeCode::kUint8) return KivoStatus::kUnsupported;
    auto* buffer = std::bit_cast<std::byte*>(static_cast<uintptr_t>(desc.data));
    DequantizeInPlace(buffer, desc.dims[0], mf_Kivo_DspDesc_ElemCount(desc), desc.scale, desc.zero_point);
  }
  return KivoStatus::kOk;
}

// Sixteen at a time while the floats written stay below the bytes not yet read: for element i that holds
// while 4 (i + 15) + 3 < 3E + i + 16, that is for every i up to E - 16.
void ExpandItem(std::byte* item, int64_t elements, float scale, float offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(item + 3 * elements);
  auto* floats = reinterpret_cast<uint8_t*>(item);
  const float32x4_t s = vdupq_n_f32(scale), o = vdupq_n_f32(offset);
  const int64_t vectors = elements / 16;
  for (int64_t vector = 0; vector < vectors; ++vector, bytes += 16, floats += 64) {
    const uint8x16_t q = vld1q_u8(bytes);
    const uint16x8_t low = vmovl_u8(vget_low_u8(q)), high = vmovl_high_u8(q);
    const uint32x4_t quarters[4] = {vmovl_u16(vget_low_u16(low)), vmovl_high_u16(low),
                                    vmovl_u16(vget_low_u16(high)), vmovl_high_u16(high)};
    for (int part = 0; part < 4; ++part) {
      const float32x4_t value = vsubq_f32(vmulq_f32(s, vcvtq_f32_u32(quarters[part])), o);
      vst1q_u8(floats + 16 * part, vreinterpretq_u8_f32(value));
    }
  }
  for (int64_t i = 0; i < elements % 16; ++i) {
    const float value = scale * static_cast<float>(bytes[i]) - offset;
    std::memcpy(floats + 4 * i, &value, sizeof(value));
  }
}

}  // namespace

void DequantizeInPlace(std::byte* buffer, int64_t items, int64_t elements, float scale, int32_t zero_point) {
  const float offset = scale * static_cast<float>(zero_point);
  for (int64_t item = 0; item < items; ++item)
    ExpandItem(buffer + item * 4 * elements, elements, scale, offset);
}

KivoStatus mf_Kivo_DspNet_Forward(Kivo_Net handle, const RunOptions* options) {
  if (options && options->cpu_only) return KivoStatus::kUnsupported;
  const DspNet& dsp = NetOf(handle);
  if (const KivoStatus status = RunRemotely(dsp); Failed(status)) return status;
  return ExpandFloatOutputs(dsp);
}

}  // namespace zeltora::nn::dsp
