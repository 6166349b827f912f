// What the operators of many steps launch and bind, where no real device shows it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "netwriter/gpu/gpu_target.h"
#include "netwriter/layers/elementwise.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/opencl/cl_kernel.h"
#include "nn/gpu/tensor_memory.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;
using testing::ElementsAre;
using GpuBinding = OnFakeGpu;

// Reads a bound argument as the int32 words the kernel would get. The vector holds whole words
// while the copy takes every byte, so the argument's size has to be a multiple of four. The .at()
// throws for an argument that was not set.
std::vector<int32_t> Words(const FakeLaunch& launch, uint32_t argument) {
  const std::vector<uint8_t>& bytes = launch.kernel->arguments.at(argument);
  std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// A wrong size is reported as a test failure, yet the copy stops at the smaller of the two sizes
// and the rest of the value stays zero, so the test can go on.
template <class Value>
Value ArgumentAs(const FakeLaunch& launch, uint32_t argument) {
  const std::vector<uint8_t>& bytes = launch.kernel->arguments.at(argument);
  Value value{};
  EXPECT_EQ(bytes.size(), sizeof(Value)) << "argument " << argument;
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(Value)));
  return value;
}

std::vector<gpu::LaunchSize> GlobalSizes() {
  std::vector<gpu::LaunchSize> sizes;
  for (const FakeLaunch& launch : Fake().launches) sizes.push_back(launch.global);
  return sizes;
}

// The network is gone when this returns. Its launches can still be read, because the fake keeps
// released objects, with their arguments, until ResetFake.
KivoStatus RunOnce(const NetWriter& net, const Dims& input) {
  return LoadedNet(net, GpuTarget()).Run(Dense<float>(input));
}

// Six hidden units take two texels of four, and the four gates give the 4 in y. Five steps make 1
// + 5 * 2 = 11 launches: the projection over the whole sequence, then a {2, 4, 1} and a {2, 1, 1}
// for each step in turn.
TEST_F(GpuBinding, AnLstmLaunchesTwoStepsForEachRowAfterItsProjection) {
  for (const int32_t steps : {5, 0}) {
    NetWriter net;
    const Dims in = {1, 1, steps, 3};
    constexpr int32_t kHidden = 6;
    net.Output(AddLayer(LayerCode::kLstm,
                        {{net.Input(in)},
                         {Dense<float>({.n = 4 * kHidden, .w = 3}).AsConstant(),
                          Dense<float>({.n = 4 * kHidden, .w = kHidden}).AsConstant(),
                          PerChannel(std::vector<float>(4 * kHidden))}},
                        [](LstmLayerParams& p) { p.hidden_size = kHidden; }));
    ASSERT_EQ(RunOnce(net, in), KivoStatus::kOk);
    // An empty sequence has its projection alone.
    std::vector<gpu::LaunchSize> expected = {{2, 4, std::max<size_t>(steps, 1)}};
    for (int32_t t = 0; t < steps; ++t) expected.insert(expected.end(), {{2, 4, 1}, {2, 1, 1}});
    EXPECT_EQ(GlobalSizes(), expected);
    // Without steps the last launch is the projection, and steps - 1 would be -1. With five steps,
    // argument 0 of the last launch is the step index 4.
    if (steps > 0) {
      EXPECT_THAT(Words(Fake().launches.back(), 0), ElementsAre(steps - 1));
    }
    // Launches pile up in the fake, so the second length would otherwise see those of the first.
    ResetFake();
  }
}

// Points 2 and 5 cut nine channels into pieces of 2, 3 and 4. Two launches cover the three pieces:
// the first is 2 + 3 = 5 deep, the second 9 - 5 = 4. The fourth bound word is the point, 2 and
// then 5.
TEST_F(GpuBinding, ASliceStepStartsWhereTheLastPieceEnded) {
  NetWriter net;
  const Dims in = {1, 9, 4, 4};
  const Value y = AddLayer(LayerCode::kSlice, {{net.Input(in)}, {}, std::vector<TensorFormat>(3)},
                           [](SliceLayerParams& p) {
                             p.axis = 1;
                             p.slice_count = 3;
                             p.points[0] = 2;
                             p.points[1] = 5;
                           });
  for (size_t i = 0; i < 3; ++i) net.Output(y.output(i));
  ASSERT_EQ(RunOnce(net, in), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 2u);
  EXPECT_THAT(Words(Fake().launches[0], 4), ElementsAre(0, 0, 0, 2, 0, 1, 5, 0));
  EXPECT_THAT(Words(Fake().launches[1], 4), ElementsAre(0, 0, 0, 5, 0, 1, 4, 1));
  EXPECT_EQ(GlobalSizes(), (std::vector<gpu::LaunchSize>{{1, 4, 5}, {1, 4, 4}}));
}

TEST_F(GpuBinding, AScaleWithoutSlopesBindsNoThirdConstant) {
  NetWriter net;
  const Dims in = {1, 3, 4, 4};
  net.Output(
      Scale(net.Input(in), PerChannel(std::vector<float>{1, 2, 3}), PerChannel(std::vector<float>(3))));
  ASSERT_EQ(RunOnce(net, in), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 1u);
  // The argument is set even without slopes: its two zero words are a null handle of eight bytes.
  EXPECT_THAT(Words(Fake().launches[0], 4), ElementsAre(0, 0));
  // A row of 4 and a plane of 4 * 4 = 16 appear for the input and again for the output. Words
  // matched by _ are left open.
  EXPECT_THAT(Words(Fake().launches[0], 6),
              ElementsAre(4, 16, 1, 3, 4, 16, testing::_, 1, testing::_, 1, 0, 0, 0, 0, 0, 0));
}

TEST_F(GpuBinding, AConversionFlagsItsOrders) {
  NetWriter net;
  const Dims frame = {1, 1, 6, 8};
  const Value x = net.Input(frame, {DataTypeCode::kFloat32, LayoutCode::kNv12});
  net.Output(AddLayer(LayerCode::kNv21ToRgb, {{x}, {}, {{}}},
                      [](ColorConvertLayerParams& p) { p.channel_order = ChannelOrder::kBgr; }));
  // The caller's frame of six rows has the three rows of chroma pairs of such a frame after them.
  LoadedNet run(net, GpuTarget());
  // The tensor's dims count 6 * 8 = 48 values, but the buffer needs 8 * 9 = 72. That is why the
  // input is set by hand here instead of through RunOnce, which sizes its data by the dims.
  std::vector<float> whole_frame(size_t{8} * (6 + 3));
  mf_Kivo_SetInputData(run.handle(), 0, whole_frame.data());
  mf_Kivo_SetInputDims(run.handle(), 0, std::bit_cast<std::array<int32_t, kRank>>(frame).data());
  mf_Kivo_SetInputDataType(run.handle(), 0, DataTypeCode::kFloat32);
  ASSERT_EQ(run.Run(), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 1u);
  EXPECT_THAT(Words(Fake().launches[0], 2), ElementsAre(6, 8, 64, 4, 8, 32, 0, 0));
  EXPECT_EQ(Fake().launches[0].global, (gpu::LaunchSize{2, 2, 1}));
}

TEST_F(GpuBinding, ACropTakesANegativeOffsetAsZero) {
  NetWriter net;
  const Dims in = {1, 2, 6, 9};
  // The -3 reaches the kernel as 0: the clamp happens before binding, and no bound word is
  // negative.
  net.Output(AddLayer(LayerCode::kCrop, {{net.Input(in)}}, [](CropLayerParams& p) { p = {-3, 2, 4, 5}; }));
  ASSERT_EQ(RunOnce(net, in), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 1u);
  EXPECT_THAT(Words(Fake().launches[0], 3), ElementsAre(0, 0, 2, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0));
}

// A row of 93 values is 24 texels, and an item of 4 * 4 * 4 = 64 values is 16. Both are launched
// with groups of 16 in x. In the second case the global x is 16 as well, so one group spans it,
// and five outputs make two texels in y.
TEST_F(GpuBinding, WideRowsAndWholeItemsAreSummedByWorkGroups) {
  NetWriter softmax;
  const Dims row = {1, 1, 1, 93};
  softmax.Output(
      AddLayer(LayerCode::kSoftmax, {{softmax.Input(row)}}, [](SoftmaxLayerParams& p) { p.axis = 3; }));
  ASSERT_EQ(RunOnce(softmax, row), KivoStatus::kOk);
  EXPECT_EQ(Fake().launches.at(0).local, (gpu::LaunchSize{16, 1, 1}));
  ResetFake();

  NetWriter dense;
  const Dims item = {1, 4, 4, 4};
  dense.Output(AddLayer(LayerCode::kInnerProduct,
                        {{dense.Input(item)}, {Dense<float>({.n = 5, .w = 64}).AsConstant()}},
                        [](InnerProductLayerParams& p) { p.out_c = 5; }));
  ASSERT_EQ(RunOnce(dense, item), KivoStatus::kOk);
  EXPECT_EQ(Fake().launches.at(0).local, (gpu::LaunchSize{16, 1, 1}));
  EXPECT_EQ(Fake().launches.at(0).global, (gpu::LaunchSize{16, 2, 1}));
}

// No GPU has a program for it, so only a device's own binary could run it.
TEST_F(GpuBinding, ABilateralSliceBindsImageGuideAndGridWhereABinaryIsRegistered) {
  // This has to come before the network is loaded and run, or there would be no kernel to launch.
  gpu::KernelBinaryRegistry_Add("bilateral_slice_apply_image_arm64_qc_adreno_640", "binary", {});
  NetWriter net;
  const Value grid = net.Input({1, 24, 2, 3}), guide = net.Input({1, 1, 5, 6}),
              image = net.Input({1, 3, 5, 6});
  const Value y = AddLayer(
      LayerCode::kBilateralSliceApply, {{grid, guide, image}}, [](BilateralSliceApplyLayerParams& p) {
        p.has_offset = 1;
        p.out_n = 1;
        p.grid_extents = {8, 3, 2};
        p.coefficient_count = 12;  // three output channels of three factors and an offset
      });
  net.Output(y);
  // Kept in a variable, unlike in RunOnce, since the handles below are compared with those of
  // tensors that must still exist.
  LoadedNet run(net, GpuTarget());
  ASSERT_EQ(run.Run(Dense<float>(grid.dims()), Dense<float>(guide.dims()), Dense<float>(image.dims())),
            KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 1u);
  const FakeLaunch& launch = Fake().launches[0];
  uint32_t argument = 0;
  // The kernel takes image, guide, grid and output, whereas the network's inputs, and so the
  // arguments of Run, go grid, guide, image.
  for (const Value tensor : {image, guide, grid, y}) {
    EXPECT_EQ(ArgumentAs<gpu::ClMem>(launch, argument++),
              gpu::mf_Kivo_GpuGetClMem(gpu::MemoryOf(run.tensor(tensor))));
  }
  // Rows in whole texels, planes in rows of four.
  EXPECT_THAT(Words(launch, 4), ElementsAre(8, 64, 3, 8, 64, 4, 16, 8, 64, 8, 3, 2, 4, 3 * 3 + 3, 0, 0));
  // The reciprocals of the image's width 6 and height 5, in that order.
  EXPECT_THAT((ArgumentAs<std::array<float, 2>>(launch, 5)), ElementsAre(1.0f / 6, 1.0f / 5));
  // One work item for each pixel and output channel: the width of 6 is not divided into texels
  // here.
  EXPECT_EQ(launch.global, (gpu::LaunchSize{6, 5, 3}));
}

}  // namespace
}  // namespace zeltora::nn::writer
