/*
 * Runs pooling layers on the GPU and compares them with a plain window loop in double precision. A
 * PoolingCase both writes its layer into a net and computes the reference, so one set of fields
 * drives both sides, and Check joins them with the name of the kernel that has to run. The
 * parameterised test reads window and stride out of the kernel's own name; the other tests cover
 * windows as large as the input, an edited saved net and two refusals.
 */
#include <algorithm>
#include <limits>

#include "netwriter/layers/convolution.h"
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/pooling.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

struct PoolingCase {
  PoolingMethod method;
  PerAxis window;
  PerAxis stride = 1;
  Pads pads;
  PoolingConvention convention = PoolingConvention::kCeil;
  bool global = false;

  Value Write(NetWriter& net, const Dims& input) const {
    const Value y = AddLayer(LayerCode::kPooling, {{net.Input(input)}}, [this](PoolingLayerParams& p) {
      p = {convention, PadMode::kExplicit, {},        {},          window.h,   window.w, stride.h,
           stride.w,   pads.top,           pads.left, pads.bottom, pads.right, global,   method};
    });
    net.Output(y);
    return y;
  }

  // Pads count towards a mean unless the convention is kByPadMode; what hangs over them never does.
  double Window(const Floats& in, int n, int c, int top, int left) const {
    const Pads counted = convention == PoolingConvention::kByPadMode ? Pads{} : pads;
    // Starts below any value, so a window that meets no input stays at minus infinity instead of
    // passing for a zero.
    double largest = -std::numeric_limits<double>::infinity();
    double sum = 0;
    int count = 0;
    for (int y = top; y < top + window.h; ++y) {
      for (int x = left; x < left + window.w; ++x) {
        // Without pads, a window of 2 from row 12 of 13 covers rows 12 and 13 but counts only row
        // 12, so the mean divides by one row.
        count += y >= -counted.top && y < in.dims.h + counted.bottom && x >= -counted.left &&
                 x < in.dims.w + counted.right;
        if (y < 0 || y >= in.dims.h || x < 0 || x >= in.dims.w) continue;
        largest = std::max<double>(largest, in.at(n, c, y, x));
        sum += in.at(n, c, y, x);
      }
    }
    return method == PoolingMethod::kMax ? largest : sum / count;
  }

  // All values are negative, so that a maximum shows any zero that gets in.
  void Check(const Dims& input, const std::string& kernel) const {
    Random random;
    const Floats in = RandomFloats(random, input, -4, -1);
    NetWriter net;
    // With a pad of 1 and a stride of 2, output row 0 starts at input row -1 and row 1 at input
    // row 1. The output size comes from the written layer, not from this loop.
    const Floats expected = Generate(Write(net, input).dims(), [&](int n, int c, int, int y, int x) {
      return Window(in, n, c, y * stride.h - pads.top, x * stride.w - pads.left);
    });
    ExpectOnGpu(net, {in}, {expected}, {kernel});
  }
};

class GpuPoolingKernel : public testing::TestWithParam<std::string> {};

TEST_P(GpuPoolingKernel, AgreesWithTheDefinition) {
  const std::vector<int32_t> window = NameNumbers(GetParam(), "_k");
  const std::vector<int32_t> stride = NameNumbers(GetParam(), "_s");
  PoolingCase pooling = {
      GetParam().starts_with("pooling_ave") ? PoolingMethod::kAverage : PoolingMethod::kMax,
      {window[0], window[1]},
      {stride[0], stride[1]}};
  const Dims input = {2, 3, 13, 45};
  pooling.Check(input, GetParam());
  // With pads, a window one row high could lie wholly outside the input, where the reference has
  // no maximum and, under kByPadMode, divides by zero.
  if (window[0] == 1) return;
  pooling.pads = {1, window[1] - 1, window[0] / 2, 1};
  pooling.Check(input, GetParam());
  pooling.convention = PoolingConvention::kByPadMode;
  pooling.Check(input, GetParam());
  pooling.pads = {0, 0, 1, 1};
  pooling.Check(input, GetParam());
}

INSTANTIATE_TEST_SUITE_P(All, GpuPoolingKernel, testing::ValuesIn(KernelsStartingWith({"pooling_"})),
                         KernelAsTestName);

TEST(GpuPooling, WholeChannelsAndRows) {
  for (const Dims& input : {Dims{2, 3, 1, 1}, Dims{2, 3, 7, 7}, Dims{1, 2, 37, 41}}) {
    SCOPED_TRACE(testing::PrintToString(input));
    // Window() does not read `global`, so the window has to be set to the input's size for the
    // reference to cover the whole plane.
    PoolingCase{.method = PoolingMethod::kMax, .window = {input.h, input.w}, .global = true}.Check(
        input, "global_pooling_max");
    PoolingCase{.method = PoolingMethod::kAverage, .window = {input.h, input.w}, .global = true}.Check(
        input, "global_pooling_ave");
  }
  PoolingCase{PoolingMethod::kMax, {1, kAwkward.w}}.Check(kAwkward, "global_pooling_max_axis_w");

  // The mean over a full row, unlike the maximum above, has no kernel.
  NetWriter net;
  PoolingCase{PoolingMethod::kAverage, {1, kAwkward.w}}.Write(net, kAwkward);
  EXPECT_EQ(StatusOnGpu(net), KivoStatus::kNoBackend);
}

TEST(GpuPooling, GlobalPoolingIgnoresAPaddingStage) {
  Random random;
  const Floats in = SmallInts(random, {1, 2, 7, 7});
  NetWriter net;
  const PoolingCase pooling = {.method = PoolingMethod::kAverage, .window = 7, .global = true};
  const Value y = pooling.Write(net, in.dims);
  SavedNet saved = net.Save(GpuTarget(), Guarded());
  const Node node = SavedNode(saved, y);
  // The edit is made in the saved image, after the layer was written. The width is set after the
  // whole record is assigned, as the assignment would overwrite it; 9 differs from the input's 7,
  // so a kernel that took its size from here would give another mean than that of the 49 values.
  node.env<gpu::PoolingEnv>().padded = {{node.input()}, {0}, 1};
  node.env<gpu::PoolingEnv>().padded.tensor.dims.w = 9;

  GpuNet run(saved);
  ASSERT_EQ(run.Run(in), KivoStatus::kOk);
  const Floats expected =
      Generate(y.dims(), [&](int n, int c, int, int, int) { return pooling.Window(in, n, c, 0, 0); });
  EXPECT_EQ(Difference(run.Output<float>(), expected, 1e-6), "");
  EXPECT_EQ(run.node(y).env<gpu::PoolingEnv>().kernel.local_size[0], 8u);
}

TEST(GpuPooling, RefusesAnUnknownMethod) {
  NetWriter net;
  // The window and stride are ordinary, which leaves the method as the reason for kBadArgument.
  PoolingCase{PoolingMethod{2}, 2, 2}.Write(net, kAwkward);
  EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn::writer
