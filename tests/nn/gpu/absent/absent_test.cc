/*
 * Loads a one-layer ReLU network for the GPU twice and expects kGpuFailure both times, so a first
 * failed attempt must not change what the second reports.
 */
#include <gtest/gtest.h>

#include "netwriter/gpu/gpu_target.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

TEST(WithoutOpenCl, EveryGpuNetworkFailsToLoad) {
  NetWriter net;
  net.Output(AddLayer(LayerCode::kRelu, {{net.Input({.w = 4})}}));
  const test::LoadedNet first(net, GpuTarget());
  const test::LoadedNet second(net, GpuTarget());
  EXPECT_EQ(first.load_status(), KivoStatus::kGpuFailure);
  EXPECT_EQ(second.load_status(), KivoStatus::kGpuFailure);
}

}  // namespace
}  // namespace zeltora::nn::writer
