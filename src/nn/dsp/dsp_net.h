// The handle of a network that runs on the DSP. It stands in for the image, so the core finds the entry
// table where it finds it in an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/backend.h"
#include "nn/dsp/descriptors.h"

namespace zeltora::nn::dsp {

struct DspNet {
  uint8_t reserved[8];
  const BackendApiTable* api;
  uint64_t remote_id;
  uint32_t input_count;
  uint32_t output_count;
  // One block of two arrays, inputs then outputs in each. The working one is what the setters change and
  // what goes to the DSP; the initial one keeps what the image said.
  DspTensorDesc* working;
  DspTensorDesc* initial;
  uint64_t external_data;  // the buffer registered with the DSP, and its bytes
  uint32_t external_length;

  uint32_t tensor_count() const { return input_count + output_count; }
  std::span<DspTensorDesc> working_descs() const { return {working, tensor_count()}; }
  std::span<DspTensorDesc> outputs() const { return {working + input_count, output_count}; }
};

static_assert(offsetof(DspNet, api) == offsetof(NetHeader, api));

inline DspNet& NetOf(Kivo_Net handle) { return *static_cast<DspNet*>(handle); }

// Runs the network once with the working descriptors; floats for a uint8 output are expanded here.
KivoStatus mf_Kivo_DspNet_Forward(Kivo_Net handle, const RunOptions* options);

// Reads the registered buffer back from the DSP and converts it into a GPU network's external data.
KivoStatus mf_Kivo_DspNet_ExportExternalData(Kivo_Net handle, void* target, uint32_t value);

// Expands the bytes that the DSP left at the end of each batch item into floats, in place.
void DequantizeInPlace(std::byte* buffer, int64_t items, int64_t elements, float scale, int32_t zero_point);

}  // namespace zeltora::nn::dsp
