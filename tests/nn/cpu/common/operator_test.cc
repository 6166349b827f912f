#include "nn/cpu/common/operator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "nn/core/cpu_memory_plan.h"
#include "nn/cpu/common/activation.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using testing::ElementsAre;

KivoStatus DoNothing(Node) { return KivoStatus::kOk; }

TEST(CpuOperator, InitialisesAndRebasesTheWordsOfItsLayout) {
  constexpr OpDescriptor kOp =
      CpuOperator<OpCode::kCpuDeconv, DoNothing,
                  EnvLayout{.size = 20, .kept = Words(2, 3), .rebased = Words(1, 3)}>();
  struct {
    CpuMemoryPlan plan = {.block_offset = 100};
    std::array<uint32_t, 6> env = {7, 7, 7, 7, 7, 7};
  } image;
  const NetImage net(&image);
  const Ref<OpEnv> env = {sizeof(CpuMemoryPlan)};
  kOp.init_op_env(net, net.at(env));
  EXPECT_THAT(image.env, ElementsAre(0x80000084, 0, 7, 7, 0, 7));
  EXPECT_EQ(kOp.rebase_scratch(net, env, {}, {}), KivoStatus::kOk);
  EXPECT_THAT(image.env, ElementsAre(0x80000084, 100, 7, 107, 0, 7));
}

TEST(CpuOperator, ScratchComesFromTheWorkspaceOnlyInNetworksThatPlanIt) {
  for (const uint32_t build : {44, 45, 282, 283}) {
    writer::NetWriter net;
    const writer::Value x = net.Input({.w = 64});
    net.Output(x);
    test::LoadedNet run(net, writer::CpuTarget(), test::Guarded(build));
    std::byte* const scratch = run.Storage(x).data();
    const auto offset = static_cast<uint32_t>(scratch - run.image().workspace() + kRegionBias);

    const TempBuffer plain = TempBuffer::Take(run.node(x), offset - 3, 256);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.as<std::byte>() == scratch, build >= 45);

    SizedScratch sized(run.node(x), offset, SizedScratch::Charge(32) + SizedScratch::Charge(10));
    const TempBuffer first = sized.Take(32);
    const TempBuffer second = sized.Take(10, SizedScratch::Charge(32));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.as<std::byte>() == scratch && second.as<std::byte>() == scratch + 48, build >= 283);
    EXPECT_EQ(static_cast<bool>(sized.Take(1)), build < 283);
  }
}

TEST(CpuOperator, FusedSlopesAreTheLastConstantIfItIsLongEnough) {
  writer::NetWriter net;
  const writer::Value x = net.Input({.c = 2});
  net.Output(x);
  x.graph().SetConstants(x.graph().ProducerOf(x.ref()),
                         {writer::PerChannel<float>({9, 9, 9}), writer::PerChannel<float>({0.5f, 2})});
  test::LoadedNet run(net);
  float data[] = {-5, -5, -5};
  EXPECT_EQ(ApplyFusedActivation(run.node(x), FusedActivation::kNone, {data, 3, 1, 1, 1, 1}),
            KivoStatus::kOk);
  EXPECT_EQ(ApplyFusedActivation(run.node(x), FusedActivation::kPrelu, {data, 3, 1, 1, 1, 1}),
            KivoStatus::kBadArgument);
  EXPECT_EQ(ApplyFusedActivation(run.node(x), FusedActivation::kPrelu, {data, 2, 1, 1, 1, 1}),
            KivoStatus::kOk);
  EXPECT_THAT(data, ElementsAre(-2.5f, -10, -5));
}

}  // namespace
}  // namespace zeltora::nn
