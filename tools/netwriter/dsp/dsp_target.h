// Writes networks for the DSP. The DSP runs the CPU's image of a uint8 network, so this is the CPU target
// with another device code and these differences: every input and output node states its dims, outputs are
// uint8, and the image asks for no workspace, since the DSP keeps its own.
#pragma once

#include "netwriter/cpu/cpu_target.h"

namespace zeltora::nn::writer {

class DspTarget : public Target {
 public:
  DeviceCode device() const override { return DeviceCode::kDsp; }
  void MakeOperators(Graph& graph) const override;
  WorkspaceUse PlanMemory(Graph& graph, const SaveOptions& options) const override;

 private:
  CpuTarget cpu_;
};

}  // namespace zeltora::nn::writer
