/*
 * Compares the GPU's normalisation layers with a single CPU reference, Normalised, whose group
 * size and choice of scales cover instance, group and layer normalisation as well as the kind that
 * multiplies and adds further inputs. Scales and shifts are taken from two shared tables of six
 * values, cut to the number of channels or columns. Layers that do not normalise rows are expected
 * to run on the instance normalisation kernel. The last test binds a block of statistics to a
 * network and runs it twice, first with computed statistics and then with ones that were filled in
 * and uploaded.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "nn/engine/engine.h"
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/statistics_block.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

constexpr float kEpsilon = 1e-3f;

// Normalises each group of `layers` consecutive layers, or with `rows` each row; then scales and shifts by
// channel, or with `rows` by column.
Floats Normalised(const Floats& in, int layers, bool rows, const std::vector<float>& gamma,
                  const std::vector<float>& beta) {
  const Dims dims = in.dims;
  const int plane = dims.h * dims.w;
  // Relies on the values lying in N, C, D, H, W order, where the planes of a group are contiguous.
  // The number of values has to be a multiple of this size, or the last group would run past the
  // end.
  const size_t group_size = rows ? dims.w : size_t{1} * layers * plane;
  Floats out(dims);
  for (size_t start = 0; start < in.values.size(); start += group_size) {
    double mean = 0, variance = 0;
    for (size_t i = start; i < start + group_size; ++i) mean += in.values[i];
    mean /= group_size;
    for (size_t i = start; i < start + group_size; ++i)
      variance += (in.values[i] - mean) * (in.values[i] - mean);
    variance /= group_size;
    for (size_t i = start; i < start + group_size; ++i) {
      // Finds the channel or column from the flat position. In a tensor of 2, 6, 7, 10, position
      // 500 lies in plane 500 / 70 = 7, and 7 % 6 gives channel 1 of the second item.
      const size_t scale = rows ? i % dims.w : i / (size_t{1} * plane * dims.d) % dims.c;
      // Epsilon is added to the variance under the root, so a constant group divides by a small
      // number instead of zero.
      out.values[i] = static_cast<float>(
          (in.values[i] - mean) / std::sqrt(variance + kEpsilon) * gamma[scale] + beta[scale]);
    }
  }
  return out;
}

// Six values serve up to six channels or columns. Callers may pass Normalised the whole table, as
// it only reads entries below the channel or column count.
const std::vector<float> kGamma = {0.5f, -2, 1.5f, 3, 0.25f, 1};
const std::vector<float> kBeta = {1, 0, -3, 0.5f, 2, -1};

// The count must not exceed the number of values.
std::vector<float> First(const std::vector<float>& values, int count) {
  return {values.begin(), values.begin() + count};
}

TEST(GpuNormalisation, InstanceNormNormalisesEachChannelAndMayRectify) {
  const Floats in = RandomSample(kAwkwardVolume, -4, 6);
  for (const FusedActivation activation : {FusedActivation::kNone, FusedActivation::kRelu}) {
    SCOPED_TRACE(static_cast<int>(activation));
    NetWriter net;
    net.Output(AddLayer(LayerCode::kInstanceNorm,
                        {{net.Input(in.dims)}, {PerChannel(First(kGamma, 3)), PerChannel(First(kBeta, 3))}},
                        [&](InstanceNormLayerParams& norm) {
                          norm.epsilon = kEpsilon;
                          norm.affine = InstanceNormAffine::kPerChannel;
                          norm.activation = activation;
                        }));
    // One group is all the layers of a channel, so the depth is the number of planes to normalise
    // together.
    Floats expected = Normalised(in, in.dims.d, false, kGamma, kBeta);
    // Rectifying comes after the scale and shift, so a shift can lift a value above zero before it
    // is cut.
    if (activation == FusedActivation::kRelu)
      expected = Map(expected, [](double v) { return std::max(v, 0.0); });
    ExpectOnGpu(net, {in}, {expected}, {"instance_norm_step0"});
  }

  // Without scales and shifts every output would be 0.
  NetWriter net;
  const Value y = AddLayer(LayerCode::kInstanceNorm, {{net.Input(in.dims)}});
  net.Output(y);
  SavedNet saved = net.Save(GpuTarget());
  // The constants are dropped from the saved node and not from the layer, so it is the GPU side
  // that has to refuse them.
  SavedNode(saved, y).record().constants.count = 0;
  EXPECT_EQ(StatusOnGpu(std::move(saved)), KivoStatus::kBadArgument);

  // Too few scales would be read past their end.
  NetWriter short_scales;
  short_scales.Output(
      AddLayer(LayerCode::kInstanceNorm, {{short_scales.Input(in.dims)}, {PerChannel(First(kGamma, 2))}}));
  EXPECT_THROW(short_scales.Save(GpuTarget()), WriteError);
}

TEST(GpuNormalisation, GroupNormTakesGroupsOfConsecutiveChannels) {
  const Floats in = RandomSample({2, 6, 7, 10}, -4, 6);
  for (const int groups : {1, 3, 6}) {
    SCOPED_TRACE(groups);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kGroupNorm,
                        {{net.Input(in.dims)}, {PerChannel(kGamma), PerChannel(kBeta)}},
                        [&](GroupNormLayerParams& norm) {
                          norm.epsilon = kEpsilon;
                          norm.groups = groups;
                        }));
    // For 3 groups, 6 / 3 = 2 consecutive channels share a mean and a variance, while each channel
    // keeps its own scale and shift.
    ExpectOnGpu(net, {in}, {Normalised(in, 6 / groups, false, kGamma, kBeta)}, {"instance_norm_step0"});
  }
  // No groups, and groups that do not split the channels evenly.
  for (const int groups : {0, 4}) {
    NetWriter uneven;
    uneven.Output(AddLayer(LayerCode::kGroupNorm, {{uneven.Input(in.dims)}},
                           [&](GroupNormLayerParams& norm) { norm.groups = groups; }));
    EXPECT_EQ(StatusOnGpu(uneven), KivoStatus::kBadArgument) << groups;
  }
}

TEST(GpuNormalisation, LayerNormTakesRowsOrWholeItems) {
  const Floats in = RandomSample({2, 3, 7, 6}, -4, 6);
  for (const bool rows : {true, false}) {
    SCOPED_TRACE(rows ? "rows" : "items");
    // Rows are scaled by column, 6 values, and whole items by channel, 3 values.
    const std::vector<float> gamma = First(kGamma, rows ? 6 : 3), beta = First(kBeta, rows ? 6 : 3);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kLayerNorm, {{net.Input(in.dims)}, {PerChannel(gamma), PerChannel(beta)}},
                        [&](LayerNormLayerParams& norm) {
                          norm.epsilon = kEpsilon;
                          norm.over_planes = !rows;
                        }));
    // A whole item is one group of its 3 planes; for rows the number of planes is ignored.
    ExpectOnGpu(net, {in}, {Normalised(in, 3, rows, kGamma, kBeta)},
                {rows ? "layer_norm_w_step0" : "instance_norm_step0"});
  }
}

TEST(GpuNormalisation, MadInMultipliesAndAddsAfterNormalising) {
  const Dims dims = {1, 3, 7, 10};
  Random random;
  const Floats in = RandomSample(dims, -4, 6), factors = RandomFloats(random, dims, -2, 2),
               addends = RandomFloats(random, dims);
  // Returns the network through a pointer, so that one description serves the accepted shape and
  // mode as well as the refused ones. All three inputs have the same shape.
  const auto mad_in = [](const Dims& shape, uint32_t mode) {
    auto net = std::make_unique<NetWriter>();
    net->Output(AddLayer(LayerCode::kMadIn,
                         {{net->Input(shape), net->Input(shape), net->Input(shape)},
                          {PerChannel(First(kGamma, 3)), PerChannel(First(kBeta, 3))}},
                         [&](MadInLayerParams& params) {
                           params.mode = mode;
                           params.epsilon = kEpsilon;
                         }));
    return net;
  };
  Floats expected = Normalised(in, 1, false, kGamma, kBeta);
  // The factors and addends apply to single elements, after the scale and shift of the channel.
  for (size_t i = 0; i < expected.values.size(); ++i)
    expected.values[i] = expected.values[i] * factors.values[i] + addends.values[i];
  ExpectOnGpu(*mad_in(dims, 0), {in, factors, addends}, {expected}, {"instance_norm_step0"});

  // Its statistics cover one batch item, and no other mode exists.
  EXPECT_EQ(StatusOnGpu(*mad_in({2, 3, 7, 10}, 0)), KivoStatus::kBadArgument);
  EXPECT_EQ(StatusOnGpu(*mad_in(dims, 1)), KivoStatus::kBadArgument);
}

TEST(GpuNormalisation, InstanceNormTakesItsStatisticsFromABoundBlock) {
  const Floats in = RandomSample({1, 3, 7, 10}, -4, 6);
  // The network has to be written at this level before a block can be bound to it.
  NetWriter net(NetHeaderExt::kExternalDataLevel);
  net.Output(AddLayer(LayerCode::kInstanceNorm,
                      {{net.Input(in.dims)}, {PerChannel(First(kGamma, 3)), PerChannel(First(kBeta, 3))}},
                      [&](InstanceNormLayerParams& norm) { norm.epsilon = kEpsilon; }));
  GpuNet run(net);
  ASSERT_EQ(run.load_status(), KivoStatus::kOk);
  StatisticsBlock block;
  ASSERT_EQ(mf_Kivo_SetExternalData(run.handle(), &block, 0), KivoStatus::kOk);

  // Computed into the block's buffer, and used.
  ASSERT_EQ(run.Run(in), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Output<float>(), Normalised(in, 1, false, kGamma, kBeta), 1e-4), "");

  // Taken from it: a mean of 1 and a deviation of 2 for every channel.
  for (int c = 0; c < 3; ++c) {
    // These writes change only the block in host memory, and the upload below carries them to the
    // GPU. Mode 1 then makes the layer use them instead of computing its own.
    block.means[c] = 1.0f;
    block.deviations[c] = 2.0f;
  }
  ASSERT_EQ(mf_Kivo_UploadExternalData(run.handle()), KivoStatus::kOk);
  ASSERT_EQ(mf_Kivo_SetExternalDataMode(run.handle(), 1), KivoStatus::kOk);
  ASSERT_EQ(run.Run(in), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Output<float>(),
                       Generate(in.dims,
                                [&](int, int c, int, int y, int x) {
                                  // The stored deviation multiplies, and epsilon plays no part. An
                                  // input of 3 in channel 1 gives (3 - 1) * 2 * -2 + 0 = -8.
                                  return (in.at(0, c, y, x) - 1.0) * 2 * kGamma[c] + kBeta[c];
                                }),
                       1e-5),
            "");
}

}  // namespace
}  // namespace zeltora::nn::writer
