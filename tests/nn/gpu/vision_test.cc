// Colour conversion, CostVolume, Gman, PriorBox, and the layers without a kernel.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/numeric.h"
#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// The height is even, since each chroma row serves two rows of luma; 6 * 3 / 2 gives 9 rows for
// the single-plane form.
constexpr int32_t kFrameH = 6, kFrameW = 10;

// A frame as a caller passes it: `luma_rows` rows, then half as many rows of chroma pairs, rounded up.
std::vector<float> YuvFrame(Random& random, int luma_rows) {
  // For 6 luma rows this is (6 + 3) * 10 = 90 values; for 9 it is (9 + 5) * 10 = 140, of which the
  // last 50 are the chroma that nothing reads.
  return random.Ints<float>(static_cast<size_t>((luma_rows + DivCeil(luma_rows, 2)) * kFrameW), 0, 255);
}

// The input holds a frame in two planes or, in one channel, in one plane whose lower rows are the chroma
// pairs. A caller passes the latter as the luma of a taller frame, whose own chroma nothing reads.
TEST(GpuNv21ToRgb, ConvertsEitherChromaOrderIntoEitherPlaneOrder) {
  Random random;
  for (const Dims& frame_dims : {Dims{1, 2, kFrameH, kFrameW}, Dims{1, 1, kFrameH * 3 / 2, kFrameW}}) {
    std::vector<float> frame = YuvFrame(random, frame_dims.h);
    for (const LayoutCode layout : {LayoutCode::kNv21, LayoutCode::kNv12}) {
      for (const ChannelOrder order : {ChannelOrder::kRgb, ChannelOrder::kBgr}) {
        SCOPED_TRACE(testing::PrintToString(std::tuple(frame_dims, int(layout), int(order))));
        NetWriter net;
        const Value x = net.Input(frame_dims, {DataTypeCode::kFloat32, layout});
        net.Output(AddLayer(LayerCode::kNv21ToRgb, {{x}, {}, {{}}},
                            [&](ColorConvertLayerParams& p) { p.channel_order = order; }));
        const Floats expected = Generate({1, 3, kFrameH, kFrameW}, [&](int, int c, int, int y, int w) {
          // The two pixels across and two down that share a pair get the same index. For y = 3, w
          // = 5 it is (6 + 1) * 10 + 4 = 74, the first value of the pair.
          const int chroma_at = (kFrameH + y / 2) * kFrameW + w / 2 * 2;
          const bool vu = layout == LayoutCode::kNv21;
          const double luma = frame[y * kFrameW + w];
          // NV21 stores V before U and NV12 the reverse, so the flag only swaps the two offsets
          // within the pair.
          const double u = frame[chroma_at + (vu ? 1 : 0)] - 128.0;
          const double v = frame[chroma_at + (vu ? 0 : 1)] - 128.0;
          const double rgb[3] = {luma + 1.402 * v, luma - 0.34414 * u - 0.71414 * v, luma + 1.772 * u};
          // The matrix yields red, green, blue; for kBgr the index 2 - c reads it backwards, so
          // plane 0 gets blue.
          return rgb[order == ChannelOrder::kRgb ? c : 2 - c];
        });
        for (const DataTypeCode storage : kGpuStorages) {
          // The frame is passed by pointer with its dims set apart, because its length differs
          // from what the dims multiply to: the two-plane dims say 120 values while the buffer
          // holds 90.
          GpuNet run(net, storage);
          mf_Kivo_SetInputData(run.handle(), 0, frame.data());
          // bit_cast compiles only while Dims is exactly as large as kRank int32_t values, so a
          // change to Dims shows here at build time.
          mf_Kivo_SetInputDims(run.handle(), 0, std::bit_cast<std::array<int32_t, kRank>>(frame_dims).data());
          mf_Kivo_SetInputDataType(run.handle(), 0, DataTypeCode::kFloat32);
          ASSERT_EQ(run.Run(), KivoStatus::kOk);
          EXPECT_EQ(run.MainKernel(), "nv21_to_rgb");
          EXPECT_EQ(
              Difference(run.Output<float>(), expected, storage == DataTypeCode::kFloat32 ? 1e-5 : 3e-3), "");
        }
      }
    }
  }
}

// The expected chroma is that of one pixel in each two-by-two block, not an average of the four.
// Random input makes the two differ, so a kernel that averages would fail.
TEST(GpuRgbToNv21, TakesTheChromaOfEachBlockFromItsLowerRightPixel) {
  Random random;
  const Floats rgb = {{1, 3, kFrameH, kFrameW}, random.Ints<float>(3 * kFrameH * kFrameW, 0, 255)};
  for (const LayoutCode layout : {LayoutCode::kNv21, LayoutCode::kNv12}) {
    NetWriter net;
    net.Output(
        AddLayer(LayerCode::kRgbToNv21, {{net.Input(rgb.dims)}, {}, {{DataTypeCode::kFloat32, layout}}}));
    // Clamps first and then drops the fraction: 130.9 becomes 130, and -3 becomes 0.
    const auto byte = [](double value) { return std::trunc(std::clamp(value, 0.0, 255.0)); };
    const Floats expected = Generate({1, 2, kFrameH, kFrameW}, [&](int, int c, int, int y, int w) {
      // Plane 1 is as tall as the luma but chroma fills just its upper half. NaN marks the rest,
      // and the output gets the same mark before the comparison.
      if (c == 1 && y >= kFrameH / 2) return std::nan("");
      // Chroma at y = 1, w = 4 comes from row 3, column 5. Columns 4 and 5 of the chroma row share
      // that pixel, one holding U and the other V.
      const int row = c == 0 ? y : 2 * y + 1, column = c == 0 ? w : w / 2 * 2 + 1;
      const double r = rgb.at(0, 0, row, column), g = rgb.at(0, 1, row, column),
                   b = rgb.at(0, 2, row, column);
      if (c == 0) return byte(0.299 * r + 0.587 * g + 0.114 * b);
      // True for even columns of NV12 and odd columns of NV21, which are the places where U is
      // stored.
      const bool u_first = (layout == LayoutCode::kNv12) == (w % 2 == 0);
      return u_first ? byte(-0.1687 * r - 0.3313 * g + 0.5 * b + 128)
                     : byte(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
    });
    for (const DataTypeCode storage : kGpuStorages) {
      GpuNet run(net, storage);
      ASSERT_EQ(run.Run(rgb), KivoStatus::kOk);
      Floats out = run.Output<float>();
      // The rows below the chroma are the block's, whatever they hold.
      for (int y = kFrameH / 2; y < kFrameH; ++y) std::fill_n(&out.at(0, 1, y, 0), kFrameW, std::nanf(""));
      EXPECT_EQ(Difference(out, expected), "") << int(layout) << ", storage " << int(storage);
    }
  }
}

// A chroma row comes from the lower of its two rows of pixels.
TEST(GpuColorConversion, ConvertsOneFrameOfEvenHeightOnly) {
  // Each shape breaks one condition: the first has two items at an even height, the second one
  // item at the odd height 5.
  for (const Dims& rgb : {Dims{2, 3, 4, 4}, Dims{1, 3, 5, 4}}) {
    NetWriter net;
    net.Output(AddLayer(LayerCode::kRgbToNv21,
                        {{net.Input(rgb)}, {}, {{DataTypeCode::kFloat32, LayoutCode::kNv21}}}));
    EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument) << rgb;
  }
}

TEST(GpuCostVolume, MeasuresTheMeanDifferenceAtEachShift) {
  Random random;
  const Floats a = SmallInts(random, kAwkward), b = SmallInts(random, kAwkward);
  constexpr int32_t kShifts = 6;
  NetWriter net;
  net.Output(AddLayer(LayerCode::kCostVolume, {{net.Input(a.dims), net.Input(b.dims)}},
                      [](CostVolumeLayerParams& p) { p.shift_count = kShifts; }));
  const Floats expected =
      Generate({kAwkward.n, kShifts, kAwkward.h, kAwkward.w}, [&](int n, int s, int, int y, int x) {
        // The shifted pixel would lie left of the image, as with x = 2 and s = 3, so the cost
        // there is 0.
        if (x < s) return 0.0;
        double sum = 0;
        // The second image is read s columns to the left, and the sum is divided by the channel
        // count to give a mean.
        for (int c = 0; c < kAwkward.c; ++c) sum += std::abs(a.at(n, c, y, x) - b.at(n, c, y, x - s));
        return sum / kAwkward.c;
      });
  ExpectOnGpu(net, {a, b}, {expected}, {"cost_volume", 1e-6, 1e-3});
}

TEST(GpuGman, TransformsEachChannelByItsCoefficients) {
  Random random;
  const Floats x = SmallInts(random, kAwkward);
  const std::vector<float> factors = {2, -1, 0.5f, 3, 1, -2}, offsets = {1, 2, 3, 4, 5, 6};
  // per_channel is the distance between the coefficients of neighbouring channels. With 6
  // coefficients and a distance of 2, channel 1 reads index 2, factor 0.5 and offset 3; with one
  // coefficient the distance is 0 and the channels share index 0.
  const struct {
    int32_t count;
    int per_channel;
    bool one_constant = false;  // serves as both
  } kCases[] = {{3, 1}, {6, 2}, {1, 0}, {3, 1, true}};
  for (const auto& c : kCases) {
    NetWriter net;
    std::vector<Constant> constants = {PerChannel(factors)};
    // Without the second constant the factors are also the offsets, so channel 0 gives 2 * x + 2.
    if (!c.one_constant) constants.push_back(PerChannel(offsets));
    net.Output(AddLayer(LayerCode::kGman, {{net.Input(x.dims)}, constants},
                        [&](GmanLayerParams& p) { p.coefficient_count = c.count; }));
    const Floats expected = Generate(x.dims, [&](int n, int ch, int, int y, int w) {
      const int k = ch * c.per_channel;
      return x.at(n, ch, y, w) * factors[k] + (c.one_constant ? factors : offsets)[k];
    });
    // No difference is allowed at either storage type.
    ExpectOnGpu(net, {x}, {expected}, {"gman", 0, 0});
  }
}

TEST(GpuPriorBox, PlacesTheBoxesOfEachCell) {
  const struct {
    std::vector<float> max_sizes;
    bool clip;
    // 0 means the step is derived from the image and the grid: 300 / 4 = 75 across and 300 / 3 =
    // 100 down in the second case.
    float step;
    // 0 here discards the given width as well: the third case still passes 300 for it, yet the
    // results are scaled by the 320 by 240 of the image input.
    int32_t image_h;
  } kCases[] = {{{}, false, 8, 300}, {{60}, true, 0, 300}, {{60}, false, 8, 0}};
  constexpr int32_t kCellsH = 3, kCellsW = 4;
  for (const auto& c : kCases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + ", image " + std::to_string(c.image_h));
    const std::vector<float> ratios = {1.0f, 2.0f};
    // One box for the minimum size, one for the aspect ratio 2 and one more if there is a maximum
    // size. The ratio 1 adds none, as it would repeat the first box.
    const int32_t boxes = 2 + (c.max_sizes.empty() ? 0 : 1);
    NetWriter net;
    const Value cells = net.Input({1, 2, kCellsH, kCellsW});
    const Value image = net.Input({1, 3, 240, 320});
    const Value y = AddLayer(LayerCode::kPriorBox, {{cells, image}}, [&](PriorBoxLayerParams& p) {
      p.image_h = c.image_h;
      p.image_w = 300;
      p.step_h = p.step_w = c.step;
      p.variances = {{0.1f}, 1};
      p.min_sizes = {{30}, 1};
      p.max_sizes = {{c.max_sizes.empty() ? 0.0f : c.max_sizes[0]}, static_cast<int32_t>(c.max_sizes.size())};
      p.aspect_ratios = {{1.0f, 2.0f}, 2};
      p.boxes_per_cell = boxes;
      p.clip = c.clip;
    });
    net.Output(y);
    // With either given size 0, both come from the image.
    const double image_w = c.image_h == 0 ? 320 : 300, image_h = c.image_h == 0 ? 240 : c.image_h;
    const double step_x = c.step != 0 ? c.step : image_w / kCellsW,
                 step_y = c.step != 0 ? c.step : image_h / kCellsH;
    std::vector<double> values;
    for (int cy = 0; cy < kCellsH; ++cy) {
      for (int cx = 0; cx < kCellsW; ++cx) {
        // Boxes are centred on the middle of the cell. With a step of 8 the first centre is (4,
        // 4), so the left edge of the 30 wide box is (4 - 15) / 300, which stays negative when
        // clip is off.
        const double x0 = step_x * (cx + 0.5), y0 = step_y * (cy + 0.5);
        std::vector<std::pair<double, double>> halves = {{15, 15}};
        // This square has the side sqrt(30 * 60), about 42.4. It must stand between the other two,
        // since the order of the boxes within a cell is part of what is compared.
        if (!c.max_sizes.empty()) halves.emplace_back(std::sqrt(1800.0) / 2, std::sqrt(1800.0) / 2);
        // Ratio 2 keeps the area of the minimum box: about 42.4 wide and 21.2 high.
        halves.emplace_back(30 * std::sqrt(2.0) / 2, 30 / std::sqrt(2.0) / 2);
        for (const auto& [hw, hh] : halves) {
          for (const double v :
               {(x0 - hw) / image_w, (y0 - hh) / image_h, (x0 + hw) / image_w, (y0 + hh) / image_h})
            values.push_back(c.clip ? std::clamp(v, 0.0, 1.0) : v);
        }
      }
    }
    // Plane 0 holds the corners, four rows to a box, and plane 1 the variances. The single
    // variance passed in fills the whole of plane 1.
    const Floats expected =
        Generate(y.dims(), [&](int, int plane, int, int row, int) { return plane == 0 ? values[row] : 0.1; });
    // Checks the shape the writer inferred: 3 * 4 * 2 * 4 = 96 rows without a maximum size, 144
    // with it.
    ASSERT_EQ(expected.dims.h, kCellsH * kCellsW * boxes * 4);
    // The expected values depend on the dims of the two inputs and not on their contents, so no
    // data is prepared for them.
    ExpectOnGpu(net, {Floats(cells.dims()), Floats(image.dims())}, {expected}, {"priorbox", 1e-5, 2e-3});
  }
}

// The layer can be written, but asking for it on the GPU has to give kNoBackend rather than a bad
// argument.
TEST(GpuBilateralSliceApply, HasNoKernelOnAnyGpu) {
  NetWriter net;
  const Value grid = net.Input({1, 24, 4, 4}), guide = net.Input({1, 1, 8, 8}),
              image = net.Input({1, 3, 8, 8});
  net.Output(AddLayer(LayerCode::kBilateralSliceApply, {{grid, guide, image}},
                      [](BilateralSliceApplyLayerParams& p) {
                        p.has_offset = 1;
                        p.out_n = 1;
                        p.coefficient_count = 12;
                      }));
  EXPECT_EQ(StatusOnGpu(net), KivoStatus::kNoBackend);
}

TEST(GpuNoOp, LeavesItsOutputInTheInputsBlock) {
  Random random;
  const Floats x = SmallInts(random, kAwkward);
  // The layer is an identity whose operator is replaced by each of these codes in turn.
  for (const OpCode op : {OpCode::kGpuNoOp113, OpCode::kGpuNoOp116, OpCode::kGpuNoOp12E}) {
    NetWriter net;
    const Value in = net.Input(x.dims);
    net.Output(AddLayer(LayerCode::kIdentity, {{in}}).RunWith(op));
    // No kernel name is given, and the values must come through unchanged at either storage type.
    ExpectOnGpu(net, {x}, {x}, {.tolerance = 0, .half_tolerance = 0});
  }
}

}  // namespace
}  // namespace zeltora::nn::writer
