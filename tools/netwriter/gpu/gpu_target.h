// Writes networks for the GPU backend. That backend derives nothing at run time, so this target is its
// compiler: it chooses operators and kernels, fixes every pad, and sorts activations and scratch tensors into
// blocks.
//
// A layer for which the backend has no kernel is written all the same; the network then fails to load.
#pragma once

#include "netwriter/target.h"

namespace zeltora::nn::writer {

struct GpuOptions {
  // Of every float32 tensor and constant, and of tensors of plain bytes. The caller's buffers keep their
  // types.
  DataTypeCode storage = DataTypeCode::kFloat32;
};

// With SaveOptions::guard_bytes every block is larger than its tensors along all three axes.
class GpuTarget : public Target {
 public:
  explicit GpuTarget(GpuOptions options = {}) : options_(options) {}

  DeviceCode device() const override { return DeviceCode::kGpu; }
  void MakeOperators(Graph& graph) const override;
  WorkspaceUse PlanMemory(Graph& graph, const SaveOptions& options) const override;

 private:
  GpuOptions options_;
};

}  // namespace zeltora::nn::writer
