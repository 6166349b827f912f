/*
 * Loads a network into the inference engine and runs it on bytes, giving floats. Load learns the
 * sizes from the image's header, copies image and weights into its own buffers and hands these to
 * the engine, which needs them until Release. Run converts the inputs that are not raw into
 * temporaries, points the engine at inputs and outputs, computes, and for a quantised network
 * turns the resulting bytes back into floats. The temporaries end with their run, so each run
 * binds its data again.
 */
#include "runner/engine_network.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/numeric.h"
#include "runner/model_runner.h"
#include "runner/network_file.h"

namespace zeltora {
namespace {

using nn::DataTypeCode;
using nn::LayoutCode;

// An alignment of 1 in each dimension: ToPlanar and Dequantize walk tightly packed planes, so
// padding would shift the data.
constexpr int32_t kDense[] = {1, 1, 1, 1};

// The cast needs the engine's codes to have the same numbers as StatusCode.
StatusCode ToStatus(nn::KivoStatus status) { return static_cast<StatusCode>(status); }

float Normalized(const TensorDesc& input, size_t channel, uint8_t byte) {
  return (static_cast<float>(byte) - input.mean[channel]) / input.scale[channel];
}

// Halves round down, and what does not fit a byte wraps.
uint8_t Quantized(const TensorDesc& input, size_t channel, uint8_t byte) {
  const double value = (byte - double{input.mean[channel]}) / input.scale[channel];
  // A result of 2.5 gives ceil(2.0) = 2, and 2.6 gives ceil(2.1) = 3. Going through int64_t keeps
  // the wrap defined, because converting an out-of-range double straight to a byte is not.
  return static_cast<uint8_t>(
      SaturateCast<int64_t>(std::ceil(value / input.quantization_scale + input.zero_point - 0.5)));
}

// A channel has only 256 values, so `convert` fills a table and the pixels look theirs up.
template <class T>
bool ToPlanar(const TensorDesc& input, const uint8_t* data, InputOrder order,
              T (*convert)(const TensorDesc&, size_t, uint8_t), HeapBuffer<uint8_t>& converted) {
  if (!converted.Allocate(input.size() * sizeof(T))) return false;
  const size_t pixels = input.plane_size();
  // Pixel i of channel c is read from c + i * channels when interleaved and from c * pixels + i
  // when planar. With 3 channels of 100 pixels, channel 2 of pixel 10 is at 32 or 210; it is
  // written to 210 either way.
  const size_t pixel_step = order == InputOrder::kInterleaved ? input.channels : 1;
  const size_t channel_step = order == InputOrder::kInterleaved ? 1 : pixels;
  for (size_t c = 0; c < input.channels; ++c) {
    std::array<T, 256> table;
    for (size_t byte = 0; byte < table.size(); ++byte)
      table[byte] = convert(input, c, static_cast<uint8_t>(byte));
    const uint8_t* from = data + c * channel_step;
    T* to = reinterpret_cast<T*>(converted.data()) + c * pixels;
    for (size_t i = 0; i < pixels; ++i) to[i] = table[from[i * pixel_step]];
  }
  return true;
}

void Dequantize(const TensorDesc& output, std::span<const uint8_t> bytes, float* values) {
  // With zero point 128 and scale 0.5, byte 130 becomes 1.0. An empty span, as a float network
  // has, leaves the values alone.
  for (const uint8_t byte : bytes)
    *values++ = static_cast<float>((byte - output.zero_point) * output.quantization_scale);
}

}  // namespace

EngineNetwork::EngineNetwork(NetworkEntry entry, HostHeap heap)
    : NetworkBase(std::move(entry.inputs), std::move(entry.outputs)),
      graph_source_(entry.graph),
      weights_source_(entry.weights),
      quantized_(entry.quantized),
      heap_(heap) {}

StatusCode EngineNetwork::Load() {
  const uint32_t header_size = nn::mf_Kivo_GetNetHeaderSize();
  if (!graph_source_.data || !weights_source_.data || header_size == 0) return kInvalidArgument;

  HostBuffer<uint8_t> header;
  // The header tells how much to copy, so it is fetched first, and freed before the whole image is
  // read from its start.
  if (const StatusCode status = Fetch(graph_source_, header_size, header); status != kOk) return status;
  const uint32_t graph_size = nn::mf_Kivo_QueryNet(header.data(), nn::QueryKey::kImageSize);
  const uint32_t weights_size = nn::mf_Kivo_QueryNet(header.data(), nn::QueryKey::kParamBlobSize);
  const uint32_t workspace_size = nn::mf_Kivo_QueryNet(header.data(), nn::QueryKey::kWorkspaceSize);
  header.Reset();

  if (const StatusCode status = Fetch(graph_source_, graph_size, graph_); status != kOk) return status;
  if (const StatusCode status = Fetch(weights_source_, weights_size, weights_); status != kOk) return status;
  if (workspace_size > 0 && !workspace_.Allocate(workspace_size, heap_)) return kOutOfMemory;

  const nn::KivoStatus status = nn::mf_Kivo_LoadNet(&handle_, graph_.data(), graph_size, weights_.data(),
                                                    weights_size, workspace_.data(), workspace_size);
  // A failed load can still leave a handle for Release, so Run goes by this flag and not by the
  // handle.
  loaded_ = !nn::Failed(status);
  return ToStatus(status);
}

StatusCode EngineNetwork::Run(const uint8_t* const* input_data, float* const* output_data, InputOrder order,
                              const int32_t* dims) {
  if (!input_data || !output_data) return kInvalidArgument;
  if (!loaded_) return kModelNotInitialised;

  // The engine gets bare pointers, so the temporaries have to outlive the forward pass.
  std::vector<Temporary> converted_inputs(inputs().size());
  for (uint32_t k = 0; k < inputs().size(); ++k) {
    if (const StatusCode status = BindInput(k, input_data[k], order, converted_inputs[k]); status != kOk)
      return status;
    if (dims) nn::mf_Kivo_SetInputDims(handle_, k, dims + k * nn::kRank);
  }
  std::vector<Temporary> quantized_outputs(outputs().size());
  for (uint32_t k = 0; k < outputs().size(); ++k) {
    if (const StatusCode status = BindOutput(k, output_data[k], quantized_outputs[k]); status != kOk)
      return status;
  }

  const nn::KivoStatus status = nn::mf_Kivo_Forward(handle_);
  // This is done after a failed pass too. The byte buffers were zeroed when bound, so it reads no
  // indeterminate values.
  for (size_t k = 0; k < outputs().size(); ++k)
    Dequantize(outputs()[k], quantized_outputs[k].span(), output_data[k]);
  return ToStatus(status);
}

StatusCode EngineNetwork::Release() {
  // The engine lets go first, because its handle still refers to the three buffers that are freed
  // next.
  const nn::KivoStatus status = nn::mf_Kivo_ReleaseNet(std::exchange(handle_, nullptr));
  graph_.Reset();
  weights_.Reset();
  workspace_.Reset();
  loaded_ = false;
  return ToStatus(status);
}

// Copies the first `size` bytes of a source.
StatusCode EngineNetwork::Fetch(const BlobSource& source, size_t size, HostBuffer<uint8_t>& copy) const {
  if (!source.from_file) {
    if (size == 0 || size > source.size) return ToStatus(nn::KivoStatus::kNoMemory);
    if (!copy.Allocate(size, heap_)) return kOutOfMemory;
    std::memcpy(copy.data(), source.data, size);
    return kOk;
  }
  char path[256];
  const int length = std::snprintf(path, sizeof(path), "data/%s", static_cast<const char*>(source.data));
  // snprintf returns the length it needed, so a path that was cut off is refused; "data/" leaves
  // 250 characters for the name. A negative error result becomes huge in the cast and is refused
  // too.
  if (static_cast<size_t>(length) >= sizeof(path)) return kFileCannotOpen;
  size_t bytes_read = 0;
  const StatusCode status = ModelRunner_ReadFile(heap_, path, copy, &size, &bytes_read);
  return status == kOk && bytes_read < size ? kFileTooShort : status;
}

StatusCode EngineNetwork::BindInput(uint32_t index, const uint8_t* data, InputOrder order,
                                    Temporary& converted) const {
  const TensorDesc& input = inputs()[index];
  if (!input.is_raw) {
    if (order != InputOrder::kInterleaved && order != InputOrder::kPlanar) return kInvalidArgument;
    if (!(quantized_ ? ToPlanar(input, data, order, Quantized, converted)
                     : ToPlanar(input, data, order, Normalized, converted)))
      return kOutOfMemory;
  }
  nn::mf_Kivo_SetInputAlign(handle_, index, kDense);
  // A raw input is the caller's own buffer, bound as interleaved bytes whatever `order` says; the
  // cast is there for the engine's non-const parameter.
  nn::mf_Kivo_SetInputData(handle_, index, input.is_raw ? const_cast<uint8_t*>(data) : converted.data());
  nn::mf_Kivo_SetInputDataType(handle_, index,
                               input.is_raw || quantized_ ? DataTypeCode::kUint8 : DataTypeCode::kFloat32);
  nn::mf_Kivo_SetInputLayout(handle_, index, input.is_raw ? LayoutCode::kNhwc : LayoutCode::kNchw);
  return kOk;
}

// Floats go straight into the caller's buffer, and `quantized` stays empty.
StatusCode EngineNetwork::BindOutput(uint32_t index, float* data, Temporary& quantized) const {
  if (quantized_ && !quantized.AllocateZeroed(outputs()[index].size())) return kOutOfMemory;
  nn::mf_Kivo_SetOutputAlign(handle_, index, kDense);
  nn::mf_Kivo_SetOutputData(handle_, index, quantized_ ? static_cast<void*>(quantized.data()) : data);
  nn::mf_Kivo_SetOutputDataType(handle_, index, quantized_ ? DataTypeCode::kUint8 : DataTypeCode::kFloat32);
  nn::mf_Kivo_SetOutputLayout(handle_, index, LayoutCode::kNchw);
  return kOk;
}

}  // namespace zeltora
