/*
 * Covers the steps that turn a written graph into one that can run: aligning tensors, choosing
 * operators, creating their environments, placing memory and recording run parameters. Graphs are
 * made with the writer and then passed to the building functions directly. Several tests count the
 * free bytes of the image before and after, to show that a failed or finished step gives back what
 * it took.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "netwriter/layers/convolution.h"
#include "nn/core/cpu_backend.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/lists.h"
#include "nn/core/net_building.h"
#include "nn/core/object_heap.h"
#include "nn/core/registry.h"
#include "nn/core/run_params.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using enum DataTypeCode;
using enum KivoStatus;
using writer::ConvOptions;
using writer::NetWriter;
using writer::TensorFormat;
using writer::Value;

const GraphManager& Manager() { return *mf_Kivo_CpuGraphMgr_Create(); }

TEST(CpuFactory, ChoosesAndAlignsByLayerDataTypeAndRank) {
  constexpr TensorFormat kByteVolume = {kUint8, LayoutCode::kNcdhw};
  // Each row gives one layer and the result expected of it. No value in op means that no operator
  // serves the layer, though its tensors are aligned all the same. Axes not named in align keep
  // their default.
  const struct {
    LayerCode code;
    TensorFormat input, output;
    std::optional<OpCode> op;
    Dims align;
  } cases[] = {
      {LayerCode::kRelu, {}, {}, OpCode::kCpuRelu, {.c = 4}},
      {LayerCode::kRelu, {kUint8}, {kUint8}, OpCode::kCpuRelu, {.w = 8}},
      {LayerCode::kCrop, {kUint16}, {kUint16}, OpCode::kCpuCrop, {.w = 4}},
      {LayerCode::kDequantize, {kUint8}, {}, OpCode::kCpuDequantize, {.c = 4}},
      {LayerCode::kScale, {kInt32}, {kInt32}, OpCode::kCpuScale, {.c = 4}},
      {LayerCode::kScale, {kUint8}, {kUint8}, std::nullopt, {.w = 8}},
      {LayerCode::kRelu6, {kUint16}, {kUint16}, std::nullopt, {.w = 4}},
      {LayerCode::kUnnamed103, {}, {}, std::nullopt, {.c = 4}},
      {LayerCode::kFixPoint, {}, {kInt32}, OpCode::kCpuFixPoint, {}},
      {LayerCode::kPassThrough, {kUint8}, {kUint8}, OpCode::kCpuPassThrough, {}},
      {LayerCode::kEltwise, writer::kFloatVolume, writer::kFloatVolume, OpCode::kCpuEltwise3d, {.d = 4}},
      {LayerCode::kTranspose, kByteVolume, kByteVolume, OpCode::kCpuTranspose3d, {.d = 8}},
      {LayerCode::kReshape, writer::kFloatVolume, {}, OpCode::kCpuReshape3d, {.c = 4}},
      {LayerCode::kReshape, writer::kFloatVolume, {kUint16}, std::nullopt, {.w = 4}},
      {LayerCode::kRelu, writer::kFloatVolume, writer::kFloatVolume, std::nullopt, {.d = 4}},
  };
  // Alignment follows the output's format, not the input's: Dequantize reads bytes but aligns
  // channels to 4 as float layers do, and Reshape from a float volume to 16-bit aligns the width
  // to 4.
  for (const auto& [code, input, output, op, align] : cases) {
    SCOPED_TRACE(static_cast<int>(code));
    NetWriter net;
    // Two outputs of the same format show that alignment is not limited to the first.
    const Node node = writer::AddLayer(code, {{net.Input({}, input)}, {}, {output, output}, Dims{}}).node();
    AlignCpuTensors(node);
    EXPECT_EQ(ChooseCpuOperator(node), op);
    EXPECT_EQ(node.output(0).align.get(), align);
    EXPECT_EQ(node.output(1).align.get(), align);
  }
}

TEST(CpuFactory, GivesTheCachedConvolutionOnlyTheLayersThatItServes) {
  // Rows marked cached are served by the cached operator, the others fall back to the general one.
  // Most of the latter differ from a served row in one property: a 1x1 kernel is served at stride
  // 1 but not at 2, and 4 groups with 4 outputs are served but not with 8.
  const struct {
    bool cached;
    int in_channels;
    Dims weights;
    ConvOptions options;
    DataTypeCode type = kFloat32;
    // Edits the finished parameters in place, after the writer has built the node and before the
    // operator is chosen.
    std::function<void(ConvLayerParams&)> change = [](ConvLayerParams&) {};
  } cases[] = {
      {true, 4, {8, 4, 3, 3}, {}},
      {true, 4, {8, 4, 3, 3}, {.stride = 2, .activation = FusedActivation::kPrelu}},
      {true, 4, {4, 1, 3, 3}, {.stride = 2, .group = 4}},
      {true, 4, {8, 4, 1, 1}, {}},
      {true, 1, {1, 1, 3, 3}, {}},
      {true, 4, {8, 4, 3, 3}, {}, kUint8},
      {false, 1, {1, 1, 1, 1}, {}},
      {false, 4, {8, 4, 1, 1}, {.stride = 2}},
      {false, 4, {8, 4, 3, 3}, {.stride = {1, 2}}},
      {false, 4, {8, 4, 3, 3}, {.dilation = {1, 2}}},
      {false, 4, {8, 1, 3, 3}, {.group = 4}},
      {false, 4, {8, 4, 5, 5}, {}},
      {false, 4, {8, 4, 3, 3}, {.pad_type = ConvPadType::kReflect}},
      {false, 4, {8, 4, 3, 3}, {.pad_value = 1}},
      {false, 4, {8, 4, 3, 3}, {.activation = FusedActivation{4}}},
      {false, 4, {8, 4, 3, 3}, {}, kUint16},
      {false, 4, {8, 4, 3, 3}, {}, kFloat32, [](ConvLayerParams& conv) { conv.block_split = 2; }},
      {false, 4, {8, 4, 3, 3}, {}, kUint8, [](ConvLayerParams& conv) { conv.per_channel = 1; }},
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value x = net.Input({1, c.in_channels, 9, 9}, {c.type, LayoutCode::kNchw, {1, 128}});
    const Node node = Conv(x, test::Dense<float>(c.weights).AsConstant(), c.options).node();
    c.change(node.params<ConvLayerParams>());
    // The pointer difference prints the index of the failing row.
    EXPECT_EQ(ChooseCpuOperator(node), c.cached ? OpCode::kCpuConvCachedOpt : OpCode::kCpuConv) << &c - cases;
  }
}

TEST(CpuFactory, GeneratesOpEnvsUpToTheFirstNodeWithoutAnOperator) {
  NetWriter net;
  const Value x = net.Input({}, {kUint8});
  const Value y = writer::AddLayer(LayerCode::kSoftPlus, {{x}});
  const NetImage image = x.graph().image();
  // The call below receives only the image, so the manager has to be in the header first.
  image.header().graph_manager = &Manager();
  testing::internal::CaptureStdout();
  // Nodes are handled in order: the input gets its environment, then SoftPlus finds no operator
  // and ends the run. What was done before the failure remains.
  EXPECT_EQ(mf_Kivo_GenerateOpEnvs(image), kNoMemory);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generate OpEnv for Op Type : 49 failed!\n");
  EXPECT_EQ(x.node().env().code.word, 0x8000006b);
  EXPECT_EQ(x.node().output().row_align(), 8);
  EXPECT_FALSE(y.node().record().op_env);
  // A node that already has an environment is refused, as is a null reference.
  EXPECT_EQ(mf_Kivo_CpuGraphMgr_GenerateOpEnv(Manager(), image, x.node().ref()), kBadArgument);
  EXPECT_EQ(mf_Kivo_CpuGraphMgr_GenerateOpEnv(Manager(), image, {}), kBadArgument);
}

// Adds 8 for each range because its entry in the table at the image's end takes 8 bytes that
// merging would return. The sum thus ignores fragmentation: one range of 100 counts 108, and so do
// ranges of 40 and 52.
uint32_t FreeBytes(NetImage net) {
  const uint32_t count = net.header().free_range_count;
  uint32_t total = 0;
  for (const FreeRange& range : net.at(Ref<FreeRange>{net.header().image_size - count * 8}, count))
    total += range.size + 8;
  return total;
}

TEST(CpuPlanBuilding, PlacesInMultiplesOf16AndKeepsOnlyTheOffsets) {
  writer::Graph graph(0);
  const NetImage net = graph.image();
  const uint32_t free_bytes = FreeBytes(net);
  Ref<MemoryPlan> ref;
  ASSERT_EQ(mf_Kivo_CpuGraphMgr_CreateMemoryPlan(Manager(), net, &ref), kOk);
  CpuMemoryPlan& plan = net.at(ref.as<CpuMemoryPlan>());
  // Reserves the space and records its offset in the plan's placement list, in the order of the
  // calls. Finalising turns that list into the plan's offsets.
  const auto place = [&](uint32_t bytes) {
    const Ref<Placement> placement = graph.Allocate<Placement>();
    net.at(placement).offset = mf_Kivo_CpuMemPlan_Place(net, ref, bytes);
    AppendValue(net, net.at(plan.placements), placement.offset);
  };
  // Sizes round up to 16 and offsets start at 8: 17 bytes take 8 to 40, and 1 byte takes 40 to 56.
  // Once the first is released, the 32 bytes fit there again and the 5 bytes go to 56.
  place(17);
  place(1);
  // Releasing takes the size as requested, 17, and frees the whole 32.
  ASSERT_EQ(mf_Kivo_CpuMemPlan_Unplace(net, ref, 8, 17), kOk);
  place(32);
  place(5);
  // Offset 0 means failure, which is why no placement starts there. Rounding this size up would
  // wrap around.
  EXPECT_EQ(mf_Kivo_CpuMemPlan_Place(net, ref, UINT32_MAX), 0);

  ASSERT_EQ(mf_Kivo_CpuMemPlan_Finalize(net, ref), kOk);
  // The released placement keeps its entry, so there are four offsets although two are equal.
  EXPECT_THAT(net.items<Field<uint32_t>>(plan.offsets), testing::ElementsAre(8, 40, 8, 56));
  // The last placement ends at 56 + 16 = 72, and the 8 bytes before the first offset are not
  // counted.
  EXPECT_EQ(plan.block_size, 64);
  EXPECT_EQ(plan.heap_or_reservation, 0);
  // The offsets take 4 * 4 = 16 bytes and another 32 stay in use; the placement records and the
  // plan's heap have been given back.
  EXPECT_EQ(FreeBytes(net), free_bytes - 32 - 16);

  // Once the placements are gone, finalising again changes nothing.
  ASSERT_EQ(mf_Kivo_CpuMemPlan_Finalize(net, ref), kOk);
  EXPECT_THAT(net.items<Field<uint32_t>>(plan.offsets), testing::ElementsAre(8, 40, 8, 56));
  EXPECT_EQ(plan.block_size, 64);
  EXPECT_EQ(FreeBytes(net), free_bytes - 32 - 16);
}

TEST(CpuPlanBuilding, AnEmptyPlanHasNoBlockAndAFullImageNoPlan) {
  // The first two sizes are too small for a plan and must fail without keeping a byte. The third
  // is enough.
  for (const size_t spare : {16, 48, 256}) {
    writer::Graph graph(0);
    graph.SetSpareBytes(spare);
    const uint32_t free_bytes = FreeBytes(graph.image());
    Ref<MemoryPlan> ref = {};
    ASSERT_EQ(mf_Kivo_CpuGraphMgr_CreateMemoryPlan(Manager(), graph.image(), &ref),
              spare < 256 ? kNoMemory : kOk);
    if (!ref) {
      EXPECT_EQ(FreeBytes(graph.image()), free_bytes);
      continue;
    }
    ASSERT_EQ(mf_Kivo_CpuMemPlan_Finalize(graph.image(), ref), kOk);
    EXPECT_EQ(graph.image().at(ref.as<CpuMemoryPlan>()).block_size, 0);
  }
}

TEST(NetBuilding, RunParametersAscendAndMayBeZero) {
  writer::Graph graph(0);
  const NetImage net = graph.image();
  // A value of 0 is a legal parameter and must be stored like the others.
  for (const auto& [id, value] : {std::pair{0, 400}, {3, 0}, {9, 404}}) {
    ASSERT_EQ(mf_Kivo_AddRunParamId(net, id), kOk);
    ASSERT_EQ(mf_Kivo_AddRunParamValue(net, value), kOk);
  }
  // Identifiers must rise strictly, so neither a repeat nor a smaller one is taken.
  EXPECT_EQ(mf_Kivo_AddRunParamId(net, 9), kBadArgument);
  EXPECT_EQ(mf_Kivo_AddRunParamId(net, 5), kBadArgument);
  EXPECT_EQ(mf_Kivo_FindParamValue(net, 0), 400);
  EXPECT_EQ(mf_Kivo_FindParamValue(net, 9), 404);

  // Without the extensions flag both calls report success but store nothing: the three identifiers
  // and three values from before still make 6.
  net.flags().Clear(NetFlags::kExtensions);
  EXPECT_EQ(mf_Kivo_AddRunParamId(net, 10), kOk);
  EXPECT_EQ(mf_Kivo_AddRunParamValue(net, 408), kOk);
  EXPECT_EQ(net.ext().param_ids.count + net.ext().param_values.count, 6);
}

TEST(NetBuilding, FreeGraphReturnsEveryByte) {
  NetWriter net;
  const Value x = net.Input({1, 2, 3, 3});
  const Value y =
      Conv(x, test::Dense<float>({2, 2, 1, 1}).AsConstant(), {.bias = writer::PerChannel<float>({1, 2})});
  // The input is read by two layers and the convolution's result twice by one, so freeing must
  // cope with tensors that have several readers.
  net.Output(writer::AddLayer(LayerCode::kEltwise, {{x, y, y}}));
  const NetImage image = x.graph().image();
  EXPECT_EQ(mf_Kivo_FreeGraph(image), kOk);
  // Everything but the header is free again, constants and node records included.
  EXPECT_EQ(FreeBytes(image), image.header().image_size - ExtendedHeaderSize(0));
}

}  // namespace
}  // namespace zeltora::nn
