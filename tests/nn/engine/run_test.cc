#include "nn/core/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>

#include "nn/core/io_nodes.h"
#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::HandLaidNet;
using ::testing::ElementsAre;

const std::string kPrepareAll = "prepare0 prepare1 prepare2 prepare3 ";
const std::string kForwardAll = "forward0 forward1 forward2 forward3";

struct RunningNet : HandLaidNet {
  explicit RunningNet(const test::Sketch& sketch) : HandLaidNet(sketch) {
    EXPECT_EQ(Load(), kOk);
    mf_Kivo_SetInputData(handle, 0, input.data());
    mf_Kivo_SetOutputData(handle, 0, output.data());
  }

  std::array<float, kElements> input = {1, 2, 3, 4, 5, 6, 7, -8};
  std::array<float, kElements> output = {};
};

TEST(HandLaidImage, ComputesItsResultAtEveryLevelAndBuild) {
  for (const int level : {-1, 0, 1, 2}) {
    for (const uint32_t build : {36, 342}) {
      RunningNet n({.level = level, .build = build});
      ASSERT_EQ(mf_Kivo_Forward(n.handle), kOk);
      EXPECT_THAT(n.output, ElementsAre(9, 18, 27, 36, 45, 54, 63, -72));  // 3 (x + 2x)
    }
  }
}

// Both backends, after a first run.
class Running : public testing::TestWithParam<uint32_t> {
 protected:
  Running() {
    recording_.Take();
    EXPECT_EQ(Forward(), "refresh0 refresh3 " + kPrepareAll + kForwardAll);
  }

  std::string Forward(KivoStatus expected = kOk) {
    EXPECT_EQ(mf_Kivo_Forward(n_.handle), expected);
    return recording_.Take();
  }

  template <class T>
  KivoStatus StoreParam(T value, DataTypeCode type, uint32_t id = HandLaidNet::kParamId) {
    return mf_Kivo_SetParam(n_.handle, id, &value, type);
  }

  test::Recording recording_;
  RunningNet n_{{.device = GetParam()}};
};

INSTANTIATE_TEST_SUITE_P(CpuAndGpu, Running, testing::Values(2, 3));

TEST_P(Running, CatchesUpOnlyWithRealChanges) {
  const Kivo_Net net = n_.handle;
  const int32_t dims[5] = {1, 2, 1, 4, 1};
  const int32_t align[4] = {1, 1, 1, 8};
  const std::pair<std::string, std::function<void()>> changes[] = {
      {"refresh0 ", [&] { mf_Kivo_SetInputData(net, 0, n_.output.data()); }},
      {"refresh0 ", [&] { mf_Kivo_SetInputDims(net, 0, dims); }},
      {"refresh0 ", [&] { mf_Kivo_SetInputAlign(net, 0, align); }},
      {"refresh0 ", [&] { mf_Kivo_SetInputDataType(net, 0, DataTypeCode::kUint8); }},
      {"refresh0 ", [&] { mf_Kivo_SetInputLayout(net, 0, LayoutCode::kNhwc); }},
      {"refresh3 ", [&] { mf_Kivo_SetOutputData(net, 0, n_.input.data()); }},
      {"refresh3 ", [&] { mf_Kivo_SetOutputAlign(net, 0, align); }},
      {"refresh3 ", [&] { mf_Kivo_SetOutputDataType(net, 0, DataTypeCode::kInt32); }},
      {"refresh3 ", [&] { mf_Kivo_SetOutputLayout(net, 0, LayoutCode::kNv12); }},
      {"", [&] { StoreParam(1.5f, DataTypeCode::kFloat32); }},
  };
  for (const auto& [refresh, change] : changes) {
    change();
    EXPECT_EQ(Forward(), refresh + kPrepareAll + kForwardAll);
    change();
    n_.Put(n_.tensors[1], 13, 99);  // shape inference would put this right
    EXPECT_EQ(Forward(), kForwardAll);
    EXPECT_EQ(n_.Get(n_.tensors[1], 13), 99u);
  }
  const auto words = [&](uint32_t node) {
    return std::array{n_.Get(node, 10), n_.Get(node, 11), n_.Get(node, 15), n_.Get(node, 18)};
  };
  EXPECT_THAT(words(n_.nodes[0]), ElementsAre(49, 4, 8, 2));
  EXPECT_THAT(words(n_.nodes[3]), ElementsAre(68, 17, 8, 2));
  EXPECT_EQ(mf_Kivo_GetOutputData(n_.net(), 0), n_.input.data());

  mf_Kivo_SetInputData(net, 1, &n_);
  EXPECT_EQ(Forward(), kForwardAll);
  mf_Kivo_SetOutputDims(net, 0, HandLaidNet::kDims);
  EXPECT_EQ(Forward(), "refresh3 " + kPrepareAll + kForwardAll);
}

TEST_P(Running, NeverRunsWhatItCouldNotPrepare) {
  recording_.Fail("prepare1", kShapeMismatch);
  mf_Kivo_SetInputLayout(n_.handle, 0, LayoutCode::kNhwc);
  EXPECT_EQ(mf_Kivo_GetOutputDims(n_.handle, 0, nullptr, 0), 4u);
  EXPECT_EQ(Forward(kShapeMismatch), "refresh0 prepare0 prepare1 prepare0 prepare1");
  recording_.StopFailing();
  EXPECT_EQ(Forward(), kPrepareAll + kForwardAll);

  n_.Put(n_.nodes[1], 0, 0x80000001);  // the bare layer has no shape rule
  StoreParam(1, DataTypeCode::kInt32);
  EXPECT_EQ(Forward(kBadArgument), "");
  EXPECT_EQ(Forward(kBadArgument), "");
}

TEST_P(Running, PassesOnTheFirstFailure) {
  recording_.Fail("forward1", KivoStatus{-1});
  EXPECT_EQ(Forward(KivoStatus{-1}), "forward0 forward1");
}

TEST_P(Running, DimsFlowFromInputToOutput) {
  const int32_t partly[5] = {1, 3, 0, 5, 5};
  mf_Kivo_SetInputDims(n_.handle, 0, partly);
  std::array<int32_t, 6> dims;
  dims.fill(-1);
  EXPECT_EQ(mf_Kivo_GetInputDims(n_.handle, 0, dims.data(), 2), 2u);
  EXPECT_THAT(dims, ElementsAre(1, 3, -1, -1, -1, -1));
  EXPECT_EQ(mf_Kivo_GetOutputDims(n_.handle, 1, dims.data(), 6), 0u);
  EXPECT_EQ(mf_Kivo_GetOutputDims(n_.handle, 0, dims.data(), 6), 4u);
  EXPECT_THAT(dims, ElementsAre(1, 3, 2, 4, 0, -1));
  const int32_t ones[5] = {1, 1, 1, 1, 1};
  mf_Kivo_SetInputDims(n_.handle, 0, ones);
  EXPECT_EQ(mf_Kivo_GetOutputDims(n_.handle, 0, nullptr, 0), 1u);
}

TEST_P(Running, TellsTheQuantisation) {
  n_.Put(n_.nodes[0], 24, std::bit_cast<uint32_t>(0.5f));
  n_.Put(n_.nodes[0], 25, 10);
  n_.Put(n_.tensors[2], 16, std::bit_cast<uint32_t>(0.25f));
  n_.Put(n_.tensors[2], 17, 20);
  for (const uint32_t index : {0, 1}) {
    EXPECT_EQ(mf_Kivo_GetInputScale(n_.handle, index), index ? 1.0f : 0.5f);
    EXPECT_EQ(mf_Kivo_GetInputZeroPoint(n_.handle, index), index ? 0u : 10u);
    EXPECT_EQ(mf_Kivo_GetOutputScale(n_.handle, index), index ? 1.0f : 0.25f);
    EXPECT_EQ(mf_Kivo_GetOutputZeroPoint(n_.handle, index), index ? 0u : 20u);
  }
}

TEST_P(Running, StoresAParameterAtTheWidthOfItsType) {
  EXPECT_EQ(StoreParam(-0.0f, DataTypeCode::kFloat32), kOk);  // equal to the stored zero
  EXPECT_EQ(Forward(), kForwardAll);
  EXPECT_EQ(StoreParam(0x11111111, DataTypeCode::kInt32), kOk);
  EXPECT_EQ(StoreParam(uint16_t{0x2222}, DataTypeCode::kUint16), kOk);
  EXPECT_EQ(StoreParam(uint8_t{0x33}, DataTypeCode::kUint8), kOk);
  EXPECT_EQ(StoreParam(0, DataTypeCode::kFloat16), kUnsupported);
  EXPECT_EQ(StoreParam(0, DataTypeCode::kInt32, HandLaidNet::kValuelessParamId), kBadArgument);
  EXPECT_EQ(StoreParam(0, DataTypeCode::kInt32, 6), kBadArgument);
  EXPECT_EQ(n_.Get(n_.param_value, 0), 0x11112233u);
  for (int again = 0; again < 2; ++again) {
    StoreParam(NAN, DataTypeCode::kFloat32);
    EXPECT_EQ(Forward(), kPrepareAll + kForwardAll);
  }
}

TEST_P(Running, TakesOptionsAndParametersOnlyWithExtensions) {
  RunOptions options{};
  EXPECT_EQ(mf_Kivo_Forward(n_.handle, &options), kOk);
  EXPECT_EQ(n_.net().ext().options.get(), &options);

  RunningNet plain({.device = GetParam(), .level = -1});
  EXPECT_EQ(mf_Kivo_Forward(plain.handle, &options), kUnsupported);
  EXPECT_EQ(mf_Kivo_SetParam(plain.handle, HandLaidNet::kParamId, &options, DataTypeCode::kInt32),
            kUnsupported);

  options.cpu_only = 1;
  EXPECT_EQ(mf_Kivo_Forward(n_.handle, &options), GetParam() == 2 ? kOk : kUnsupported);
}

TEST(ResumableRun, StopsAfterANodeAndGoesOnWithTheNext) {
  test::Recording recording;
  RunningNet n({.device = 3});
  const RunCallback stop = {[](RunProgress* progress) { progress->stop_requested = 1; }};
  RunProgress progress;
  const RunProgress stops[] = {{1, 0, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}};
  for (const RunProgress& expected : stops) {
    EXPECT_EQ(mf_Kivo_RunNodes(n.net(), nullptr, &progress, &stop), kInterrupted);
    EXPECT_EQ(progress, expected);
  }
  EXPECT_EQ(recording.Take("forward"), "forward0 forward1 forward2");

  n.net().flags().Set(NetFlags::kNeedsPrepare);  // not before the next run
  EXPECT_EQ(mf_Kivo_RunNodes(n.net(), nullptr, &progress, nullptr), kOk);
  EXPECT_EQ(progress, stops[2]);
  progress.stage = 2;
  EXPECT_EQ(mf_Kivo_RunNodes(n.net(), nullptr, &progress, nullptr), kOk);
  EXPECT_EQ(recording.Take(), "forward3");
}

TEST(ResumableRun, RepeatsAnInterruptedNodeAndStartsOverAfterAFailedOne) {
  test::Recording recording;
  RunningNet n({.device = 3});
  RunProgress progress = {.stop_requested = 7};
  recording.Fail("forward2", kInterrupted);
  EXPECT_EQ(mf_Kivo_RunNodes(n.net(), nullptr, &progress, nullptr), kInterrupted);
  EXPECT_EQ(progress, (RunProgress{1, 1, 1, 7}));
  recording.Take();
  recording.Fail("forward3", kCannotRun);
  EXPECT_EQ(mf_Kivo_RunNodes(n.net(), nullptr, &progress, nullptr), kCannotRun);
  EXPECT_EQ(recording.Take(), "forward2 forward3");
  EXPECT_EQ(progress, (RunProgress{0, 0, 0, 7}));
}

TEST(GpuTensors, AreTheNetworksOwn) {
  RunningNet n({.device = 3});
  TensorRecord* tensor = nullptr;
  mf_Kivo_GetInputTensor(n.handle, 0, &tensor);
  mf_Kivo_GetInputTensor(n.handle, 1, &tensor);
  EXPECT_EQ(n.net().RefOf(*tensor).offset, n.tensors[0]);
  mf_Kivo_GetOutputTensor(n.handle, 0, &tensor);
  EXPECT_EQ(n.net().RefOf(*tensor).offset, n.tensors[2]);
}

TEST(ExternalData, IsBoundToInstanceNormAndPreparedAgain) {
  test::Recording recording;
  RunningNet n({.device = 3, .level = 1});
  n.Put(n.nodes[1], 0, 0x800000ce);
  ASSERT_EQ(mf_Kivo_Forward(n.handle), kOk);
  recording.Take();
  EXPECT_EQ(mf_Kivo_SetExternalDataMode(n.handle, 1), kUnsupported);

  std::array<uint32_t, 19> block{};
  block[14] = 0x10;
  EXPECT_EQ(mf_Kivo_SetExternalData(n.handle, block.data(), 42), kOk);
  EXPECT_EQ(mf_Kivo_UploadExternalData(n.handle), kOk);
  EXPECT_EQ(mf_Kivo_Forward(n.handle), kOk);
  EXPECT_EQ(recording.Take(), "buffer42 external1 upload " + kPrepareAll + kForwardAll);
  EXPECT_EQ(mf_Kivo_SetExternalDataMode(n.handle, 0), kOk);
  EXPECT_EQ(block[14], 0x11u);
  EXPECT_EQ(mf_Kivo_SetExternalDataMode(n.handle, 1), kOk);
  EXPECT_EQ(block[14], 0x10u);
  EXPECT_EQ(mf_Kivo_ExportExternalData(n.handle, block.data()), kUnsupported);

  recording.Fail("buffer0", kNoMemory);
  EXPECT_EQ(mf_Kivo_SetExternalData(n.handle, block.data(), 0), kNoMemory);
  EXPECT_EQ(recording.Take(), "buffer0");

  RunningNet level0({.device = 3, .level = 0});
  EXPECT_EQ(mf_Kivo_SetExternalData(level0.handle, block.data(), 0), kUnsupported);
  EXPECT_EQ(mf_Kivo_UploadExternalData(level0.handle), kUnsupported);
}

}  // namespace
}  // namespace zeltora::nn
