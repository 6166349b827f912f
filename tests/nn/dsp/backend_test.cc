/*
 * Runs networks saved for the DSP against a fake peer, which logs remote calls, counts what is
 * still alive on its side, and can fail a chosen call or change one word of an answer. Where
 * results matter, the same written network also runs on the CPU and its bytes are the expected
 * ones. DspBackend resets the peer around each test and checks for leftovers; OneToOne adds a
 * loaded network with one input and one output for tests that call the C functions by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dsp_nets.h"
#include "nn/dsp/dsp_net.h"
#include "nn/dsp/remote.h"
#include "nn/engine/engine.h"
#include "support/faults.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
namespace standin = fastrpc_standin;

// The state of the fake peer outlives a single test, so it is reset on both sides. The checks sit
// in the base destructor because the members of a derived fixture, and the locals of the test
// body, are destroyed before it runs.
class DspBackend : public ::testing::Test {
 protected:
  DspBackend() { standin::Reset(); }
  // After the networks of a derived fixture are gone.
  ~DspBackend() override {
    EXPECT_EQ(standin::GetCounters().live_nets, 0);
    EXPECT_EQ(standin::GetCounters().live_shared_blocks, 0);
    standin::Reset();
  }
};

// Input number i is fed with inputs[i], so the vector must be in the order of the network's
// inputs.
KivoStatus RunAll(LoadedNet& run, const std::vector<Dense<uint8_t>>& inputs) {
  for (uint32_t index = 0; index < inputs.size(); ++index) run.SetInput(index, inputs[index]);
  return run.Run();
}

// Searches from the newest call backwards and returns null if the method was not called. The
// result points into a static copy of the log that the next call of this function replaces, so use
// it before asking again.
const standin::LoggedCall* LastCallOf(uint32_t method) {
  static std::vector<standin::LoggedCall> log;
  log = standin::CallLog();
  for (auto call = log.rbegin(); call != log.rend(); ++call) {
    if (MethodOf(*call) == method) return &*call;
  }
  return nullptr;
}

// The far side runs the image on its CPU, so the image is the CPU's, but for what this side reads.
TEST(DspTarget, WritesTheCpusImageWithItsOutputsStated) {
  NetWriter written;
  WriteConvNet(written);
  SavedNet dsp = written.Save(DspTarget()), cpu = written.Save(CpuTarget());
  const NetImage image(dsp.image.data());
  EXPECT_EQ(image.header().device, DeviceCode::kDsp);
  EXPECT_EQ(image.header().workspace_size, 0u);  // else a caller would pass one, which the DSP refuses
  // The image keeps its memory plan although its header asks the caller for no workspace.
  EXPECT_NE(image.header().memory_plan.offset, 0u);
  EXPECT_GT(NetImage(cpu.image.data()).header().workspace_size, 0u);
  const IoNodeParams& output =
      Node(image, image.items(image.header().nodes.outputs)[0]).params<IoNodeParams>();
  EXPECT_EQ(output.dims.get(), (Dims{2, 4, 3, 9}));
  EXPECT_EQ(output.type, DataTypeCode::kUint8);
  // The same weights, paired with another image.
  EXPECT_TRUE(std::equal(dsp.params.begin() + sizeof(ParamBlobHeader), dsp.params.end(),
                         cpu.params.begin() + sizeof(ParamBlobHeader), cpu.params.end()));
}

TEST_F(DspBackend, GivesTheCpuBackendsBytes) {
  NetWriter written;
  WriteConvNet(written);
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  // Both are loaded from one writer, so they share weights and quantization and may be compared
  // byte for byte.
  LoadedNet cpu(written), dsp(written, DspTarget());
  ASSERT_EQ(dsp.load_status(), KivoStatus::kOk);
  ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
  ASSERT_EQ(RunAll(dsp, inputs), KivoStatus::kOk);
  EXPECT_EQ(dsp.Output<uint8_t>().dims, (Dims{2, 4, 3, 9}));
  EXPECT_EQ(dsp.Output<uint8_t>().values, cpu.Output<uint8_t>().values);
}

// Each item's floats are s * q - s * z of the bytes that the CPU computes.
TEST_F(DspBackend, ExpandsBytesIntoFloatsForEveryBatchItem) {
  NetWriter written;
  WriteConvNet(written);
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  LoadedNet cpu(written), dsp(written, DspTarget());
  dsp.SetOutputType(0, DataTypeCode::kFloat32);
  ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
  ASSERT_EQ(RunAll(dsp, inputs), KivoStatus::kOk);

  // With 0.25 and 100 a byte of 104 becomes 26 - 25 = 1.
  const float scale = mf_Kivo_GetOutputScale(dsp.handle(), 0);
  const auto zero_point = static_cast<int32_t>(mf_Kivo_GetOutputZeroPoint(dsp.handle(), 0));
  ASSERT_EQ(scale, 0.25f);
  ASSERT_EQ(zero_point, 100);
  const Dense<uint8_t> bytes = cpu.Output<uint8_t>();
  std::vector<float> expected;
  // Computed as two products and a difference, in the same form as the description above, because
  // the floats are compared for equality.
  for (const uint8_t q : bytes.values) expected.push_back(scale * q - scale * static_cast<float>(zero_point));
  EXPECT_EQ(dsp.Output<float>().values, expected);
}

TEST_F(DspBackend, DequantisesInAscendingOrderInPlace) {
  constexpr int64_t kElements = 37;  // two vectors and a tail
  constexpr int64_t kItems = 2;
  // Room for the floats of both items, 148 bytes each. The quantized bytes of an item lie in the
  // last quarter of its own part.
  std::vector<std::byte> buffer(kItems * 4 * kElements, std::byte{0xEE});
  std::vector<uint8_t> bytes(kItems * kElements);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 14);
  for (int64_t item = 0; item < kItems; ++item) {
    // Item 0 has its bytes at 111 to 147 and item 1 at 259 to 295. Float i covers 4i to 4i + 3 and
    // byte i sits at 111 + i, so going upwards no byte is overwritten before it is read: the last
    // float, 36, ends at 147, just where its own byte lies.
    std::memcpy(buffer.data() + item * 4 * kElements + 3 * kElements, bytes.data() + item * kElements,
                kElements);
  }
  dsp::DequantizeInPlace(buffer.data(), kItems, kElements, 0.5f, 10);
  std::vector<float> floats(bytes.size());
  std::memcpy(floats.data(), buffer.data(), buffer.size());
  EXPECT_EQ(floats[0], 2.0f);  // byte 14
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(floats[i], 0.5f * bytes[i] - 5.0f) << i;
}

// The run method goes by the larger side; places that no tensor fills are empty.
TEST_F(DspBackend, ChoosesTheRunMethodByTensorCount) {
  struct Case {
    int inputs, outputs;
    // The method is in the top byte, then the number of buffers sent, then the number of buffers
    // returned: 0x03060500 is method 3 with 6 going out and 5 coming back.
    uint32_t scalars;  // 0: no run
    KivoStatus status;
  };
  // The methods have 1, 4 and 8 places a side. One input with two outputs already needs the
  // second, and nine tensors on a side fit none.
  const Case cases[] = {{1, 1, 0x02030200, KivoStatus::kOk}, {1, 2, 0x03060500, KivoStatus::kOk},
                        {2, 2, 0x03060500, KivoStatus::kOk}, {4, 4, 0x03060500, KivoStatus::kOk},
                        {5, 5, 0x040a0900, KivoStatus::kOk}, {1, 8, 0x040a0900, KivoStatus::kOk},
                        {9, 9, 0, KivoStatus::kUnsupported}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputs << " inputs, " << c.outputs << " outputs");
    NetWriter written;
    WritePooledNet(written, c.inputs, c.outputs);
    const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
    LoadedNet cpu(written), dsp(written, DspTarget());
    ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
    // Drops the calls made while loading, so that the search below finds calls of this run.
    standin::Reset();
    ASSERT_EQ(RunAll(dsp, inputs), c.status);
    const standin::LoggedCall* run = LastCallOf(c.scalars >> 24);
    if (c.scalars == 0) {
      // None of the three run methods may have been called.
      EXPECT_EQ(LastCallOf(2), nullptr);
      EXPECT_EQ(LastCallOf(3), nullptr);
      EXPECT_EQ(LastCallOf(4), nullptr);
      continue;
    }
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->scalars, c.scalars);
    // Three buffers are not tensors: two before the inputs and one between inputs and outputs.
    // Method 3 has 11 buffers, so (11 - 3) / 2 = 4 places a side.
    const size_t places = (run->buffers.size() - 3) / 2;
    // 64 bytes for each tensor that the network has, not for each place: one input and two outputs
    // take 192, though the method offers four places a side.
    EXPECT_EQ(run->buffers[1].length, 64u * (c.inputs + c.outputs));
    for (size_t place = 0; place < places; ++place) {
      // With 4 places the inputs are buffers 2 to 5 and the outputs buffers 7 to 10.
      const RemoteBuffer input = run->buffers[2 + place], output = run->buffers[3 + places + place];
      EXPECT_EQ(input.data == nullptr, place >= size_t(c.inputs)) << place;
      EXPECT_EQ(output.data == nullptr, place >= size_t(c.outputs)) << place;
      EXPECT_TRUE(input.data || input.length == 0);
      EXPECT_TRUE(output.data || output.length == 0);
    }
    for (int output = 0; output < c.outputs; ++output) {
      EXPECT_EQ(dsp.Output<uint8_t>(output).values, cpu.Output<uint8_t>(output).values) << output;
    }
  }
}

// A network of one input and one output, loaded on the DSP, for calls by hand.
class OneToOne : public DspBackend {
 protected:
  // Fills itself on construction, so that the fixture can load it in the initializer of its next
  // member.
  struct Written : NetWriter {
    Written() { WritePooledNet(*this, 1, 1); }
  };

  Kivo_Net handle() const { return dsp.handle(); }
  const dsp::DspNet& net() const { return dsp::NetOf(dsp.handle()); }

  // Must stand before dsp, which is loaded from it.
  Written written;
  // Tests can still write dsp::NetOf, since the lookup of a name before :: passes over objects and
  // finds the namespace.
  LoadedNet dsp{written, DspTarget()};
};

TEST_F(OneToOne, DescribesItsTensorsAsTheImageDoes) {
  // Descriptors of the inputs come first and those of the outputs follow, so with one input the
  // output is number 1.
  const dsp::DspTensorDesc& input = net().working[0];
  const dsp::DspTensorDesc& output = net().working[1];
  EXPECT_EQ(std::vector(input.dims, input.dims + kRank), (std::vector{1, 2, 4, 6, 1}));
  EXPECT_EQ(std::vector(output.dims, output.dims + kRank), (std::vector{1, 2, 2, 3, 1}));
  EXPECT_EQ(input.type, DataTypeCode::kUint8);
  EXPECT_EQ(output.type, DataTypeCode::kUint8);
  EXPECT_EQ(mf_Kivo_GetInputScale(handle(), 0), 0.5f);
  EXPECT_EQ(mf_Kivo_GetInputZeroPoint(handle(), 0), 10u);
  EXPECT_EQ(mf_Kivo_GetOutputScale(handle(), 0), 0.5f);
  // Before any setter is called, the working descriptors equal the ones kept from the load.
  EXPECT_EQ(std::memcmp(net().initial, net().working, 2 * sizeof(dsp::DspTensorDesc)), 0);
}

TEST_F(OneToOne, SettersStopAtTheFirstValueBelowOneAndIgnoreOtherIndexes) {
  // The 3 is taken, the 0 ends the copy, and the fives after it are not looked at, so the
  // channels, height and width stay 2, 4 and 6.
  const int32_t dims[kRank] = {3, 0, 5, 5, 1};
  mf_Kivo_SetInputDims(handle(), 0, dims);
  EXPECT_EQ(std::vector(net().working[0].dims, net().working[0].dims + kRank), (std::vector{3, 2, 4, 6, 1}));
  // The 16 comes after the -1 and is not taken, although it would be valid by itself.
  const int32_t align[4] = {8, 4, -1, 16};
  mf_Kivo_SetOutputAlign(handle(), 0, align);
  EXPECT_EQ(std::vector(net().working[1].align, net().working[1].align + 4), (std::vector{8, 4, 1, 1}));

  // A copy of both descriptors, to show that setters with an index out of range change no byte of
  // either.
  const std::vector<std::byte> before(reinterpret_cast<const std::byte*>(net().working),
                                      reinterpret_cast<const std::byte*>(net().working + 2));
  mf_Kivo_SetInputDims(handle(), 1, dims);
  mf_Kivo_SetOutputDataType(handle(), 1, DataTypeCode::kFloat16);
  mf_Kivo_SetInputData(handle(), 7, nullptr);
  EXPECT_EQ(std::memcmp(before.data(), net().working, before.size()), 0);
  // Getters with an index out of range answer with a neutral scale of 1 and a zero point of 0.
  EXPECT_EQ(mf_Kivo_GetInputScale(handle(), 1), 1.0f);
  EXPECT_EQ(mf_Kivo_GetOutputZeroPoint(handle(), 1), 0u);
}

TEST_F(OneToOne, DimsLeaveOutTrailingOnes) {
  const int32_t dims[kRank] = {1, 3, 1, 1, 1};
  mf_Kivo_SetInputDims(handle(), 0, dims);
  // The image's H and W stay, as the setter stops at none of these; so describe them as ones by hand.
  dsp::NetOf(handle()).working[0].dims[2] = dsp::NetOf(handle()).working[0].dims[3] = 1;
  // Without a buffer the call still returns the number of dims.
  EXPECT_EQ(mf_Kivo_GetInputDims(handle(), 0, nullptr, 0), 2u);
  std::array<int32_t, 5> out = {-1, -1, -1, -1, -1};
  EXPECT_EQ(mf_Kivo_GetInputDims(handle(), 0, out.data(), 5), 2u);
  // A zero follows the last dim when there is room for it, and the places after it keep their
  // content. With room for exactly two, as below, no zero is written.
  EXPECT_EQ(out, (std::array{1, 3, 0, -1, -1}));
  out.fill(-1);
  EXPECT_EQ(mf_Kivo_GetInputDims(handle(), 0, out.data(), 2), 2u);
  EXPECT_EQ(out, (std::array{1, 3, -1, -1, -1}));
}

// The peer answers with addresses of its own; runs still go to the caller's buffers.
TEST_F(OneToOne, OutputDimsComeFromThePeerButAddressesStayTheCallers) {
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  LoadedNet cpu(written);
  ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
  std::vector<uint8_t> input = inputs[0].values, output(cpu.Output<uint8_t>().values.size(), 0xEE);
  mf_Kivo_SetInputData(handle(), 0, input.data());
  mf_Kivo_SetOutputData(handle(), 0, output.data());
  // The rest of the array is zero, so the setter stops after the batch and changes nothing else.
  const int32_t dims[kRank] = {2};
  mf_Kivo_SetInputDims(handle(), 0, dims);
  std::array<int32_t, 5> out{};
  EXPECT_EQ(mf_Kivo_GetOutputDims(handle(), 0, out.data(), 5), 4u);
  // The batch of 2 set on the input comes back in the output's dims, followed by the zero that
  // ends them.
  EXPECT_EQ(out, (std::array{2, 2, 2, 3, 0}));
  EXPECT_EQ(net().working[0].data, std::bit_cast<uintptr_t>(input.data()));
  EXPECT_EQ(net().working[1].data, std::bit_cast<uintptr_t>(output.data()));

  // Both batches go back to 1. The output's descriptor has taken the peer's 2, and left so it
  // would describe twice the bytes that the buffer holds.
  const int32_t one[kRank] = {1};
  mf_Kivo_SetInputDims(handle(), 0, one);
  mf_Kivo_SetOutputDims(handle(), 0, one);
  EXPECT_EQ(mf_Kivo_Forward(handle()), KivoStatus::kOk);
  EXPECT_EQ(output, cpu.Output<uint8_t>().values);
}

// The peer's answer to the tensor query, with one word changed in turn. What the caller's buffers were sized
// by must come back as it went, or the answer is refused: no dims, and the descriptors stay as they were. The
// dims of the outputs and every scale and zero point are taken; the addresses and the reserved word stay
// ours. The run that follows moves exactly the bytes of the caller's exact-size buffers.
TEST_F(OneToOne, TakesOfThePeersTensorAnswerOnlyWhatLeavesTheCallersBuffersAlone) {
  enum Outcome { kRefused, kTaken, kIgnored };
  struct Case {
    const char* what;
    uint32_t tensor;  // 0 the input, 1 the output
    // An offset in bytes to a word of 4: dims + 12 is the fourth dim, the width, and align + 4 is
    // the second alignment.
    size_t byte;      // of the word in the descriptor
    uint32_t word;
    DataTypeCode output_type;  // as the caller asks for it
    Outcome outcome;
  };
  using dsp::DspTensorDesc;
  const auto code = [](auto value) { return static_cast<uint32_t>(value); };
  const Case cases[] = {
      {"an output's type: floats for bytes", 1, offsetof(DspTensorDesc, type), code(DataTypeCode::kFloat32),
       DataTypeCode::kUint8, kRefused},
      {"an output's type: bytes for floats", 1, offsetof(DspTensorDesc, type), code(DataTypeCode::kUint8),
       DataTypeCode::kFloat32, kRefused},
      {"an input's type", 0, offsetof(DspTensorDesc, type), code(DataTypeCode::kFloat32),
       DataTypeCode::kUint8, kRefused},
      {"an output's layout", 1, offsetof(DspTensorDesc, layout), code(LayoutCode::kBatchesOf128),
       DataTypeCode::kUint8, kRefused},
      {"an input's layout", 0, offsetof(DspTensorDesc, layout), code(LayoutCode::kBatchesOf128),
       DataTypeCode::kUint8, kRefused},
      {"an output's row alignment", 1, offsetof(DspTensorDesc, align), 8, DataTypeCode::kFloat32, kRefused},
      {"an output's plane alignment", 1, offsetof(DspTensorDesc, align) + 4, 16, DataTypeCode::kUint8,
       kRefused},
      {"an input's row alignment", 0, offsetof(DspTensorDesc, align), 8, DataTypeCode::kUint8, kRefused},
      {"an input's batch", 0, offsetof(DspTensorDesc, dims), 2, DataTypeCode::kUint8, kRefused},
      {"an input's width", 0, offsetof(DspTensorDesc, dims) + 12, 5, DataTypeCode::kUint8, kRefused},
      {"an output's batch", 1, offsetof(DspTensorDesc, dims), 2, DataTypeCode::kUint8, kTaken},
      {"an output's width", 1, offsetof(DspTensorDesc, dims) + 12, 4, DataTypeCode::kFloat32, kTaken},
      {"an output's scale", 1, offsetof(DspTensorDesc, scale), std::bit_cast<uint32_t>(0.125f),
       DataTypeCode::kFloat32, kTaken},
      {"an output's zero point", 1, offsetof(DspTensorDesc, zero_point), 20, DataTypeCode::kFloat32, kTaken},
      {"an input's scale", 0, offsetof(DspTensorDesc, scale), std::bit_cast<uint32_t>(0.25f),
       DataTypeCode::kUint8, kTaken},
      {"an output's address", 1, offsetof(DspTensorDesc, data), 0x1234, DataTypeCode::kUint8, kIgnored},
      {"the reserved word", 1, offsetof(DspTensorDesc, reserved), 7, DataTypeCode::kUint8, kIgnored},
  };
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  LoadedNet cpu(written);
  ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
  const std::vector<uint8_t> bytes = cpu.Output<uint8_t>().values;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A network of its own for each case, since an answer that is taken stays in the descriptors.
    LoadedNet fresh(written, DspTarget());
    const Kivo_Net handle = fresh.handle();
    const dsp::DspNet& net = dsp::NetOf(handle);
    std::vector<uint8_t> input = inputs[0].values;
    mf_Kivo_SetInputData(handle, 0, input.data());
    mf_Kivo_SetOutputDataType(handle, 0, c.output_type);
    std::array<int32_t, kRank> dims = {-1, -1, -1, -1, -1};
    // An unchanged answer first, so that expected below already holds the output dims as the peer
    // gives them.
    ASSERT_EQ(mf_Kivo_GetOutputDims(handle, 0, dims.data(), kRank), 4u);
    std::vector<DspTensorDesc> expected(net.working, net.working + 2);
    if (c.outcome == kTaken) {
      // Changes one word of the copy just as the peer's answer will be changed. For the other
      // outcomes the copy stays as it is, and the descriptors must still equal it after the query.
      std::memcpy(reinterpret_cast<std::byte*>(&expected[c.tensor]) + c.byte, &c.word, sizeof(c.word));
    }

    // Set after the first query, so it is the second answer that carries the changed word.
    standin::ChangeTensorAnswer(c.tensor, c.byte, c.word);
    const uint32_t rank = mf_Kivo_GetOutputDims(handle, 0, dims.data(), kRank);
    EXPECT_EQ(rank, c.outcome == kRefused ? 0u : 4u);
    EXPECT_EQ(std::memcmp(net.working, expected.data(), 2 * sizeof(DspTensorDesc)), 0);
    if (rank > 0) {
      EXPECT_EQ(std::vector(dims.begin(), dims.begin() + 4),
                std::vector(expected[1].dims, expected[1].dims + 4));
    }

    // Sized as the caller knows it: by the dims of the latest answer that gave some.
    const DspTensorDesc& output = expected[1];
    // Normally 1 * 2 * 2 * 3 = 12. With a width of 4 it is 16 elements, or 64 bytes as floats, and
    // with a batch of 2 it is 24.
    const int32_t elements = output.dims[0] * output.dims[1] * output.dims[2] * output.dims[3];
    std::vector<std::byte> buffer(elements * ElementBytes(c.output_type), std::byte{0xEE});
    mf_Kivo_SetOutputData(handle, 0, buffer.data());
    standin::Reset();
    EXPECT_EQ(mf_Kivo_Forward(handle), KivoStatus::kOk);
    const standin::LoggedCall* run = LastCallOf(2);
    ASSERT_NE(run, nullptr);
    // With one place a side the input is buffer 2 and the output buffer 4. Their lengths must
    // equal the caller's buffers exactly, as a longer one would let the far side go past the end.
    EXPECT_EQ(run->buffers[2].length, input.size());
    EXPECT_EQ(run->buffers[4].length, buffer.size());
    if (elements != static_cast<int32_t>(bytes.size())) continue;  // what the far side fills is its affair
    if (c.output_type == DataTypeCode::kUint8) {
      EXPECT_EQ(std::vector(reinterpret_cast<const uint8_t*>(buffer.data()),
                            reinterpret_cast<const uint8_t*>(buffer.data()) + buffer.size()),
                bytes);
      continue;
    }
    std::vector<float> floats(elements), wanted;
    std::memcpy(floats.data(), buffer.data(), buffer.size());
    // The scale and zero point are those of the accepted answer. With the zero point changed to 20
    // and the scale of 0.5, a byte q has to come out as 0.5 * q - 10.
    const auto zero_point = static_cast<float>(output.zero_point);
    for (const uint8_t q : bytes) wanted.push_back(output.scale * q - output.scale * zero_point);
    EXPECT_EQ(floats, wanted);
  }
}

// Each of these is refused before the remote call.
TEST_F(OneToOne, RefusesRunsThatCannotBeDescribed) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; that is why the bytes they
    // use are static.
    void (*prepare)(Kivo_Net);
    KivoStatus status;
  };
  static std::vector<uint8_t> bytes(64);
  const Case cases[] = {
      {"floats without a buffer",
       [](Kivo_Net net) {
         // The input gets its buffer, so the missing output buffer is the one thing wrong here.
         mf_Kivo_SetInputData(net, 0, bytes.data());
         mf_Kivo_SetOutputDataType(net, 0, DataTypeCode::kFloat32);
       },
       KivoStatus::kBadArgument},
      {"a length beyond 32 bits",
       [](Kivo_Net net) {
         // 65536 * 65536 * 2 bytes is 2 to the power of 33, twice what a 32-bit length can count
         // to.
         const int32_t dims[kRank] = {1, 1 << 16, 1 << 16, 2, 1};
         mf_Kivo_SetInputDims(net, 0, dims);
       },
       KivoStatus::kBadArgument},
      {"an element count beyond 64 bits",
       [](Kivo_Net net) {
         // The product of five such dims overflows 64 bits, so it has to be caught while
         // multiplying and not by looking at the result.
         const int32_t dims[kRank] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
         mf_Kivo_SetInputDims(net, 0, dims);
       },
       KivoStatus::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedNet fresh(written, DspTarget());
    c.prepare(fresh.handle());
    standin::Reset();
    EXPECT_EQ(mf_Kivo_Forward(fresh.handle()), c.status);
    // An empty log shows that the refusal came from this side.
    EXPECT_EQ(standin::CallLog().size(), 0u);
  }
  standin::Reset();
  // Running on the CPU alone is an option that the DSP backend does not offer.
  const RunOptions cpu_only = {.cpu_only = 1};
  EXPECT_EQ(mf_Kivo_Forward(handle(), &cpu_only), KivoStatus::kUnsupported);
  EXPECT_EQ(standin::CallLog().size(), 0u);
}

TEST_F(OneToOne, FloatsNeedAUint8Network) {
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  // Makes the network look as if its own output were floats, so there would be no bytes to expand.
  dsp::NetOf(handle()).initial[1].type = DataTypeCode::kFloat32;
  dsp.SetOutputType(0, DataTypeCode::kFloat32);
  EXPECT_EQ(RunAll(dsp, inputs), KivoStatus::kUnsupported);
  // Unlike the refusals above, this one comes after the run has gone to the peer.
  EXPECT_NE(LastCallOf(2), nullptr);
}

TEST_F(OneToOne, AnswersTheEmptyOperations) {
  EXPECT_EQ(mf_Kivo_QueryNet(dsp.image().base(), QueryKey::kBackendWorkspaceSize), 101u);
  EXPECT_EQ(mf_Kivo_Reserved19(handle(), 0), KivoStatus::kUnsupported);
  EXPECT_EQ(mf_Kivo_UploadExternalData(handle()), KivoStatus::kUnsupported);
  EXPECT_EQ(mf_Kivo_SetParam(handle(), 1, nullptr, DataTypeCode::kFloat32), KivoStatus::kUnsupported);
  EXPECT_EQ(mf_Kivo_ExportExternalData(handle(), nullptr), KivoStatus::kUnsupported);  // nothing registered
  EXPECT_EQ(mf_Kivo_SetExternalDataMode(handle(), 7), KivoStatus::kOk);
  // The mode is passed on to the peer as it is, without a check of its range on this side.
  EXPECT_EQ(standin::LastQueryValue(), 7u);
}

TEST_F(DspBackend, RefusesACallersWorkspaceWithoutCallingTheDsp) {
  NetWriter written;
  WritePooledNet(written, 1, 1);
  SavedNet saved = written.Save(DspTarget());
  // Any workspace is refused, whatever its size, because the saved image asks for none.
  std::vector<std::byte> workspace(64);
  Kivo_Net handle = nullptr;
  EXPECT_EQ(mf_Kivo_LoadNet(&handle, saved.image.data(), saved.image.size(), saved.params.data(),
                            saved.params.size(), workspace.data(), workspace.size()),
            KivoStatus::kBadArgument);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(standin::CallLog().empty());
}

TEST_F(DspBackend, LoadsIntoSharedMemoryOfItsOwn) {
  NetWriter written;
  WritePooledNet(written, 1, 1);
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  LoadedNet cpu(written);
  ASSERT_EQ(RunAll(cpu, inputs), KivoStatus::kOk);
  SavedNet saved = written.Save(DspTarget());
  Kivo_Net handle = nullptr;
  ASSERT_EQ(mf_Kivo_LoadNetOwnMemory(&handle, saved.image.data(), saved.image.size(), saved.params.data(),
                                     saved.params.size()),
            KivoStatus::kOk);
  EXPECT_EQ(standin::GetCounters().live_shared_blocks, 0);  // freed once the DSP has its copy
  std::vector<uint8_t> input = inputs[0].values, output(cpu.Output<uint8_t>().values.size());
  mf_Kivo_SetInputData(handle, 0, input.data());
  mf_Kivo_SetOutputData(handle, 0, output.data());
  EXPECT_EQ(mf_Kivo_Forward(handle), KivoStatus::kOk);
  EXPECT_EQ(output, cpu.Output<uint8_t>().values);
  // The handle is released by hand, as no LoadedNet owns it; otherwise the fixture's destructor
  // would find a live network.
  EXPECT_EQ(mf_Kivo_ReleaseNet(handle), KivoStatus::kOk);
}

// Every remote call and every allocation fails in turn; each failure comes back as a status, and nothing
// stays allocated on either side.
TEST_F(DspBackend, LeaksNothingWhateverCallFails) {
  NetWriter written;
  WritePooledNet(written, 1, 1);
  const std::vector<Dense<uint8_t>> inputs = InputsFor(written);
  std::vector<std::byte> registered(256);
  std::vector<std::byte> target(256);

  // Returns whether the failure was met.
  const SavedNet written_for_dsp = written.Save(DspTarget());
  // One life of a network: load, query, run, two settings, release. Statuses are collected and not
  // asserted on the way, since any step may be the one that fails.
  const auto scenario = [&](bool own_memory) {
    // Stands before everything else in the round, so that its count covers the load as well.
    const HostMemWatch watch;
    // A copy for each round, so that none starts from an image that was loaded before.
    SavedNet saved = written_for_dsp;
    Kivo_Net handle = nullptr;
    const KivoStatus loaded = own_memory
                                  ? mf_Kivo_LoadNetOwnMemory(&handle, saved.image.data(), saved.image.size(),
                                                             saved.params.data(), saved.params.size())
                                  : mf_Kivo_LoadNet(&handle, saved.image.data(), saved.image.size(),
                                                    saved.params.data(), saved.params.size(), nullptr, 0);
    std::vector<KivoStatus> statuses = {loaded};
    uint32_t rank = 0;
    if (!Failed(loaded)) {
      std::vector<uint8_t> input = inputs[0].values, output(64);
      mf_Kivo_SetInputData(handle, 0, input.data());
      mf_Kivo_SetOutputData(handle, 0, output.data());
      // This call has no status to return; a failure inside it shows as a rank of 0, which the
      // last line of the scenario takes into account.
      rank = mf_Kivo_GetOutputDims(handle, 0, nullptr, 0);
      statuses.push_back(mf_Kivo_Forward(handle));
      statuses.push_back(mf_Kivo_SetExternalData(handle, registered.data(), 256));
      statuses.push_back(mf_Kivo_SetExternalDataMode(handle, 1));
    }
    // Also called after a failed load, with whatever handle that load left.
    const KivoStatus released = mf_Kivo_ReleaseNet(handle);
    statuses.push_back(released);
    EXPECT_EQ(watch.live_blocks(), 0);
    // A release that never reached the DSP leaves the network there, as on a phone.
    if (released != static_cast<KivoStatus>(standin::kFault)) {
      EXPECT_EQ(standin::GetCounters().live_nets, 0);
    }
    // Clears what a failed release left at the peer, so that the next round starts from nothing.
    // The shared blocks are counted after it.
    standin::DropNets();
    EXPECT_EQ(standin::GetCounters().live_shared_blocks, 0);
    const bool failed = std::ranges::any_of(statuses, [](KivoStatus s) {
      return s == static_cast<KivoStatus>(standin::kFault) || s == KivoStatus::kNoMemory;
    });
    return failed || (!Failed(loaded) && rank == 0);
  };

  // Opening the handle is itself a remote step. Done here, it cannot shift the number of the call
  // that fails in the first round.
  ASSERT_NE(dsp::lumo_1_1_handle(), dsp::kNoRemoteHandle);  // opened once for the process, and not counted
  for (const bool own_memory : {false, true}) {
    SCOPED_TRACE(own_memory ? "own memory" : "no workspace");
    int met = 0;
    // Goes on without a limit until n is past the last remote call of a round.
    for (int n = 1;; ++n) {
      standin::FailNthCall(n);
      const bool failed = scenario(own_memory);
      // Disarms the failure and tells whether it was still waiting. If so, the round made fewer
      // than n calls, and all of them have had their turn.
      if (standin::FailNthCall(0)) break;
      EXPECT_TRUE(failed) << "call " << n << " failed unseen";
      ++met;
    }
    // Loading into shared memory adds two calls that can fail. A change in the number of remote
    // calls changes these counts.
    EXPECT_EQ(met, own_memory ? 8 : 6);
    std::vector<bool> seen;
    // Three allocations fail in turn, and a fourth round runs through undisturbed, which makes
    // four entries in seen.
    EXPECT_EQ(FailEachAllocationInTurn([&] { seen.push_back(scenario(own_memory)); }), 3);
    EXPECT_EQ(seen, (std::vector{true, true, true, false}));  // the last run met no failure
  }
}

}  // namespace
}  // namespace zeltora::nn
