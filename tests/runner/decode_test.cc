// Every model type, around a network that records its inputs and returns prepared scores.
#include "runner/decode.h"

#include <gtest/gtest.h>

#include "runner/model_lifecycle.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using Bytes = std::vector<uint8_t>;
using Floats = std::vector<float>;

constexpr uint32_t kPixels = 9;  // a vector and one more
// Fills output buffers beforehand, so that places the decoder never wrote can be told from zeros.
constexpr float kUnwritten = 77;

TensorDescVector Row(std::vector<uint32_t> channels, uint32_t pixels = kPixels) {
  TensorDescVector list;
  for (const uint32_t count : channels) list.push_back({.rows = 1, .columns = pixels, .channels = count});
  return list;
}

class ScriptedNetwork : public NetworkBase {
 public:
  using NetworkBase::NetworkBase;

  StatusCode Load() override { return kOk; }

  // The scores are copied out even when the status is a failure, so a decoder that ignores the
  // status would be caught using them. With no results set, the outputs are left alone.
  StatusCode Run(const uint8_t* const* in, float* const* out, InputOrder, const int32_t*) override {
    received.clear();
    // Copies the bytes, since the caller's buffers need not outlast the call.
    for (size_t k = 0; k < inputs().size(); ++k) received.emplace_back(in[k], in[k] + inputs()[k].size());
    for (size_t k = 0; k < results.size(); ++k) std::ranges::copy(results[k], out[k]);
    return status;
  }

  std::vector<Bytes> received;
  std::vector<Floats> results;
  StatusCode status = kOk;
};

struct Model {
  Model(uint32_t type, int32_t id, TensorDescVector inputs, TensorDescVector outputs, uint32_t channels = 2) {
    ModelRunner_Build(instance, nullptr, id, {ModelType{type}, 1, 1, kPixels, 1, kPixels, channels});
    // The instance owns the network; the plain pointer is kept to script it and read it back. It
    // replaces what was built before ModelRunner_Init runs, so that the scripted shapes are the
    // ones checked.
    instance.networks[0].reset(network = new ScriptedNetwork(std::move(inputs), std::move(outputs)));
    status = ModelRunner_Init(instance);
  }

  Floats Run(StatusCode expected = kOk) {
    Floats output(instance.output_size(), kUnwritten);
    EXPECT_EQ(ModelRunner_RunAndDecode(instance, image.data(), output.data()), expected);
    return output;
  }

  Bytes mask() const { return {instance.mask.begin(), instance.mask.end()}; }

  ModelInstance instance;
  ScriptedNetwork* network;
  StatusCode status;
  Bytes image = Bytes(3 * kPixels, 'i');
};

// The three values, three times.
template <class T>
std::vector<T> Thrice(std::vector<std::array<T, 3>> planes) {
  std::vector<T> values;
  for (const std::array<T, 3>& plane : planes) {
    // Scores are stored plane by plane: {2, 1, 1.5} becomes 2, 1, 1.5 repeated three times,
    // covering the nine pixels of one channel.
    for (uint32_t i = 0; i < kPixels; ++i) values.push_back(plane[i % 3]);
  }
  return values;
}

TEST(Decode, EachTypeFeedsItsPlanes) {
  // A pixel of each input: image, mask, auxiliary plane, gray image.
  const std::pair<uint32_t, std::vector<std::string>> cases[] = {
      {0, {"iii"}},      {8, {"iii"}},           {16, {"iii"}},          {1, {"iiim"}},
      {1, {"iii", "m"}}, {3, {"iiia"}},          {3, {"iii", "a"}},      {4, {"iiima"}},
      {4, {"iii", "m"}}, {4, {"iii", "m", "a"}}, {5, {"iii", "a", "g"}},
  };
  for (const auto& [type, pixels] : cases) {
    std::vector<uint32_t> channels;
    std::vector<Bytes> expected;
    for (const std::string& pixel : pixels) {
      channels.push_back(static_cast<uint32_t>(pixel.size()));
      Bytes& input = expected.emplace_back();
      // Channels are interleaved, so "iiim" gives three image bytes and one mask byte for each
      // pixel.
      for (uint32_t i = 0; i < kPixels; ++i) input.insert(input.end(), pixel.begin(), pixel.end());
    }
    Model model(type, 50, Row(channels), Row({2}));
    ASSERT_EQ(model.status, kOk);
    // Filled after initialisation with the letters used in the table, so the received bytes spell
    // out which plane went where.
    std::ranges::fill(model.instance.mask, 'm');
    std::ranges::fill(model.instance.auxiliary, 'a');
    std::ranges::fill(model.instance.gray, 'g');
    model.Run();
    EXPECT_EQ(model.network->received, expected) << "type " << type;
  }
}

TEST(Decode, SomeTypesNeverRunTheirNetwork) {
  // Type 18 succeeds with a zeroed output; the others are refused and leave the output untouched.
  // In neither case does the network record an input.
  for (const uint32_t type : {2, 6, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19}) {
    Model model(type, 50, Row({3}), Row({2}));
    ASSERT_EQ(model.status, kOk);
    EXPECT_EQ(model.Run(type == 18 ? kOk : kInvalidArgument),
              Floats(2 * kPixels, type == 18 ? 0 : kUnwritten))
        << type;
    EXPECT_TRUE(model.network->received.empty());
  }
}

TEST(Decode, PacksSeveralOutputsAndClearsTheRest) {
  Model model(16, 50, Row({3}), Row({1, 2}), 4);
  // The first output fills plane 0 and the second planes 1 and 2. The instance has room for four,
  // so plane 3 must be zeroed.
  model.network->results = {Floats(kPixels, 1), Floats(2 * kPixels, 2)};
  EXPECT_EQ(model.Run(), Thrice<float>({{1, 1, 1}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}}));
}

TEST(Decode, TheModelIdChoosesTheMaskRule) {
  const struct {
    uint32_t type;
    int32_t id;
    std::array<uint8_t, 3> mask;
  } cases[] = {
      {1, 28, {0, 255, 255}},  {1, 8015, {0, 255, 255}}, {1, 957, {0, 255, 255}},    {1, 151, {255, 0, 0}},
      {1, 8209, {255, 0, 0}},  {1, 1003, {0, 127, 127}}, {1, 8021, {224, 186, 208}}, {1, 153, {9, 9, 9}},
      {4, 957, {0, 127, 127}}, {4, 2006, {255, 0, 127}}, {4, 28, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    Model model(c.type, c.id, Row({3, 1}), Row({2}));
    // Channel 1 loses at the first pixel, wins at the second and ties at the third. A mask of {0,
    // 255, 255} thus means that a tie counts for channel 1.
    model.network->results = {Thrice<float>({{2, 1, 1.5f}, {1, 2, 1.5f}})};
    // Survives where the id has no mask rule, which is what {9, 9, 9} expects.
    std::ranges::fill(model.instance.mask, 9);
    model.Run();
    // The last argument is a boolean used as the tolerance: 1 for the peak value of id 2006,
    // otherwise 0.
    for (uint32_t i = 0; i < kPixels; ++i)
      EXPECT_NEAR(model.mask()[i], c.mask[i % 3], c.mask[i % 3] == 255 && c.id == 2006) << c.id;
  }
}

TEST(Decode, ProbabilitiesSaturateAndAFlatSoftmaxGivesZero) {
  TensorDescVector probability = Row({1});
  // Lets a single channel serve as the score, with no second one to compare it to.
  probability[0].is_probability = true;
  Model stated(1, 8007, Row({3, 1}), probability, 1);
  stated.network->results = {Thrice<float>({{0.5f, -1, 1.5f}})};
  stated.Run();
  // 0.5 * 255 = 127.5 loses its fraction, and values outside 0 to 1 end at 0 and 255.
  EXPECT_EQ(stated.mask(), Thrice<uint8_t>({{127, 0, 255}}));

  Model flat(4, 2006, Row({3, 1}), Row({2}));
  // Equal scores give a softmax of 0.5 everywhere, so lowest and highest coincide. The mask must
  // come out as 0 then, not as the result of a division by zero.
  flat.network->results = {Floats(2 * kPixels, 3)};
  std::ranges::fill(flat.instance.mask, 9);
  // The probability replaces the first plane of the output, while the second keeps its raw scores.
  EXPECT_EQ(flat.Run(), Thrice<float>({{0.5f, 0.5f, 0.5f}, {3, 3, 3}}));
  EXPECT_EQ(flat.mask(), Bytes(kPixels, 0));
}

TEST(Decode, LabelsTakeTheLowestOfTheBestAndAFailedRunChangesNothing) {
  Model model(1, 28, Row({3, 1}), Row({3}), 3);
  // The pixels read 1, 3, 3, then 2, 2, 2, then 0, 1, 5. The lowest index among equals wins,
  // giving the labels 1, 0 and 2.
  model.network->results = {Thrice<float>({{1, 2, 0}, {3, 2, 1}, {3, 2, 5}})};
  model.network->status = 9;
  Bytes labels(kPixels, 7);
  // The network's own status comes back unchanged, and neither labels nor mask may show the scores
  // it wrote.
  EXPECT_EQ(ModelRunner_Run(&model.instance, model.image.data(), labels.data()), 9);
  EXPECT_EQ(labels, Bytes(kPixels, 7));
  EXPECT_EQ(model.mask(), Bytes(kPixels, 0));

  model.network->status = kOk;
  EXPECT_EQ(ModelRunner_Run(&model.instance, model.image.data(), labels.data()), kOk);
  EXPECT_EQ(labels, Thrice<uint8_t>({{1, 0, 2}}));
  // The mask follows its own rule, channel 1 against channel 0, so the tie at the second pixel
  // gives 255 although its label is 0.
  EXPECT_EQ(model.mask(), Bytes(kPixels, 255));
  EXPECT_EQ(ModelRunner_ClearMask(&model.instance), kOk);
  EXPECT_EQ(model.mask(), Bytes(kPixels, 0));
}

constexpr TensorDesc kGridScores = {.rows = 2, .columns = 2, .channels = 2};

TEST(Decode, InstancesBecomeTheFirstPlanes) {
  Model model(7, 50, Row({3}), {kGridScores, Row({4})[0]}, 10);
  ASSERT_EQ(model.status, kOk);
  // The second score plane belongs to the four cells, and those with 0.7 and 0.9 are kept. The
  // best comes first, so plane 0 is the mask of the last cell and plane 1 that of the second.
  model.network->results = {{0, 0, 0, 0, 0.2f, 0.7f, 0.2f, 0.9f},
                            Thrice<float>({{1, 1, 1}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}})};
  Floats expected = Thrice<float>({{0, 1, 0}, {1, 0, 0}});
  // The added planes are zeros: unused instance planes must be cleared.
  expected.resize(10 * kPixels);
  EXPECT_EQ(model.Run(), expected);
  EXPECT_EQ(model.instance.instance_count, 2);
}

TEST(Decode, InitRefusesNetworksThatWouldOverrunABuffer) {
  // Each entry departs from a workable model in one respect. The one with 8 channels has a single
  // pixel, so its 8 bytes fit the 27 of the image and the channel count alone can refuse it.
  const std::pair<const char*, Model> cases[] = {
      {"two inputs for a plain model", Model(0, 50, Row({3, 1}), Row({2}))},
      {"one input where three are fed", Model(5, 50, Row({3}), Row({2}))},
      {"an image with more channels than are fed", Model(0, 50, Row({4}), Row({2}))},
      {"a mask input larger than the mask", Model(1, 50, Row({3, 2}), Row({2}))},
      {"more channels than means", Model(0, 50, Row({8}, 1), Row({2}))},
      {"no output", Model(0, 50, Row({3}), {})},
      {"packed outputs beyond the buffer", Model(16, 50, Row({3}), Row({1, 2}))},
      {"one channel for a rule that compares two", Model(1, 50, Row({3, 1}), Row({1}), 1)},
      {"fewer masks than cells", Model(7, 50, Row({3}), {kGridScores, Row({3})[0]}, 10)},
      {"no room for ten instances", Model(7, 50, Row({3}), {kGridScores, Row({4})[0]}, 9)},
  };
  for (const auto& [fault, model] : cases) EXPECT_EQ(model.status, kInvalidArgument) << fault;

  Model larger_than_its_mask(1, 50, Row({3, 1}), Row({2}));
  // The mask was sized for one row of nine pixels, so two rows would need 18. The second
  // initialisation has to notice this, although the first succeeded.
  larger_than_its_mask.instance.output_rows = 2;
  EXPECT_EQ(ModelRunner_Init(larger_than_its_mask.instance), kInvalidArgument);
}

TEST(SetInput, SomeModelsInsistOnTheResampler) {
  // Noise lets the resamplers give different results, so the comparison shows which one ran.
  const test::TestImage source = test::TestImage::Noise(kBgr24, 40, 5);
  const struct {
    uint32_t type;
    int32_t id;
    ResampleMode asked, used;
  } cases[] = {
      {0, 28, ResampleMode::kBilinear, ResampleMode::kBilinear},
      {0, 28, ResampleMode::kArea, ResampleMode::kArea},
      {0, 5030, ResampleMode::kArea, ResampleMode::kResampler},
      {13, 28, ResampleMode{5}, ResampleMode::kResampler},
  };
  // The expected image is made directly with the resampler that should be used. Id 5030 overrides
  // a valid request, and type 13 even accepts the mode 5, as it does not use what was asked.
  for (const auto& c : cases) {
    Model model(c.type, c.id, Row({3}), Row({2}));
    Bytes expected(model.image.size());
    ASSERT_EQ(ModelRunner_PrepareInput({1, kPixels}, *source, nullptr, 0, expected.data(), c.used), kOk);
    ASSERT_EQ(ModelRunner_SetInput(&model.instance, source.get(), nullptr, 0, model.image.data(), c.asked),
              kOk);
    EXPECT_EQ(model.image, expected) << c.id;
  }
  // A model that does not insist on the resampler may not be asked to use it.
  Model model(0, 28, Row({3}), Row({2}));
  EXPECT_EQ(ModelRunner_SetInput(&model.instance, source.get(), nullptr, 0, model.image.data(),
                                 ResampleMode::kResampler),
            kInvalidArgument);
}

}  // namespace
}  // namespace zeltora
