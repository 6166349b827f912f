// What the engine itself costs: its operators here do nothing.
#include <memory>

#include "harness/bench.h"
#include "nn/core/registry.h"
#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {
namespace {

constexpr int kMiddleNodes = 198;
// The two extra nodes are the network's input and output.
const bench::Work kNodes = {kMiddleNodes + 2, "node"};

// Its forward does no work and reports success, and it asks for no more state than a bare OpEnv,
// so the instructions counted belong to the engine.
constexpr OpDescriptor Idle(OpCode code) {
  return {.code = code, .size = sizeof(OpEnv), .forward = mf_Kivo_OpReturnZero};
}

constexpr OpDescriptor kCpuOperators[] = {Idle(OpCode::kCpuInput), Idle(OpCode::kCpuOutput),
                                          Idle(OpCode::kCpuRelu)};
constexpr OpDescriptor kGpuOperators[] = {Idle(OpCode::kGpuInput), Idle(OpCode::kGpuOutput),
                                          Idle(OpCode::kGpuRelu)};

test::Sketch Chain(DeviceCode device) {
  test::Sketch sketch = {.device = static_cast<uint32_t>(device), .middle = {}, .outputs = {kMiddleNodes}};
  // Each node reads the one before it. Number 0 is the input and middle node k has number k + 1,
  // so the last reads 197 and the output reads 198.
  for (int k = 0; k < kMiddleNodes; ++k) sketch.middle.push_back({k});
  return sketch;
}

bench::Iteration UnchangedForward(DeviceCode device) {
  auto net = std::make_shared<test::HandLaidNet>(Chain(device));
  // The first forward runs here, so the measured ones find a network that has already run and
  // whose inputs have not changed.
  bench::Require(!Failed(net->Load()) && !Failed(mf_Kivo_Forward(net->handle)), "the network runs");
  return [net] { mf_Kivo_Forward(net->handle); };
}

bench::Iteration LoadAndRelease() {
  auto net = std::make_shared<test::HandLaidNet>(Chain(DeviceCode::kCpu));
  return [net, stored = net->image] {
    // Each load starts from the image as it was first laid out, whatever the previous round did to
    // it. The assignment is inside the iteration and counts towards its cost.
    net->image = stored;
    bench::Require(!Failed(net->Load()) && !Failed(net->Release()), "the network loads");
  };
}

const bench::Registration kCases([] {
  // 100 instructions for each of 200 nodes allow 20,000 for a forward.
  bench::Add({"nn_engine/unchanged forward, CPU", kNodes, bench::InstructionsPerUnit(100)},
             [] { return UnchangedForward(DeviceCode::kCpu); });
  bench::Add({"nn_engine/unchanged forward, GPU", kNodes, bench::InstructionsPerUnit(100)},
             [] { return UnchangedForward(DeviceCode::kGpu); });
  bench::Add({"nn_engine/validate, load and release", kNodes}, LoadAndRelease);
});

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. The array is
// static because the returned span only points at it.
std::span<const EnginePart> LinkedParts() {
  static const EnginePart kParts[] = {{kCpuOperators}, test::RecordingGpu(kGpuOperators)};
  return kParts;
}

}  // namespace zeltora::nn
