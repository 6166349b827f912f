// What Conv and its writer refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "nn/cpu/conv/conv_operator.h"
#include "support/nn/conv_layers.h"

namespace zeltora::test {
namespace {

using namespace nn;

// One way to spoil a loaded node, with the status and the log text that must follow. The commit
// function edits the node and its params in place, after loading, so the writer's own checks do
// not get in the way.
struct Fault {
  const char* what;
  std::function<void(Node, ConvLayerParams&)> commit;
  KivoStatus status = KivoStatus::kBadArgument;
  const char* message = "";
};

template <class T>
void ExpectRefused(const ConvWindow& window, const std::vector<Fault>& faults, bool by_channel = false) {
  // Each fault gets a freshly loaded layer, so none can hide behind another.
  for (const Fault& fault : faults) {
    SCOPED_TRACE(window.name + ": " + fault.what);
    ConvLayer<T> layer(window, {1, 4, 8, 9}, 6, 2);
    // An 8x9 window covers the 8x9 input exactly and goes without pads; the smaller ones get a
    // border, so that the faults in pads and borders meet a layer that has one.
    if (window.rows < 8) layer.options.pads = writer::Pads::Around(1);
    // One entry for each of the six output channels, which switches the layer to per-channel
    // quantisation.
    if (by_channel) layer.options.channel_weights.resize(6);
    LoadedNet& run = layer.Load();
    const Node node = run.node(layer.y());
    // Copied before the fault is committed, because many faults spoil the output record itself:
    // its pointer, type or size.
    const TensorRecord output = node.output();
    fault.commit(node, node.params<ConvLayerParams>());
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.Forward(), fault.status);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(fault.message));
    // Untouched needs the real record to find and measure the output, so it is put back before the
    // check that nothing was written.
    node.output() = output;
    EXPECT_TRUE(run.Untouched(layer.y()));
  }
}

TEST(ConvRefusal, BadNodesOnEveryPath) {
  // The layer has 4 input channels, so 2 groups fit and 3 do not. Two pads of INT32_MAX add up to
  // more than 32 bits hold, so a size computed in int would overflow. An empty batch is the one
  // entry that succeeds; it still must leave the output alone.
  const std::vector<Fault> faults = {
      {"no input", [](Node n, auto&) { n.input().data = nullptr; }, KivoStatus::kCannotRun, "Error: In Ptr:"},
      {"no output", [](Node n, auto&) { n.output().data = nullptr; }, KivoStatus::kCannotRun},
      {"halves", [](Node n, auto&) { n.input().type = DataTypeCode::kFloat16; }, KivoStatus::kUnsupported},
      {"other output type", [](Node n, auto&) { n.output().type = DataTypeCode::kInt16; },
       KivoStatus::kUnsupported},
      {"other batch", [](Node n, auto&) { n.output().dims.n = 2; }, KivoStatus::kBadArgument,
       "OpEnv_KnlSlide\n"},
      {"empty batch", [](Node n, auto&) { n.input().dims.n = n.output().dims.n = 0; }, KivoStatus::kOk},
      {"no group", [](Node, auto& p) { p.group = 0; }, KivoStatus::kBadArgument, "Group convolution error."},
      {"negative group", [](Node, auto& p) { p.group = -2; }},
      {"uneven groups", [](Node, auto& p) { p.group = 3; }},
      {"taller output", [](Node n, auto&) { n.output().dims.h += 1; }},
      {"narrower output", [](Node n, auto&) { n.output().dims.w -= 1; }},
      {"negative stride", [](Node, auto& p) { p.stride_w = -1; }},
      {"huge pad", [](Node, auto& p) { p.pad_top = p.pad_bottom = INT32_MAX; }},
      {"no constants", [](Node n, auto&) { n.record().constants.count = 0; }},
      {"short weights", [](Node n, auto&) { n.constant(0).dims.n = 1; }},
      {"short bias", [](Node n, auto&) { n.constant(1).dims.n = 1; }},
  };
  // Two windows with kernels and two that take the plain paths, a depthwise one in each pair,
  // because every path must refuse the same faults.
  for (const ConvWindow window : {"3x3s1", "DW3x3s2", "3x2s1", "DW8x9s1"}) {
    ExpectRefused<float>(window, faults);
    ExpectRefused<uint8_t>(window, faults);
  }
}

// uint8 sums in a float tensor would mean nothing, and floats would not fit a uint8 one.
TEST(ConvRefusal, AnOutputOfTheOtherType) {
  // The inner lambda captures the type by value, since it outlives the call that makes it.
  const auto typed = [](DataTypeCode type) { return [=](Node n, auto&) { n.output().type = type; }; };
  for (const ConvWindow window : {"3x3s1", "3x2s1", "DW8x9s1"}) {
    ExpectRefused<uint8_t>(window, {{"float output", typed(DataTypeCode::kFloat32), KivoStatus::kUnsupported,
                                     "Error: Unsupported Data Type."}});
    ExpectRefused<float>(window, {{"uint8 output", typed(DataTypeCode::kUint8), KivoStatus::kUnsupported,
                                   "Error: Unsupported Data Type."}});
  }
}

TEST(ConvRefusal, WindowLargerThanTheInput) {
  // Division truncates -1 / 2 to 0, so shape inference finds one row.
  const Fault fault = {"two rows", [](Node n, auto& p) {
                         // With no pads, a window of 3 on 2 rows gives (2 - 3) / 2 + 1 = 1 row.
                         // The output is set to that height, so comparing sizes finds nothing
                         // wrong and the refusal has to come from comparing the window with the
                         // input.
                         p.pad_top = p.pad_bottom = 0;
                         n.input().dims.h = 2;
                         n.output().dims.h = 1;
                       }};
  for (const ConvWindow window : {"3x3s2", "3x2s2"}) {
    ExpectRefused<float>(window, {fault});
    ExpectRefused<uint8_t>(window, {fault});
  }
}

TEST(ConvRefusal, NegativePadsOfAFittingOutput) {
  // The pads of 1 on each side become -1 and 3, which still add up to 2. The output width
  // therefore fits, and only the sign is left to object to.
  const std::vector<Fault> faults = {{"shifted", [](Node, auto& p) { p.pad_left = -1, p.pad_right = 3; }},
                                     {"cropped", [](Node n, auto& p) {
                                        // Rows lose 3, as the pads go from 1 + 1 to 0 - 1, and
                                        // columns lose 2, from 1 + 1 to 0. The output is shrunk by
                                        // the same amounts to keep its size consistent.
                                        p.pad_top = p.pad_left = p.pad_right = 0, p.pad_bottom = -1;
                                        n.output().dims.h -= 3, n.output().dims.w -= 2;
                                      }}};
  ExpectRefused<float>("1x1s1", faults);
  ExpectRefused<float>("3x2s1", faults);
  ExpectRefused<uint8_t>("3x3s1", faults);
}

// The bordered copy refuses a negative pad beside a positive one before the groups are checked.
TEST(ConvRefusal, FloatBorderComesBeforeTheGroups) {
  // Two faults at once, a group count that does not divide the 4 channels and a negative pad; the
  // log shows which is found first.
  for (const ConvWindow window : {"3x3s1", "3x2s1"}) {
    SCOPED_TRACE(window.name);
    ConvLayer<float> layer(window, {1, 4, 8, 9}, 6, 2);
    layer.options.pads = writer::Pads::Around(1);
    LoadedNet& run = layer.Load();
    const Node node = run.node(layer.y());
    node.params<ConvLayerParams>().group = 3;
    node.params<ConvLayerParams>().pad_right = -1;
    const TensorRecord output = node.output();
    // The pads beside the rows now add up to 1 - 1 = 0 instead of 2, so the output is made 2
    // narrower to keep a size mismatch from being the reason.
    node.output().dims.w -= 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(layer.Forward(), KivoStatus::kBadArgument);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, testing::HasSubstr("[ERROR] mf_Kivo_MakeBorder3D_Neon_FL\n"));
    EXPECT_THAT(log, testing::HasSubstr("[ERROR] mf_Kivo_Neon_MakeBorder_Run_FL\n"));
    // Had the groups been checked first, this line would be in the log.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("Group convolution error.")));
    node.output() = output;
    EXPECT_TRUE(run.Untouched(layer.y()));
  }
}

TEST(ConvRefusal, BadRequantisation) {
  // A layer's shift has to lie between 1 and 63; these are the nearest values outside.
  const std::vector<Fault> shifts = {{"unset", [](Node, auto& p) { p.shift = 0; }},
                                     {"too large", [](Node, auto& p) { p.shift = 64; }}};
  // Faults in the per-channel arrays. Only the last of the six shifts is spoilt, so a check of the
  // first alone would miss it. The stray record points far outside the image, and cutting the
  // constants to 4 drops the zero points.
  const std::vector<Fault> arrays = {
      {"last shift",
       [](Node n, auto&) { const_cast<int32_t*>(n.constant_data<int32_t>(kConvShiftsConstant))[5] = 0; }},
      {"stray record", [](Node n, auto&) { n.env<ConvEnv>().multipliers = {0x7FFFFFF0}; }},
      {"no zero points", [](Node n, auto&) { n.record().constants.count = 4; }}};
  for (const ConvWindow window : {"3x3s1", "3x2s1"}) {
    ExpectRefused<uint8_t>(window, shifts);
    // Per-channel quantisation is switched on here, as the arrays are not used without it.
    ExpectRefused<uint8_t>(window, arrays, true);
  }
}

TEST(ConvRefusal, PlainQuantPath) {
  // The stride keeps the output at its size.
  const auto mirror = [](ConvPadType type, int pad) {
    // Of 8 rows, a reflected border can take 7, as it leaves out the edge row, and a symmetric one
    // 8. The callers pass 8 and 9, the first pads that do not fit. With a stride of 99 the output
    // has one row whatever the pad.
    return [=](Node n, ConvLayerParams& p) {
      p.pad_type = type, p.pad_top = pad, p.stride_h = 99, n.output().dims.h = 1;
    };
  };
  // The 2x3 weights hold six values per plane just like 3x2 ones, so a check of the count alone
  // would let them through. The scratch is one byte short.
  ExpectRefused<uint8_t>("3x2s1",
                         {{"unknown border", mirror(static_cast<ConvPadType>(4), 1)},
                          {"reflects too far", mirror(ConvPadType::kReflect, 8)},
                          {"mirrors too far", mirror(ConvPadType::kSymmetric, 9)},
                          {"weights of another window",
                           [](Node n, auto&) { n.constant(0).dims.h = 2, n.constant(0).dims.w = 3; }},
                          {"small scratch", [](Node n, auto&) { n.env<ConvEnv>().scratch_size -= 1; },
                           KivoStatus::kNoMemory, "Fail to Malloc"}});
}

TEST(ConvRefusal, UnknownActivation) {
  ConvLayer<float> layer("3x3s1", {1, 2, 4, 4}, 2);
  // Set after loading, so it is the operator that meets the unknown code.
  layer.Load().params<ConvLayerParams>(layer.y()).activation = static_cast<FusedActivation>(4);
  EXPECT_EQ(layer.Forward(), KivoStatus::kBadArgument);
}

TEST(ConvRefusal, WriterRefusesBordersThatWouldBeIgnored) {
  ConvLayer<float> floats("3x2s1", {1, 2, 4, 4}, 2);
  ConvLayer<uint8_t> bytes("3x3s1", {1, 2, 4, 4}, 2);
  floats.options.pad_value = 1;
  bytes.options.pad_type = ConvPadType::kReflect;
  // A pad value without pads has no effect and is accepted. Once the left pad is 1 the value would
  // matter, and writing fails.
  EXPECT_NO_THROW(floats.Load());
  // Each layer now has a border it cannot honour: a constant other than zero for the float one,
  // reflection for the 3x3 uint8 one.
  floats.options.pads = bytes.options.pads = {.left = 1};
  EXPECT_THROW(floats.Load(), writer::WriteError);
  EXPECT_THROW(bytes.Load(), writer::WriteError);
}

}  // namespace
}  // namespace zeltora::test
