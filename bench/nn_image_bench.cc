// The CPU's image operators on a 1080p camera frame.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/bench.h"
#include "netwriter/layers/image.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using bench::InstructionsPerUnit;
using writer::Value;

constexpr int kHeight = 1080, kWidth = 1920;

// `build` makes the layer from the network's input.
void AddImageCase(const std::string& name, double units, const std::string& unit, const Dims& input,
                  const writer::TensorFormat& format, const std::function<Value(Value)>& build,
                  bench::Target target) {
  // The outer closure is the setup and the one it returns is the timed iteration. It captures by
  // value, because the arguments of this call may be gone when the case is run.
  bench::Add({"nn_image/" + name, {units, unit}, target}, [=] {
    writer::NetWriter net;
    const Value x = net.Input(input, format);
    const Value y = build(x);
    net.Output(y);
    // Shared, so that the returned closure keeps the loaded network alive after the setup has
    // ended.
    const auto run = std::make_shared<test::LoadedNet>(net);
    test::Random random(1);
    // The input is written once, outside the timed part, and the fixed seed gives each run of the
    // program the same bytes.
    run->Write(x, test::RandomBytes(random, input));
    return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
  });
}

const bench::Registration kCases([] {
  const writer::TensorFormat nv21 = writer::Quantized(1, 0, LayoutCode::kNv21);
  const Dims frame = {1, 2, kHeight, kWidth};
  // The limit of 3.5 instructions a pixel comes to about 7.3 million for the 2,073,600 pixels of a
  // frame.
  AddImageCase(
      "NV21 to RGB, 1080p", double{kHeight} * kWidth, "pixel", frame, nv21,
      [](Value x) { return writer::YuvToRgb(LayerCode::kNv21ToRgb, {x}); }, InstructionsPerUnit(3.5));
  AddImageCase(
      "RGB to NV21, 1080p", double{kHeight} * kWidth, "pixel", {1, 3, kHeight, kWidth},
      writer::Quantized(1, 0),
      [](Value x) { return writer::RgbToYuv(LayerCode::kRgbToNv21, x, LayoutCode::kNv21); },
      InstructionsPerUnit(3.5));
  // The work is counted in pixels of the result, 82,944 of them, and not in those of the frame
  // that is read.
  AddImageCase(
      "bilinear crop, convert and resize of 1080p NV21 to 288 x 288", 288.0 * 288, "output pixel", frame,
      nv21,
      [](Value x) {
        // A square of 1080 that starts at column 420 = (1920 - 1080) / 2 is the middle of the
        // frame; going to 288 shrinks it 3.75 times.
        return writer::CropToRgbResize(LayerCode::kCropNv21ToRgbResize, {x},
                                       {{420, 0, kHeight, kHeight}, ResizeMode::kBilinear, 288, 288});
      },
      InstructionsPerUnit(45));
  AddImageCase("nearest crop, convert and resize of 1080p NV21 to 288 x 288", 288.0 * 288, "output pixel",
               frame, nv21,
               [](Value x) {
                 return writer::CropToRgbResize(LayerCode::kCropNv21ToRgbResize, {x},
                                                {{420, 0, kHeight, kHeight}, ResizeMode::kNearest, 288, 288});
               },
               {});
});

}  // namespace
}  // namespace zeltora::nn
