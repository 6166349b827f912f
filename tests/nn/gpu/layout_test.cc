/*
 * Builds small networks around layers that move elements without doing arithmetic on them, runs
 * them on the GPU and compares the result with a tensor worked out on the CPU. The usual path is
 * NetWriter for the network, Generate or a helper such as Reordered or Permuted for the expected
 * values, and ExpectOnGpu to run both and to check which kernel was chosen. Shapes and parameters
 * that the GPU cannot handle go through StatusOnGpu instead, which has to report kBadArgument.
 * Where the writer would not pick a setting by itself, the saved network is patched before it is
 * loaded.
 */
#include <array>
#include <numeric>

#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/layout.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// Element i of the elements in N, C, D, H, W order, or in N, H, W, C order with D among the channels.
Floats Reordered(const Floats& in, const Dims& out, bool channels_last) {
  // Gives the position of an element in the flat order being tested. With channels last and dims
  // 2, 3, 7, 10, element n=1, c=2, y=3, x=4 lies at ((1 * 7 + 3) * 10 + 4) * 3 + 2 = 314.
  const auto in_order = [&](const Dims& dims, int n, int c, int d, int y, int x) {
    // The leading size_t{1} makes the whole product size_t arithmetic instead of int.
    const size_t layers = size_t{1} * dims.c * dims.d;
    return channels_last ? ((n * dims.h + y) * size_t{1} * dims.w + x) * layers + c * dims.d + d
                         : Floats(dims).index(n, c, d, y, x);
  };
  std::vector<float> flat(in.values.size());
  // A reshape keeps the flat order and changes only the extents, so the elements are laid out by
  // the input's extents and then read back by those of the output. Both shapes must hold the same
  // number of elements, or the second pass would index past the end of flat.
  ForEachIndex(in.dims, [&](int n, int c, int d, int y, int x) {
    flat[in_order(in.dims, n, c, d, y, x)] = in.at(n, c, d, y, x);
  });
  return Generate(out, [&](int n, int c, int d, int y, int x) { return flat[in_order(out, n, c, d, y, x)]; });
}

TEST(GpuLayout, ReshapeKeepsTheOrderOfItsLayout) {
  const Floats in = RandomSample(kAwkward);
  // The second keeps the rows.
  for (const Dims& out : {Dims{2, 5, 6, 7}, Dims{2, 1, 21, 10}}) {
    // The flat order decides both the expected values and the kernel, so each target shape runs
    // once per layout.
    for (const LayoutCode layout : {LayoutCode::kNchw, LayoutCode::kNhwc}) {
      const bool channels_last = layout == LayoutCode::kNhwc;
      SCOPED_TRACE(testing::Message() << (channels_last ? "N, H, W, C" : "N, C, H, W") << " into " << out);
      NetWriter net;
      net.Output(AddLayer(LayerCode::kReshape, {{net.Input(in.dims)}}, [&](ReshapeLayerParams& reshape) {
        // The batch extent is given as 0, yet the expected tensor still has the 2 items of the
        // input.
        reshape.target = {0, out.c, out.h, out.w};
        reshape.layout = layout;
      }));
      ExpectOnGpu(net, {in}, {Reordered(in, out, channels_last)},
                  {channels_last ? "reshape_hwc" : "reshape_chw"});
    }
  }
  // Flatten is checked as a channels-first reshape: 3 * 7 * 10 = 210 elements of an item become
  // 210 channels of one pixel.
  NetWriter flat;
  flat.Output(AddLayer(LayerCode::kFlatten, {{flat.Input(in.dims)}}));
  ExpectOnGpu(flat, {in}, {Reordered(in, {2, 210, 1, 1}, false)}, {"reshape_chw"});
}

// out[axis k] = in[axis order[k]], axes in storage order N, C, H, W, D.
Floats Permuted(const Floats& in, const std::array<int, kRank>& order) {
  Dims out;
  // The entry order[k] names the input axis that becomes output axis k. The order {0, 2, 3, 1, 4}
  // turns extents 2, 3, 7, 10 into 2, 7, 10, 3.
  for (int k = 0; k < kRank; ++k) out[k] = in.dims[order[k]];
  return Generate(out, [&](int n, int c, int d, int y, int x) {
    // Generate passes the depth before y and x, while the storage order has it last, so the
    // coordinates are rearranged before they are indexed by axis.
    const std::array<int, kRank> at = {n, c, y, x, d};
    std::array<int, kRank> from{};
    // This scatters instead of gathering, because the position on output axis k belongs to input
    // axis order[k]. With {1, 3, 0, 2, 4} the output's n becomes the input's c and its c becomes
    // the input's x. The order has to name each axis once; one left out would stay at 0.
    for (int k = 0; k < kRank; ++k) from[order[k]] = at[k];
    return in.at(from[kAxisN], from[kAxisC], from[kAxisD], from[kAxisH], from[kAxisW]);
  });
}

TEST(GpuLayout, PermuteAndTransposeReorderAxes) {
  const Floats plane = RandomSample(kAwkward);
  // The last order also moves the batch axis, so the output has as many items as the input has
  // channels.
  for (const auto& order : {std::array{0, 1, 3, 2}, std::array{0, 2, 3, 1}, std::array{1, 3, 0, 2}}) {
    SCOPED_TRACE(testing::PrintToString(order));
    NetWriter net;
    net.Output(AddLayer(LayerCode::kPermute, {{net.Input(plane.dims)}}, [&](PermuteLayerParams& permute) {
      for (int k = 0; k < 4; ++k) permute.order[k] = order[k];
      // Only the first four axes are permuted. The reference therefore gets kAxisD as its fifth
      // entry, which leaves the depth in place.
      permute.axis_count = 4;
    }));
    ExpectOnGpu(net, {plane}, {Permuted(plane, {order[0], order[1], order[2], order[3], kAxisD})},
                {"permute"});
  }

  // Logical axes N, C, D, H, W.
  const Floats volume = RandomSample(kAwkwardVolume);
  // Each case states one permutation twice: `order` for the layer and `storage_order` for the
  // reference. For the volumes the two differ in numbering, since depth is logical axis 2 but
  // storage axis 4. Exchanging channels and depth is {0, 2, 1, 3, 4} in the first and {0, 4, 2, 3,
  // 1} in the second. The flat cases have four axes, numbered alike in both, and their fifth
  // logical entry is just a filler.
  const struct {
    // A reference, so both samples have to outlive the table.
    const Floats& in;
    std::array<int32_t, 5> order;
    std::array<int, kRank> storage_order;
    const char* kernel;
  } kCases[] = {
      {plane, {0, 1, 3, 2, 0}, {0, 1, 3, 2, 4}, "transpose_axis_hw"},
      {plane, {0, 2, 1, 3, 0}, {0, 2, 1, 3, 4}, "permute"},
      {volume, {0, 2, 1, 3, 4}, {0, 4, 2, 3, 1}, "transpose_axis_c"},
      {volume, {0, 3, 2, 1, 4}, {0, 2, 1, 3, 4}, "permute"},
      {volume, {0, 1, 4, 3, 2}, {0, 1, 2, 4, 3}, "permute"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.order));
    NetWriter net;
    net.Output(
        AddLayer(LayerCode::kTranspose, {{net.Input(c.in.dims)}}, [&](TransposeLayerParams& transpose) {
          for (int k = 0; k < 5; ++k) transpose.order[k] = c.order[k];
        }));
    ExpectOnGpu(net, {c.in}, {Permuted(c.in, c.storage_order)}, {c.kernel});
  }

  // Selectors that the writer leaves alone: a grid of layers whose extents the node gives, and an unknown
  // one, which no kernel would understand.
  NetWriter swap;
  const Value y =
      AddLayer(LayerCode::kTranspose, {{swap.Input(volume.dims)}}, [](TransposeLayerParams& transpose) {
        transpose.order = {0, 2, 1, 3, 4};
        // The node states the extents of the two axes that are exchanged, channels and then depth.
        transpose.extents[2] = kAwkwardVolume.c;
        transpose.extents[3] = kAwkwardVolume.d;
      });
  swap.Output(y);
  SavedNet grid = swap.Save(GpuTarget());
  // The selector is overwritten between Save and loading, so the run uses it in place of the
  // writer's choice. The result must equal that of the table's exchange of channels and depth.
  SavedNode(grid, y).env<gpu::TransposeEnv>().settings.kernel = gpu::TransposeKernel::kLayerGrid;
  GpuNet run(std::move(grid));
  ASSERT_EQ(run.Run(volume), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Output<float>(), Permuted(volume, {0, 4, 2, 3, 1})), "");
  // The first saved network was moved into the run, so a second one is saved and patched on its
  // own.
  SavedNet unknown = swap.Save(GpuTarget());
  SavedNode(unknown, y).env<gpu::TransposeEnv>().settings.kernel = gpu::TransposeKernel{7};
  EXPECT_EQ(StatusOnGpu(std::move(unknown)), KivoStatus::kBadArgument);
}

// Channel of the deep tensor that holds phase (dy, dx) of channel c of the shallow one.
int DeepChannel(int c, int phase, int shallow_channels, int block, DepthToSpaceMode mode) {
  // With 3 shallow channels and blocks of 2, phase 2 of channel 1 is deep channel 1 * 4 + 2 = 6 in
  // kCrd mode, where the phases of a channel lie together, and 2 * 3 + 1 = 7 otherwise, where the
  // channels of a phase lie together.
  return mode == DepthToSpaceMode::kCrd ? c * block * block + phase : phase * shallow_channels + c;
}

TEST(GpuLayout, DepthAndSpaceExchangeBlocksBothWays) {
  for (const int block : {2, 3}) {
    // A deep width of 1 leaves the second texel of a pair of blocks outside the shallow rows.
    for (const auto& [mode, width] :
         {std::pair{DepthToSpaceMode::kDcr, 3}, std::pair{DepthToSpaceMode::kCrd, 3},
          std::pair{DepthToSpaceMode::kDcr, 1}}) {
      SCOPED_TRACE(testing::Message()
                   << "block " << block << ", mode " << static_cast<int>(mode) << ", width " << width);
      // Both shapes hold the same elements: the shallow one has block times the rows and columns,
      // the deep one block * block times the channels.
      const Dims shallow = {2, 3, 5 * block, width * block};
      const Dims deep = {2, 3 * block * block, 5, width};
      const auto set = [&](DepthToSpaceLayerParams& params) {
        params.block = block;
        params.declared_mode = mode;
      };
      const Floats in = RandomSample(deep);
      const Floats spread = Generate(shallow, [&](int n, int c, int, int y, int x) {
        // The position inside the block selects the channel and the block selects the pixel. For
        // blocks of 2, shallow pixel y=3, x=4 has phase 1 * 2 + 0 = 2 and reads deep pixel y=1,
        // x=2.
        return in.at(n, DeepChannel(c, y % block * block + x % block, 3, block, mode), y / block, x / block);
      });
      // Blocks of 2 have kernels of their own; blocks of 3 run on the common ones.
      const char* suffix = block == 2 ? "" : "_common";
      NetWriter to_space;
      to_space.Output(AddLayer(LayerCode::kDepthToSpace, {{to_space.Input(deep)}}, set));
      ExpectOnGpu(to_space, {in}, {spread}, {std::string("depth2space") + suffix});
      if (mode == DepthToSpaceMode::kCrd) continue;  // which space to depth does not declare
      NetWriter to_depth;
      // The same pair of tensors is used with its roles exchanged, so the one mapping above checks
      // both directions.
      to_depth.Output(AddLayer(LayerCode::kSpaceToDepth, {{to_depth.Input(shallow)}}, set));
      ExpectOnGpu(to_depth, {spread}, {in}, {std::string("space2depth") + suffix});
    }
  }
  // The kernels take a batch item's layers for its channels.
  const Dims volume = {.n = 2, .c = 12, .h = 4, .w = 6, .d = 2};
  for (const LayerCode layer : {LayerCode::kDepthToSpace, LayerCode::kSpaceToDepth}) {
    NetWriter net;
    net.Output(
        AddLayer(layer, {{net.Input(volume)}}, [](DepthToSpaceLayerParams& params) { params.block = 2; }));
    EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument) << static_cast<int>(layer);
  }
}

TEST(GpuLayout, BatchAndSpaceExchangeFourItemsAndTheirPhases) {
  const Dims batch = {8, 3, 5, 7};
  const Dims space = {2, 3, 10, 14};
  const Floats items = RandomSample(batch);
  const Floats phases = Generate(space, [&](int n, int c, int, int y, int x) {
    // Four consecutive items supply the four phases of one output item. For n=1, y=3, x=4 that is
    // item 4 + 2 + 0 = 6, read at y=1, x=2. This is the depth mapping with items in place of
    // channels, and the same kernels run it.
    return items.at(4 * n + y % 2 * 2 + x % 2, c, y / 2, x / 2);
  });
  const auto block_of = [](int32_t block) {
    // The block is captured by value because the returned setter outlives the call that made it.
    return [block](BatchToSpaceLayerParams& p) { p.block = block; };
  };
  NetWriter to_space;
  to_space.Output(AddLayer(LayerCode::kBatchToSpace, {{to_space.Input(batch)}}, block_of(2)));
  ExpectOnGpu(to_space, {items}, {phases}, {"depth2space"});
  NetWriter to_batch;
  to_batch.Output(AddLayer(LayerCode::kSpaceToBatch, {{to_batch.Input(space)}}, block_of(2)));
  ExpectOnGpu(to_batch, {phases}, {items}, {"space2depth"});

  // The kernels know only blocks of 2.
  NetWriter larger;
  // The 9 items here, and the 6 by 6 pixels of the way back, divide evenly by blocks of 3, so the
  // extents themselves give no ground for refusal.
  larger.Output(AddLayer(LayerCode::kBatchToSpace, {{larger.Input({9, 3, 2, 2})}}, block_of(3)));
  EXPECT_EQ(StatusOnGpu(larger), KivoStatus::kBadArgument);
  NetWriter larger_back;
  larger_back.Output(AddLayer(LayerCode::kSpaceToBatch, {{larger_back.Input({1, 3, 6, 6})}}, block_of(3)));
  EXPECT_EQ(StatusOnGpu(larger_back), KivoStatus::kBadArgument);

  // Nor items of several layers for each channel.
  const Dims volume = {.n = 4, .c = 3, .h = 4, .w = 4, .d = 2};
  // Four items of 4 by 4 pixels suit a block of 2 in either direction, which leaves the depth as
  // the reason.
  for (const LayerCode layer : {LayerCode::kBatchToSpace, LayerCode::kSpaceToBatch}) {
    NetWriter net;
    net.Output(AddLayer(layer, {{net.Input(volume)}}, block_of(2)));
    EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument) << static_cast<int>(layer);
  }
}

TEST(GpuLayout, ShuffleChannelReadsTheGroupsByColumns) {
  const Floats in = RandomSample({2, 6, 7, 10});
  for (const int groups : {2, 3}) {
    SCOPED_TRACE(groups);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kShuffleChannel, {{net.Input(in.dims)}},
                        [&](ShuffleChannelLayerParams& shuffle) { shuffle.groups = groups; }));
    const int size = 6 / groups;
    // The channels form a table with one row per group, which is read column by column. For 2
    // groups of 3 the outputs take input channels 0, 3, 1, 4, 2, 5; for 3 groups of 2 they take 0,
    // 2, 4, 1, 3, 5.
    ExpectOnGpu(net, {in},
                {Generate(in.dims, [&](int n, int c, int, int y,
                                       int x) { return in.at(n, c % groups * size + c / groups, y, x); })},
                {"shuffle_channel"});
  }
  // Groups that do not split the channels, and channels of several layers.
  const struct {
    Dims dims;
    int groups;
  } kRefused[] = {{in.dims, 0}, {in.dims, 4}, {{.n = 2, .c = 6, .h = 7, .w = 10, .d = 2}, 2}};
  // In the last case 2 groups do split the 6 channels, so it differs from an accepted one by its
  // depth.
  for (const auto& c : kRefused) {
    NetWriter refused;
    refused.Output(AddLayer(LayerCode::kShuffleChannel, {{refused.Input(c.dims)}},
                            [&](ShuffleChannelLayerParams& shuffle) { shuffle.groups = c.groups; }));
    EXPECT_EQ(StatusOnGpu(refused), KivoStatus::kBadArgument) << c.dims << ", groups " << c.groups;
  }
}

TEST(GpuLayout, TileRepeatsByModulo) {
  const Floats in = RandomSample(kAwkward);
  const struct {
    // Repeats of N, C, H and W. The axes that repeat decide the kernel: rows and columns only,
    // channels only, or a mixture with the batch.
    std::array<int32_t, 4> repeats;
    const char* kernel;
  } kCases[] = {
      {{1, 1, 2, 3}, "tile_axis_hw"},
      {{1, 3, 1, 1}, "tile_axis_c"},
      {{2, 2, 1, 2}, "tile_common"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kernel);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kTile, {{net.Input(in.dims)}}, [&](TileLayerParams& tile) {
      for (int k = 0; k < 4; ++k) tile.repeats[k] = c.repeats[k];
    }));
    // The factors 2, 3, 7 and 10 here and in the modulo below are the extents of kAwkward written
    // out, so they have to change together with it.
    const Dims out = {2 * c.repeats[0], 3 * c.repeats[1], 7 * c.repeats[2], 10 * c.repeats[3]};
    ExpectOnGpu(net, {in},
                {Generate(out, [&](int n, int ch, int, int y,
                                   int x) { return in.at(n % 2, ch % 3, y % 7, x % 10); })},
                {c.kernel});
  }
}

TEST(GpuLayout, ConstExpandBroadcastsTheChannels) {
  const Floats in = RandomSample({2, 2, 7, 10});
  NetWriter net;
  net.Output(AddLayer(LayerCode::kConstExpand, {{net.Input(in.dims)}}, [](ConstExpandLayerParams& expand) {
    // The expected tensor does not depend on this value. With 2 input channels and 4 added ones,
    // output channels 2 to 5 repeat input channels 0, 1, 0, 1.
    expand.value = 5;
    expand.added_channels = 4;
    expand.axis = kAxisC;
  }));
  ExpectOnGpu(
      net, {in},
      {Generate({2, 6, 7, 10}, [&](int n, int c, int, int y, int x) { return in.at(n, c % 2, y, x); })},
      {"constexpand_axis_c"});
}

TEST(GpuLayout, GatherClampsItsIndices) {
  const Floats in = RandomSample(kAwkward);
  const struct {
    int32_t axis;
    // Floats, because the indices enter the network as a second input tensor.
    std::vector<float> indices;
  } kCases[] = {
      {kAxisC, {2, 0, 0, 1, 7}},
      {kAxisW, {9, 1, -3, 4, 4, 0}},
      {kAxisH, {6, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.axis);
    // The index tensor extends along the gathered axis only, and its length becomes the output's
    // extent on that axis.
    Dims along{};
    along[c.axis] = static_cast<int32_t>(c.indices.size());
    const Floats indices(along, c.indices);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kGather, {{net.Input(in.dims), net.Input(along)}},
                        [&](GatherLayerParams& gather) { gather.axis = c.axis; }));
    Dims out = in.dims;
    out[c.axis] = along[c.axis];
    const Floats expected = Generate(out, [&](int n, int ch, int, int y, int x) {
      std::array<int, kRank> at = {n, ch, y, x, 0};
      // The output position selects an index, and the clamped index then replaces that position;
      // the other coordinates pass through. Index 7 on 3 channels reads channel 2, and -3 on the
      // columns reads column 0.
      at[c.axis] = std::clamp(static_cast<int>(c.indices[at[c.axis]]), 0, in.dims[c.axis] - 1);
      return in.at(at[kAxisN], at[kAxisC], at[kAxisH], at[kAxisW]);
    });
    ExpectOnGpu(net, {in, indices}, {expected}, {"gather"});
  }

  // The kernel could not clamp batch indices.
  NetWriter batch;
  batch.Output(AddLayer(LayerCode::kGather, {{batch.Input(in.dims), batch.Input({.n = 3})}},
                        [](GatherLayerParams& gather) { gather.axis = kAxisN; }));
  // This is refused while the network is being saved, so there is no status from the GPU to
  // compare.
  EXPECT_THROW(batch.Save(GpuTarget()), WriteError);
}

}  // namespace
}  // namespace zeltora::nn::writer
