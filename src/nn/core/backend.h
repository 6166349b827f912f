// What a device supplies: the table behind every public call, and the graph manager behind creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/records.h"

namespace zeltora::nn {

class NetImage;

// A loaded network: the image itself, or any object that holds its BackendApiTable where the image does.
using Kivo_Net = void*;

struct RunOptions {
  uint32_t reserved[6];
  uint32_t cpu_only;  // the GPU and the DSP refuse a run with this set
};

static_assert(sizeof(RunOptions) == 28);

// What a backend offers for its inputs, and again for its outputs. An index out of range is ignored.
struct IoApi {
  void (*set_data)(Kivo_Net, uint32_t index, void* data) = nullptr;
  void (*get_tensor)(Kivo_Net, uint32_t index, TensorRecord** tensor) = nullptr;
  void (*set_dims)(Kivo_Net, uint32_t index, const int32_t* dims) = nullptr;
  void (*set_align)(Kivo_Net, uint32_t index, const int32_t* align) = nullptr;
  void (*set_data_type)(Kivo_Net, uint32_t index, DataTypeCode) = nullptr;
  void (*set_layout)(Kivo_Net, uint32_t index, LayoutCode) = nullptr;
  float (*get_scale)(Kivo_Net, uint32_t index) = nullptr;
  uint32_t (*get_zero_point)(Kivo_Net, uint32_t index) = nullptr;
};

// Any slot but the two that create may be empty. nn/engine/engine.h describes the calls.
struct BackendApiTable {
  using GetDims = uint32_t (*)(Kivo_Net, uint32_t index, int32_t* dims, uint32_t capacity);

  // `*handle` is the image on entry. `workspace_size` is what the image needs.
  KivoStatus (*create)(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                       size_t params_size, void* workspace, size_t workspace_size, uint32_t option) = nullptr;
  KivoStatus (*forward)(Kivo_Net, const RunOptions*) = nullptr;
  KivoStatus (*release)(Kivo_Net) = nullptr;
  IoApi input;
  IoApi output;
  KivoStatus (*reserved19)(Kivo_Net, uint32_t value) = nullptr;
  KivoStatus (*create_own_memory)(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                                  size_t params_size, uint32_t option) = nullptr;
  GetDims get_input_dims = nullptr;
  GetDims get_output_dims = nullptr;
  uint32_t (*query)(const NetHeader&, QueryKey) = nullptr;
  KivoStatus (*set_param)(Kivo_Net, uint32_t id, const void* value, DataTypeCode) = nullptr;
  KivoStatus (*set_external_data)(Kivo_Net, void* block, uint32_t value) = nullptr;
  KivoStatus (*export_external_data)(Kivo_Net, void* target, uint32_t value) = nullptr;
  KivoStatus (*upload_external_data)(Kivo_Net) = nullptr;
  KivoStatus (*set_external_data_mode)(Kivo_Net, uint32_t flag) = nullptr;
  KivoStatus (*set_partial_run)(Kivo_Net, const uint32_t* inputs, uint32_t input_count,
                                const uint32_t* outputs, uint32_t output_count) = nullptr;
};

static_assert(sizeof(BackendApiTable) == 30 * sizeof(void*));

// Any slot but `create` may be empty. `destroy` and `detach_constant` also follow a failed creation, and
// so a failed `init`.
struct GraphManagerTable {
  const GraphManager* (*create)() = nullptr;
  KivoStatus (*init)(const GraphManager&) = nullptr;
  void (*destroy)(const GraphManager&) = nullptr;
  KivoStatus (*attach_constant)(const GraphManager&, NetImage, Ref<TensorRecord>) = nullptr;
  void (*detach_constant)(const GraphManager&, NetImage, Ref<TensorRecord>) = nullptr;
  KivoStatus (*create_memory_plan)(const GraphManager&, NetImage, Ref<MemoryPlan>* plan) = nullptr;
  KivoStatus (*generate_op_env)(const GraphManager&, NetImage, Ref<NodeRecord>) = nullptr;
  KivoStatus (*create_external_buffer)(const GraphManager&, NetImage, uint32_t value) = nullptr;
  KivoStatus (*upload_external_data)(const GraphManager&, NetImage) = nullptr;
};

// One for each backend, shared by its networks on any thread: a constant that is never written.
struct GraphManager {
  const GraphManagerTable* table;
  DeviceCode device;
};

}  // namespace zeltora::nn
