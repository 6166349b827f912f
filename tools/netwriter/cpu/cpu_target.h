// Writes networks for the CPU backend.
#pragma once

#include "netwriter/target.h"

namespace zeltora::nn::writer {

struct CpuOptions {
  bool plain_convolutions = false;  // the cached operator is never chosen
};

class CpuTarget : public Target {
 public:
  explicit CpuTarget(CpuOptions options = {}) : options_(options) {}

  DeviceCode device() const override { return DeviceCode::kCpu; }
  void MakeOperators(Graph& graph) const override;
  WorkspaceUse PlanMemory(Graph& graph, const SaveOptions& options) const override;

 private:
  CpuOptions options_;
};

}  // namespace zeltora::nn::writer
