#include <gtest/gtest.h>

#include <vector>

#include "dsp_nets.h"
#include "nn/dsp/dsp_net.h"
#include "nn/dsp/remote.h"
#include "nn/engine/engine.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
namespace standin = fastrpc_standin;

std::vector<uint32_t> SentWords(const standin::LoggedCall& call) {
  std::vector<uint32_t> words(call.scalars_in.size() / 4);
  for (size_t index = 0; index < words.size(); ++index) words[index] = SentWord(call, index);
  return words;
}

// One network through every method but the runs of four and eight places, whose scalars the backend's tests
// check: the scalars word, the words of the scalar record, and the buffers.
TEST(DspRemoteInterface, SendsWhatTheInterfaceFixes) {
  standin::Reset();
  ASSERT_EQ(dsp::lumo_1_1_init(1, 2, 3), 0);
  NetWriter written;
  WritePooledNet(written, 1, 1);
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  std::vector<std::byte> registered(256), target(256);
  uint64_t id = 0;
  size_t image_size = 0, params_size = 0;
  {
    LoadedNet run(written, DspTarget());
    image_size = run.image().header().image_size;
    params_size = run.image().header().param_size;
    id = dsp::NetOf(run.handle()).remote_id;
    run.SetInput(0, inputs[0]);
    ASSERT_EQ(run.Run(), KivoStatus::kOk);  // asks for the output dims first
    ASSERT_EQ(mf_Kivo_SetExternalData(run.handle(), registered.data(), 256), KivoStatus::kOk);
    ASSERT_EQ(mf_Kivo_ExportExternalData(run.handle(), target.data()),
              KivoStatus::kBadArgument);  // all zeros
    ASSERT_EQ(mf_Kivo_SetExternalDataMode(run.handle(), 5), KivoStatus::kOk);
  }
  ASSERT_GT(id, 0xFFFFFFFFu);
  const auto low = static_cast<uint32_t>(id), high = static_cast<uint32_t>(id >> 32);
  const uint32_t kNoWorkspace = 0;
  const uint32_t input_bytes = 2 * 4 * 6, output_bytes = 2 * 2 * 3;

  struct Expected {
    uint32_t scalars;
    std::vector<uint32_t> words;
    std::vector<uint64_t> lengths;  // of every buffer
  };
  const std::vector<Expected> expected = {
      {0x00010000, {1, 2, 3}, {12}},
      {0x01030100,
       {uint32_t(image_size), uint32_t(params_size), kNoWorkspace},
       {12, image_size, params_size, 16}},
      {0x06020200, {low, high, 2, 2}, {16, 128, 4, 128}},
      {0x02030200, {low, high, 2, input_bytes, output_bytes, 0}, {24, 128, input_bytes, 4, output_bytes}},
      {0x07020100, {low, high, 256, 0}, {16, 256, 4}},
      {0x08020200, {low, high, 256, 256}, {16, 256, 4, 256}},
      {0x09010100, {low, high, 5, 0}, {16, 4}},
      {0x05010100, {low, high}, {8, 4}},
  };
  const std::vector<standin::LoggedCall> log = standin::CallLog();
  ASSERT_EQ(log.size(), expected.size());
  for (size_t index = 0; index < log.size(); ++index) {
    SCOPED_TRACE(testing::Message() << "method " << MethodOf(log[index]));
    EXPECT_EQ(log[index].handle, dsp::lumo_1_1_handle());
    EXPECT_EQ(log[index].scalars, expected[index].scalars);
    EXPECT_EQ(SentWords(log[index]), expected[index].words);
    std::vector<uint64_t> lengths;
    for (const RemoteBuffer& buffer : log[index].buffers) lengths.push_back(buffer.length);
    EXPECT_EQ(lengths, expected[index].lengths);
  }
  // What the DSP answers in place replaces what was sent.
  EXPECT_EQ(log[2].buffers[1].data, log[2].buffers[3].data);
  EXPECT_EQ(log[5].buffers[1].data, registered.data());
  EXPECT_EQ(log[5].buffers[3].data, registered.data());
}

TEST(DspRemoteInterface, AFailedCallLeavesTheOutputsAlone) {
  uint64_t id = 77;
  uint32_t value = 88;
  standin::FailNthCall(1);
  const char image[16] = {}, params[16] = {};
  EXPECT_EQ(dsp::lumo_1_1_create(image, 16, params, 16, 0, &id, &value), standin::kFault);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(value, 88u);
  // The far side refuses what the interface does not allow, and ids that it never gave.
  EXPECT_EQ(dsp::lumo_1_1_create(image, 16, params, 16, 0, &id, &value), standin::kBadCall);
  EXPECT_EQ(dsp::lumo_1_1_release(12345, &value), standin::kUnknownNet);
  EXPECT_EQ(value, 88u);
}

TEST(DspRemoteInterface, SwapsOnlyWhileTheWordHoldsTheExpectedValue) {
  uint32_t word = 5;
  EXPECT_EQ(dsp::mf_Kivo_Dsp_AtomicCas(&word, 9, 4), 5u);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(dsp::mf_Kivo_Dsp_AtomicCas(&word, 9, 5), 5u);
  EXPECT_EQ(word, 9u);
}

}  // namespace
}  // namespace zeltora::nn
