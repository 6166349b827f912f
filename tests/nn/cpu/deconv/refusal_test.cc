// What DeConv refuses, before it writes anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/deconv/deconv_operator.h"
#include "support/nn/deconv_layers.h"

namespace zeltora::test {
namespace {

using namespace nn;

// Loads a deconvolution, spoils one of its loaded records and checks that Forward returns the
// expected status, prints the expected text and leaves the output as it was. A fault carries its
// damage as a function on the node and its parameters, and ExpectRefused applies each one to a
// freshly loaded layer, so that faults do not add up. Damage has to follow Load, because it is
// done to the loaded records. Tests that need a second input or match a longer report drive the
// network themselves.
struct Fault {
  const char* what;
  std::function<void(Node, DeconvLayerParams&)> commit;
  KivoStatus status = KivoStatus::kBadArgument;
  const char* message = "";
};

// These are written for the layer of ExpectRefused: 4 inputs, 6 outputs, 2 groups and a pad of 1
// on each side. With three groups the expected text shows the remainders, 4 % 3 = 1 and 6 % 3 = 0.
const std::vector<Fault> kGeometryFaults = {
    {"no group", [](Node, DeconvLayerParams& p) { p.group = 0; }, KivoStatus::kBadArgument, "InCh/group: 4"},
    {"three groups", [](Node, DeconvLayerParams& p) { p.group = 3; }, KivoStatus::kBadArgument,
     "InCh/group: 1, OutCh/group: 0"},
    {"no stride", [](Node, DeconvLayerParams& p) { p.stride_w = 0; }, KivoStatus::kBadArgument, "window"},
    {"negative dilation", [](Node, DeconvLayerParams& p) { p.dilation_h = -1; }, KivoStatus::kBadArgument,
     "window"},
    {"a negative pad alone",
     [](Node node, DeconvLayerParams& p) {
       // The output is resized to suit the new pads, so that the sign is all that is wrong. The
       // vertical pads go from a sum of 2 to -1, which gives 3 more rows, and the horizontal ones
       // from 2 to 0, which gives 2 more columns.
       p.pad_left = p.pad_bottom = p.pad_right = 0;
       p.pad_top = -1;
       node.output().dims.h += 3;
       node.output().dims.w += 2;
     },
     KivoStatus::kBadArgument, "Pad error"},
    {"a negative pad among positive ones",
     [](Node node, DeconvLayerParams& p) {
       // The bottom pad goes from 1 to -1, hence 2 more rows.
       p.pad_bottom = -1;
       node.output().dims.h += 2;
     },
     KivoStatus::kBadArgument, "Pad error"},
    {"more added rows than the bottom pad",
     [](Node node, DeconvLayerParams& p) {
       // The 1 + 1 = 2 added rows match the enlarged output, but exceed the bottom pad of 1.
       p.adjust_h = 1;
       p.extra_h = 1;
       node.output().dims.h += 2;
     },
     KivoStatus::kBadArgument, "Pad error"},
    {"an added column where a row is missing",
     [](Node node, DeconvLayerParams& p) {
       // The output is one column short and one row too long. The two differences cancel in a sum,
       // so each axis has to be checked by itself.
       p.adjust_w = 1;
       node.output().dims.h += 1;
     },
     KivoStatus::kBadArgument, "Pad error"},
    {"an output narrower than the layer's", [](Node node, DeconvLayerParams&) { node.output().dims.w -= 1; },
     KivoStatus::kBadArgument, "Pad error"},
    {"no output memory", [](Node node, DeconvLayerParams&) { node.output().data = nullptr; },
     KivoStatus::kCannotRun, "Out Ptr"},
    {"no input memory", [](Node node, DeconvLayerParams&) { node.input().data = nullptr; },
     KivoStatus::kCannotRun, "Error: In Ptr:"},
};

template <class T>
void ExpectRefused(const ConvWindow& window, const std::vector<Fault>& faults) {
  for (const Fault& fault : faults) {
    SCOPED_TRACE(window.name + ": " + fault.what);
    DeconvLayer<T> layer(window, {1, 4, 5, 6}, 6, 2);
    layer.options.pads = writer::Pads::Around(1);
    LoadedNet& run = layer.Load();
    const Node node = run.node(layer.y());
    // A copy, because a fault may change the size, type or address in the record itself.
    const TensorRecord output = node.output();
    fault.commit(node, node.params<DeconvLayerParams>());
    // gtest allows one capture at a time, so GetCapturedStdout must end this one before the next
    // fault starts another.
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.Forward(), fault.status);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(fault.message));
    // The record is put back first, so that the check looks at the output as it was loaded.
    node.output() = output;
    EXPECT_TRUE(run.Untouched(layer.y()));
  }
}

TEST(DeconvRefusal, BadGeometry) {
  // Two kernel windows, of stride 2 and stride 1, and one for the plain path.
  for (const ConvWindow window : {"3x3s2", "3x3s1", "5x5s3"}) {
    ExpectRefused<float>(window, kGeometryFaults);
    ExpectRefused<uint8_t>(window, kGeometryFaults);
  }
}

// Each line names the routine that prints it, and the half closes the report.
// uint8 sums in a float tensor would mean nothing, and floats would not fit a uint8 one.
TEST(DeconvRefusal, AnOutputOfTheOtherType) {
  // The type is captured by copy, because the returned function runs after this one has ended.
  const auto typed = [](DataTypeCode type) {
    return [=](Node node, DeconvLayerParams&) { node.output().type = type; };
  };
  for (const ConvWindow window : {"3x3s2", "5x5s1"}) {
    ExpectRefused<uint8_t>(window, {{"float output", typed(DataTypeCode::kFloat32), KivoStatus::kUnsupported,
                                     "Error: Unsupported data element type."}});
    ExpectRefused<float>(window, {{"uint8 output", typed(DataTypeCode::kUint8), KivoStatus::kUnsupported,
                                   "Error: Unsupported data element type."}});
  }
}

TEST(DeconvRefusal, UnknownActivation) {
  for (const ConvWindow window : {"3x3s2", "5x5s3"}) {
    SCOPED_TRACE(window.name);
    DeconvLayer<float> layer(window, {1, 2, 4, 4}, 2);
    layer.Load().params<DeconvLayerParams>(layer.y()).activation = static_cast<FusedActivation>(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.Forward(), KivoStatus::kBadArgument);
    // The refusal is reported on the way out, innermost routine first, and both windows give the
    // same three lines. Digits after @ are matched by pattern, so the exact numbers do not matter.
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::ContainsRegex("Error: Unsupported relu\\(4\\)\\.\n"
                                       "mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide@[0-9]+: "
                                       "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in deconvolution\\.\n"
                                       "[0-9a-f]+@[0-9]+: Error: mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide\\.\n"));
  }
}

// A shift of 0 is a node's default. Only the low byte of the stored word counts.
TEST(DeconvRefusal, RequantisationShiftOutOfRange) {
  for (const ConvWindow window : {"4x4s2", "2x3s1"}) {
    const auto shifted = [](uint32_t shift) {
      return [shift](Node, DeconvLayerParams& p) { p.shift = shift; };
    };
    // 256 has a low byte of 0 and is refused just like a shift of 0.
    ExpectRefused<uint8_t>(window, {{"shift 0", shifted(0), KivoStatus::kBadArgument, "shift"},
                                    {"shift 64", shifted(64), KivoStatus::kBadArgument, "shift"},
                                    {"shift 256", shifted(256), KivoStatus::kBadArgument, "shift"}});
    DeconvLayer<uint8_t> layer(window, {1, 4, 5, 6}, 6, 2);
    layer.Load();
    DeconvLayerParams& params = layer.run->params<DeconvLayerParams>(layer.y());
    // This sets bits above the low byte only. A shift of 40, 0x28, would become 0x7728 and still
    // count as 40, so the result must not change.
    params.shift = params.shift | 0x7700;
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_EQ(Difference(layer.Result(), layer.Expected()), "");
  }
}

// The plain uint8 path measures its regions; the network's writer has sized them.
TEST(DeconvRefusal, PlainRegionsTooSmall) {
  // Only the recorded sizes shrink, while the regions stay as they were loaded. The refusal thus
  // comes from comparing sizes.
  ExpectRefused<uint8_t>(
      "2x3s1",
      {{"tap table", [](Node node, DeconvLayerParams&) { node.env<DeconvEnv>().table_scratch_size = 16; },
        KivoStatus::kNoMemory, "Fail to Malloc"},
       {"sums", [](Node node, DeconvLayerParams&) { node.env<DeconvEnv>().work_scratch_size = 31; },
        KivoStatus::kNoMemory, "Fail to Malloc"}});
}

TEST(DeconvRefusal, WeightsOfTheWrongShape) {
  DeconvLayer<float> layer("3x3s2", {1, 4, 3, 5}, 6, 2);
  writer::NetWriter net;
  const writer::Value x = net.Input(layer.input.dims), weights = net.Input({12, 1, 3, 3});
  layer.options.weights_input = weights;
  const writer::Value y = Deconv(x, layer.weights.AsConstant(), layer.options);
  net.Output(y);
  LoadedNet run(net);
  // A run that succeeds first shows that the network is sound, so the refusals below come from the
  // damage.
  ASSERT_EQ(run.Run(layer.input, Dense<float>({12, 1, 3, 3})), KivoStatus::kOk);
  // As many weights, in planes of the wrong size.
  run.tensor(weights).dims = Dims{4, 1, 9, 3};
  // Both shapes hold 108 values, 12 * 3 * 3 and 4 * 9 * 3, which is why the message shows equal
  // numbers. Comparing totals alone would accept them.
  run.Poison(y);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("weight size:108 vs 108"));
  EXPECT_TRUE(run.Untouched(y));
  // Weights that never arrived.
  run.tensor(weights).dims = Dims{12, 1, 3, 3};
  // The shape is right again, so the missing memory alone is refused, and with another status. The
  // poison still stands from the first refusal.
  run.tensor(weights).data = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), KivoStatus::kCannotRun);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Error: In Ptr:"));
  EXPECT_TRUE(run.Untouched(y));
}

}  // namespace
}  // namespace zeltora::test
