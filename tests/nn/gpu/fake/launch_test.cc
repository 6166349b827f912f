// How operators that reduce along an axis, or take statistics from a caller's block, size and count their
// launches.
#include <cstring>

#include "netwriter/gpu/gpu_target.h"
#include "nn/engine/engine.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/ops/norm.h"
#include "nn/gpu/statistics_block.h"
#include "nn/gpu/tensor_memory.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;
using testing::ElementsAre;
using GpuLaunches = OnFakeGpu;

int32_t IntArgument(const FakeLaunch& launch, uint32_t index) {
  int32_t value = 0;
  std::memcpy(&value, launch.kernel->arguments.at(index).data(), sizeof(value));
  return value;
}

TEST_F(GpuLaunches, TopKRunsOnePassForEachValueWithAGroupForEachLine) {
  const Dims dims = {2, 3, 5, 40};
  for (const int32_t k : {0, 3}) {
    SCOPED_TRACE(k);
    NetWriter net;
    const Value values =
        AddLayer(LayerCode::kTopK, {{net.Input(dims)}, {}, {{}, {}}}, [&](TopKLayerParams& topk) {
          topk.axis = kAxisW;
          topk.k = k;
        });
    net.Output(values);
    net.Output(values.output(1));
    LoadedNet loaded(net, GpuTarget());
    Fake().launches.clear();
    ASSERT_EQ(mf_Kivo_Forward(loaded.handle()), KivoStatus::kOk);
    ASSERT_EQ(Fake().launches.size(), static_cast<size_t>(k));
    if (k == 0) continue;
    // Along W, H stands in the place of the axis: 32 items for each of 5 rows of 3 channels of 2 items.
    EXPECT_THAT(Fake().launches.back().global, ElementsAre(32, 5, 6));
    EXPECT_THAT(Fake().launches.back().local, ElementsAre(32, 1, 1));
    EXPECT_EQ(IntArgument(Fake().launches.back(), 5), k - 1);
  }
}

TEST_F(GpuLaunches, ArgMaxOverVolumesTakesAGroupForEachChannel) {
  NetWriter net;
  net.Output(AddLayer(LayerCode::kArgMax, {{net.Input({2, 3, 20, 7, 5})}},
                      [](ArgLayerParams& arg) { arg.axes = ArgAxes::kVolume; }));
  LoadedNet loaded(net, GpuTarget());
  Fake().launches.clear();
  ASSERT_EQ(mf_Kivo_Forward(loaded.handle()), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 1u);
  EXPECT_THAT(Fake().launches[0].global, ElementsAre(16, 3, 2));  // H * D = 100
  EXPECT_THAT(Fake().launches[0].local, ElementsAre(16, 1, 1));
}

// MadIn is never bound to the block, so it always computes its statistics.
TEST_F(GpuLaunches, StatisticsFromABlockSaveTheFirstKernelOfBoundNodesOnly) {
  const Dims dims = {1, 3, 4, 8};
  NetWriter net(NetHeaderExt::kExternalDataLevel);
  const Value x = net.Input(dims);
  const Value normalised = AddLayer(LayerCode::kInstanceNorm, {{x}});
  net.Output(AddLayer(LayerCode::kMadIn, {{normalised, x, x}}));
  LoadedNet loaded(net, GpuTarget());
  auto& norm = loaded.node(normalised).env<gpu::InstanceNormEnv>();
  ASSERT_EQ(loaded.load_status(), KivoStatus::kOk);
  const auto kernels_per_run = [&] {
    Fake().launches.clear();
    EXPECT_EQ(loaded.Run(Dense<float>(dims)), KivoStatus::kOk);
    return Fake().launches.size();
  };
  EXPECT_EQ(kernels_per_run(), 4u);

  StatisticsBlock block;
  ASSERT_EQ(mf_Kivo_SetExternalData(loaded.handle(), &block, 0), KivoStatus::kOk);
  // The first kernel writes the statistics into views of the block's buffer.
  for (const gpu::OwnedTensor* statistics : {&norm.mean, &norm.deviation}) {
    const FakeObject& view = ObjectOf(gpu::MemoryOf(*statistics)->GetMem());
    EXPECT_EQ(view.storage, ObjectOf(block.buffer.get()->GetMem()).storage);
    EXPECT_EQ(view.flags, gpu::kClMemReadWrite);
  }
  EXPECT_EQ(kernels_per_run(), 4u);
  ASSERT_EQ(mf_Kivo_SetExternalDataMode(loaded.handle(), 1), KivoStatus::kOk);
  EXPECT_EQ(kernels_per_run(), 3u);
  ASSERT_EQ(mf_Kivo_SetExternalDataMode(loaded.handle(), 0), KivoStatus::kOk);
  EXPECT_EQ(kernels_per_run(), 4u);
}

}  // namespace
}  // namespace zeltora::nn::writer
