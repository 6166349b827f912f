// Runs networks for the CPU whose outputs are their inputs, so that every conversion shows.
#include "runner/engine_network.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "netwriter/cpu/cpu_target.h"
#include "netwriter/net_writer.h"
#include "runner/model_lifecycle.h"
#include "runner/network_file.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using Bytes = std::vector<uint8_t>;
using Floats = std::vector<float>;
using nn::writer::SavedNet;

// The engine reports memory that is too short with this status, and it reaches the caller without
// translation.
constexpr auto kTooShort = static_cast<StatusCode>(nn::KivoStatus::kNoMemory);
// A value becomes (byte - mean) / scale, each channel with its own pair; the third maps 255 to
// 127.
constexpr TensorDesc kTwoPixels = {
    .rows = 1, .columns = 2, .channels = 3, .mean = {128, 0, 0}, .scale = {1, 2, 255.0f / 127}};

// The input is also the output, so what comes back is what the conversion handed to the engine.
SavedNet Identity(const nn::writer::TensorFormat& format = {}) {
  nn::writer::NetWriter net;
  net.Output(net.Input({.c = 3, .h = 1, .w = 2}, format));
  return net.Save(nn::writer::CpuTarget());
}

// Holds a pointer and no copy, so the bytes must outlive the entry and the network loaded from it.
BlobSource InMemory(const std::vector<std::byte>& bytes) {
  return {bytes.data(), static_cast<uint32_t>(bytes.size())};
}

NetworkEntry EntryFor(const SavedNet& net) {
  return {InMemory(net.image), InMemory(net.params), {kTwoPixels}, {kTwoPixels}};
}

// Releases whether or not loading succeeded, since a failed load may have left something behind.
StatusCode LoadAndRelease(const NetworkEntry& entry) {
  EngineNetwork network(entry, {});
  const StatusCode status = network.Load();
  EXPECT_EQ(network.Release(), kOk);
  return status;
}

Floats RunOnce(const NetworkEntry& entry, const Bytes& input, InputOrder order = InputOrder::kInterleaved,
               const int32_t* dims = nullptr, StatusCode status = kOk) {
  EngineNetwork network(entry, {});
  EXPECT_EQ(network.Load(), kOk);
  Floats output(entry.outputs[0].size());
  const uint8_t* const inputs[] = {input.data()};
  float* const outputs[] = {output.data()};
  EXPECT_EQ(network.Run(inputs, outputs, order, dims), status);
  EXPECT_EQ(network.Release(), kOk);
  // After the release the network must refuse to run instead of using memory it gave back.
  EXPECT_EQ(network.Run(inputs, outputs, order, dims), kModelNotInitialised);
  return output;
}

TEST(EngineNetwork, NormalisesIntoPlanes) {
  const SavedNet net = Identity();
  // The first pixel is 0, 1, 0 and the second 255, 3, 255. Channel 0 gives -128 and 127, channel 1
  // gives 1 / 2 and 3 / 2, and channel 2 gives 0 and 127.
  const Floats expected = {-128, 127, 0.5f, 1.5f, 0, 127};
  EXPECT_EQ(RunOnce(EntryFor(net), {0, 1, 0, 255, 3, 255}), expected);
  EXPECT_EQ(RunOnce(EntryFor(net), {0, 255, 1, 3, 0, 255}, InputOrder::kPlanar), expected);
  // A value outside the known orders is refused when it runs, not when it loads.
  RunOnce(EntryFor(net), Bytes(6), InputOrder{2}, nullptr, kInvalidArgument);
}

TEST(EngineNetwork, PassesDimsOn) {
  const SavedNet net = Identity();
  NetworkEntry entry = EntryFor(net);
  // The network was written for two pixels, so one pixel works only if the dims given to Run reach
  // the engine.
  entry.inputs[0].columns = entry.outputs[0].columns = 1;
  constexpr int32_t kOnePixel[] = {1, 3, 1, 1, 1};
  EXPECT_EQ(RunOnce(entry, {130, 4, 0}, InputOrder::kInterleaved, kOnePixel), (Floats{2, 2, 0}));
}

TEST(EngineNetwork, QuantisesWithHalvesDownAndWraps) {
  const SavedNet net = Identity(nn::writer::Quantized(1, 0));
  NetworkEntry entry = EntryFor(net);
  entry.quantized = true;
  // 5 / 2 = 2.5 goes to 2 and 7 / 2 = 3.5 to 3. 127 - 128 = -1 wraps to 255 instead of stopping at
  // 0.
  EXPECT_EQ(RunOnce(entry, {131, 5, 0, 127, 7, 255}), (Floats{3, 255, 2, 3, 0, 127}));

  entry.inputs[0].quantization_scale = entry.outputs[0].quantization_scale = 0.5;
  entry.inputs[0].zero_point = entry.outputs[0].zero_point = 10;
  // With a zero point of 10, -1 is stored as -1 / 0.5 + 10 = 8 and read back as -1. The halves
  // survive too, as 2.5 is stored as 15.
  EXPECT_EQ(RunOnce(entry, {131, 5, 0, 127, 7, 0}), (Floats{3, -1, 2.5f, 3.5f, 0, 0}));
}

TEST(EngineNetwork, HandsRawBytesToTheEngine) {
  const SavedNet net = Identity(nn::writer::Quantized(1, 0));
  NetworkEntry entry = EntryFor(net);
  entry.quantized = entry.inputs[0].is_raw = true;
  // Mean and scale are skipped, but the interleaved pixels are still split into planes: 1, 4, then
  // 2, 5, then 3, 6.
  EXPECT_EQ(RunOnce(entry, {1, 2, 3, 4, 5, 6}), (Floats{1, 4, 2, 5, 3, 6}));
}

TEST(EngineNetwork, RefusesShortAndForeignSources) {
  SavedNet net = Identity();
  const test::HostMemWatch memory;
  // Builds a new entry for each change, so one damaged field does not carry over to the next
  // check.
  const auto status_with = [&](auto change) {
    NetworkEntry entry = EntryFor(net);
    change(entry);
    return LoadAndRelease(entry);
  };
  EXPECT_EQ(status_with([](NetworkEntry& entry) { entry.weights.data = nullptr; }), kInvalidArgument);
  EXPECT_EQ(status_with([](NetworkEntry& entry) { entry.graph.size = 159; }), kTooShort);
  EXPECT_EQ(status_with([](NetworkEntry& entry) { --entry.graph.size; }), kTooShort);
  EXPECT_EQ(status_with([](NetworkEntry& entry) { --entry.weights.size; }), kTooShort);

  // Changes the image itself rather than an entry, so it has to come after the checks that need it
  // whole.
  nn::NetImage(net.image.data()).header().device = nn::DeviceCode{9};
  EXPECT_NE(LoadAndRelease(EntryFor(net)), kOk);
  EXPECT_EQ(memory.live_blocks(), 0);
}

// Works in a folder of its own, which has a data/.
class NetworkFiles : public testing::Test {
 protected:
  // The loader finds its files relative to the working directory, which belongs to the whole
  // process and must be put back afterwards.
  NetworkFiles() {
    std::string pattern = testing::TempDir() + "network_files_XXXXXX";
    std::filesystem::current_path(folder_ = mkdtemp(pattern.data()));
    std::filesystem::create_directory("data");
  }
  ~NetworkFiles() override {
    // Leaves the folder before deleting it.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  // An existing file is overwritten and cut to the new length, which lets a test reuse a name with
  // fewer bytes. The source holds the name alone, without the data/ in front.
  static BlobSource InFile(const char* name, std::span<const std::byte> bytes) {
    std::ofstream(std::string("data/") + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    return {.data = name, .from_file = true};
  }

 private:
  // Initialised before the constructor body runs, and so before the directory is changed.
  std::filesystem::path previous_ = std::filesystem::current_path();
  std::filesystem::path folder_;
};

TEST_F(NetworkFiles, LoadFromData) {
  const SavedNet net = Identity();
  NetworkEntry entry = EntryFor(net);
  entry.graph = InFile("graph", net.image);
  entry.weights = InFile("weights", net.params);
  EXPECT_EQ(RunOnce(entry, {128, 2, 0, 129, 4, 0}), (Floats{0, 1, 1, 2, 0, 0}));

  // A short file gives kFileTooShort, not the engine's status that a short block in memory gives.
  for (const size_t size : {size_t{100}, net.image.size() - 1}) {
    entry.graph = InFile("graph", std::span(net.image).first(size));
    EXPECT_EQ(LoadAndRelease(entry), kFileTooShort);
  }
  // Cut to 255 bytes, the second path would name the graph.
  for (const std::string& name : {std::string("missing"), std::string(245, '/') + "graph.old"}) {
    // data/ with 245 slashes and graph is exactly 255 characters, and repeated slashes name the
    // same folder. The .old must therefore not be dropped, or the file would open.
    entry.graph.data = name.c_str();
    EXPECT_EQ(LoadAndRelease(entry), kFileCannotOpen);
  }
}

TEST_F(NetworkFiles, ReadFileTakesACap) {
  InFile("five", std::vector(5, std::byte{7}));
  // A cap of 0 reads the whole file, 3 stops early, and 9 allocates nine bytes although the file
  // has five.
  for (const auto& [cap, allocated, read] : {std::array<size_t, 3>{0, 5, 5}, {3, 3, 3}, {9, 9, 5}}) {
    HostBuffer<uint8_t> buffer;
    // Passes the cap in and brings the allocated size back; the count of bytes read is separate
    // because it may be smaller.
    size_t size = cap;
    size_t bytes_read = 0;
    ASSERT_EQ(ModelRunner_ReadFile({}, "data/five", buffer, &size, &bytes_read), kOk);
    EXPECT_EQ(std::tuple(size, buffer.size(), bytes_read, buffer[read - 1]),
              std::tuple(allocated, allocated, read, 7));
  }
  HostBuffer<uint8_t> buffer;
  // The next allocation is the one for the contents, and its failure has a status of its own.
  HostMemFailNth(1);
  EXPECT_EQ(ModelRunner_ReadFile({}, "data/five", buffer, nullptr), kFileOutOfMemory);
}

TEST(ModelOnTheEngine, LabelsPixelsOrReportsMissingMemory) {
  const SavedNet net = Identity();
  const ModelDescriptor descriptor = {ModelType::kPlain, 2, 1, 2, 1, 2, 3, {EntryFor(net), EntryFor(net)}};
  // The first pixel becomes 72, 4.5 and about 4.5, so label 0; the second becomes -128, 4.5 and
  // about 45, so label 2.
  const Bytes input = {200, 9, 9, 0, 9, 90};
  const test::HostMemWatch memory;
  int out_of_memory = 0;
  Bytes labels(2, 9);
  // The body runs again for each allocation made to fail, so it must start from a new instance and
  // leave nothing allocated.
  const int failures = test::FailEachAllocationInTurn([&] {
    ModelInstance instance;
    ModelRunner_Build(instance, nullptr, 50, descriptor);
    const StatusCode initialised = ModelRunner_Init(instance);
    const StatusCode ran = ModelRunner_Run(&instance, input.data(), labels.data());
    // A failed initialisation has to make Run report kModelNotInitialised, and a successful one
    // must not.
    EXPECT_EQ(initialised != kOk, ran == kModelNotInitialised);
    out_of_memory += initialised == kOutOfMemory || ran == kOutOfMemory;
    EXPECT_EQ(ModelRunner_Release(instance), kOk);
    EXPECT_EQ(memory.live_blocks(), 0);
  });
  // Each forced failure surfaces as kOutOfMemory from one of the two calls; a failure that was
  // swallowed would make the counts differ.
  EXPECT_EQ(out_of_memory, failures);
  // Holds the result of a pass that got its memory, since the labels start as 9.
  EXPECT_EQ(labels, (Bytes{0, 2}));

  ModelInstance instance;
  ModelRunner_Build(instance, nullptr, 8000, descriptor);
  // The id decides here: the descriptor still lists two networks, but this id gets none of them.
  EXPECT_EQ(ModelRunner_Init(instance), kModelHasNoNetwork);
}

}  // namespace
}  // namespace zeltora
