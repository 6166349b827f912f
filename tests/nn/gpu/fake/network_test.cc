/*
 * Loads small saved networks on a fake OpenCL device and judges them by the status they return,
 * the calls the fake recorded and the memory and arguments it kept. NetWriter builds a network,
 * Save turns it into an image and parameters, and LoadedNet or the C functions load, run and
 * release it. Fake() is state that all tests share, so its vendor and failures must be set before
 * the load that should meet them. The failure tests sweep over calls or allocations one at a time,
 * while the SmallNet tests edit the stored image before loading it.
 */
#include <latch>
#include <set>
#include <thread>

#include "api/failing_new.h"
#include "netwriter/gpu/gpu_target.h"
#include "netwriter/layers/convolution.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/graph_manager.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/ops/conv.h"
#include "nn/gpu/ops/winograd.h"
#include "nn/gpu/tensor_memory.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;
using testing::ElementsAre;
using GpuLifeCycle = OnFakeGpu;

// Batch, channels, height and width. The sizes in BusyNet follow from these: a 3x3 kernel padded
// by 1 keeps 6x6, and an unpadded 6x6 kernel reduces it to 1x1.
constexpr Dims kInput = {1, 4, 6, 6};

Constant Ones(const Dims& dims) { return Dense<float>(dims, 1).AsConstant(); }

// Has every kind of thing that an operator can own. In float16, so that both ends convert.
SavedNet BusyNet() {
  NetWriter net;
  const ConvOptions padded = {.pads = Pads::Around(1), .activation = FusedActivation::kRelu};
  Value x = net.Input(kInput);
  x = Conv(x, Ones({4, 4, 3, 3}), padded);
  x = Conv(x, Ones({4, 4, 3, 3}), padded);
  x = Conv(x, Ones({4, 4, 3, 3}), padded).RunWith(OpCode::kGpuWinogradConv);
  // Takes the same value three times, so one tensor is an input of one node more than once.
  x = AddLayer(LayerCode::kEltwise, {{x, x, x}});
  // Four groups of one channel each, with a kernel as large as the input: 6 - 6 + 1 = 1, so x
  // becomes {1, 4, 1, 1}.
  x = Conv(x, Ones({4, 1, 6, 6}), {.group = 4});
  // The weights here are a computed tensor, not a constant. Read as weights, {1, 4, 1, 1} is one
  // 1x1 filter over four channels, so the network's output is a single value.
  net.Output(AddLayer(LayerCode::kConv, {{x, x}}));
  return net.Save(GpuTarget({DataTypeCode::kFloat16}));
}

// The temporary network is released at the end of the statement, after its status is taken. A
// failed load shows in that status too, on which the corruption tests below rely.
KivoStatus LoadRunRelease(const SavedNet& saved) { return LoadedNet(saved).Run(Dense<float>(kInput)); }

// What a network reports when this entry fails once.
std::set<KivoStatus> Outcomes(const std::string& entry) {
  using enum KivoStatus;
  // Must stay ahead of the search for "Program" below, which would also match clReleaseProgram and
  // expect kNoBackend for it.
  if (entry.starts_with("clRelease")) return {kOk};
  // Where a set holds several statuses, the entry is called at more than one point and the result
  // depends on which call failed. The caller accepts any of them.
  if (entry == "clGetDeviceInfo") return {kOk, kGpuFailure};
  if (entry.ends_with("IDs") || entry == "clCreateContext" || entry == "clCreateCommandQueue")
    return {kGpuFailure};
  if (entry.find("Program") != std::string::npos || entry == "clCreateKernel") return {kNoBackend};
  if (entry == "clSetKernelArg") return {kBadArgument};
  if (entry == "clEnqueueNDRangeKernel") return {kCannotRun};
  if (entry == "clFinish") return {kCannotRun, kOk};  // the last is the runtime's
  if (entry == "clEnqueueMapImage") return {kNoMemory, kCannotRun};
  if (entry == "clEnqueueUnmapMemObject") return {kNoMemory, kCannotRun, kOk};
  // What is left are the calls that make or fill memory, such as clCreateImage.
  return {kNoMemory};
}

// Prepare failures show in the first call that prepares, so the network is run without asking for its dims.
KivoStatus ForwardOnce(const SavedNet& saved) {
  // Destroyed on return, so that the caller can check at once that all objects were released.
  LoadedNet net(saved);
  if (Failed(net.load_status())) return net.load_status();
  float result = 0;
  net.SetInput(0, Dense<float>(kInput));
  // One float is room enough, as BusyNet ends in a single value. A network with a larger output
  // would write past it.
  mf_Kivo_SetOutputData(net.handle(), 0, &result);
  return mf_Kivo_Forward(net.handle());
}

// Has each call of a load and its first run fail in turn with `code` (kClSuccess for the fake's own error),
// on a Qualcomm GPU and on another, and hands the call's entry and the network's status to `check`.
template <class Check>
void FailEachCallInTurn(const SavedNet& saved, gpu::ClError code, Check check) {
  for (const char* vendor : {"QUALCOMM", "AMD"}) {
    ResetFake();
    Fake().vendor = vendor;
    // A clean run first, to list the calls. A later run makes the same calls up to the one that
    // fails, so calls[index] names the entry that failing_call = index hits.
    ASSERT_EQ(ForwardOnce(saved), KivoStatus::kOk);
    const std::vector<std::string> calls = TakeCalls();
    // Stops at the first failed expectation, as each later round would likely repeat it.
    for (size_t index = 0; index < calls.size() && !testing::Test::HasFailure(); ++index) {
      SCOPED_TRACE(std::string(vendor) + ", code " + std::to_string(code) + ", call " +
                   std::to_string(index) + ", " + calls[index]);
      // The reset comes before the settings, so that they are made on a fresh fake, and the vendor
      // is set again each time because the calls depend on it.
      ResetFake();
      Fake().vendor = vendor;
      Fake().failing_call = index;
      Fake().failure_code = code;
      check(calls[index], ForwardOnce(saved));
      ExpectAllReleased();
    }
  }
  // Put back so that later failures give the fake's own error again.
  Fake().failure_code = gpu::kClSuccess;
}

TEST_F(GpuLifeCycle, AnyFailingCallIsReportedAndLeavesNothingBehind) {
  FailEachCallInTurn(BusyNet(), gpu::kClSuccess, [](const std::string& entry, KivoStatus status) {
    EXPECT_THAT(Outcomes(entry), testing::Contains(status));
  });
}

// Any call of a load and its first run that runs out of memory, on the host or on the device, fails as
// memory, on which a caller tries again. Releases, which are repeated, do not show; an unmap fails as any
// failure of it does.
TEST_F(GpuLifeCycle, AnyCallThatRunsOutOfMemoryFailsAsMemory) {
  const SavedNet saved = BusyNet();
  for (const gpu::ClError code : {gpu::kClOutOfHostMemory, gpu::kClOutOfResources}) {
    FailEachCallInTurn(saved, code, [](const std::string& entry, KivoStatus status) {
      if (entry.starts_with("clRelease")) {
        EXPECT_EQ(status, KivoStatus::kOk);
      } else if (entry == "clFinish") {  // for the Winograd weights, or the runtime's last
        EXPECT_THAT(status, testing::AnyOf(KivoStatus::kNoMemory, KivoStatus::kOk));
      } else if (entry == "clEnqueueUnmapMemObject") {
        EXPECT_THAT(Outcomes(entry), testing::Contains(status));
      } else {
        // Stricter than Outcomes: a clBuildProgram that fails otherwise gives kNoBackend, but for
        // want of memory it must give kNoMemory.
        EXPECT_EQ(status, KivoStatus::kNoMemory);
      }
    });
  }
}

// Every allocation of a load fails in turn. The load then succeeds or reports the want of memory, on which a
// caller tries again, and never a missing kernel. Once released it leaves nothing behind, not even a user
// of the runtime, which would keep the context alive.
TEST_F(GpuLifeCycle, ALoadThatRunsOutOfMemoryMayBeTriedAgain) {
  const SavedNet saved = BusyNet();
  ASSERT_EQ(LoadRunRelease(saved), KivoStatus::kOk);  // the registries are filled once and for all
  SpareFromNewFailures(FakeIsBusy);
  int failures = 0;
  // Round n fails the n-th allocation. If a load makes 60, rounds 1 to 60 must fail and round 61,
  // whose failure is never reached, must succeed and ends the loop.
  for (bool reached = true; reached && !HasFailure(); ++failures) {
    // The copy and the workspace are made before the failure is armed, so that their own
    // allocations are not counted.
    SavedNet copy = saved;
    std::vector<uint8_t> workspace(NetImage(copy.image.data()).header().workspace_size);
    Kivo_Net handle = nullptr;
    NewFailNth(failures + 1);
    const KivoStatus status =
        mf_Kivo_LoadNet(&handle, copy.image.data(), copy.image.size(), copy.params.data(), copy.params.size(),
                        workspace.data(), workspace.size());
    // NewFailNth(0) disarms the failure and tells whether it was still pending. This comes before
    // the release and the messages, so that no allocation of theirs can fail instead.
    reached = !NewFailNth(0);
    // Called after a failed load as well, when the handle may still be null.
    mf_Kivo_ReleaseNet(handle);
    EXPECT_EQ(status, reached ? KivoStatus::kNoMemory : KivoStatus::kOk) << "allocation " << failures + 1;
    ExpectAllReleased();
  }
  SpareFromNewFailures(nullptr);
  // The loop also counts the last, successful round, so more than 50 means at least 50 allocations
  // were failed. It guards against a sweep that ends early and proves nothing.
  EXPECT_GT(failures, 50);
}

TEST_F(GpuLifeCycle, ASteadyRunOnlyTransfersAndEnqueues) {
  LoadedNet net(BusyNet());
  EXPECT_EQ(CallsOf("clFinish"), 1);  // for the Winograd weights
  ASSERT_EQ(net.Run(Dense<float>(kInput)), KivoStatus::kOk);
  EXPECT_EQ(CallsOf("clCreateKernel"), 16);
  EXPECT_EQ(CallsOf("clBuildProgram"), 12);

  // Drops the calls of the load and the first run. What follows must be the whole list of the
  // second run: the input mapped and unmapped, 15 launches, then the output, with no kernel made,
  // no argument set and no clFinish.
  TakeCalls();
  ASSERT_EQ(mf_Kivo_Forward(net.handle()), KivoStatus::kOk);
  std::vector<std::string> expected = {"clEnqueueMapImage", "clEnqueueUnmapMemObject"};
  expected.insert(expected.end(), 15, "clEnqueueNDRangeKernel");
  expected.insert(expected.end(), {"clEnqueueMapImage", "clEnqueueUnmapMemObject"});
  EXPECT_EQ(TakeCalls(), expected);
}

TEST_F(GpuLifeCycle, AnUnknownGpuHasNoKernels) {
  // A vendor that the runtime knows, but a model without registered kernels: the runtime starts
  // and the lookup fails, hence kNoBackend. A vendor it does not know gives kGpuFailure instead,
  // as with "Someone" below.
  Fake().version = "Adreno(TM) 540";
  EXPECT_EQ(LoadRunRelease(BusyNet()), KivoStatus::kNoBackend);
  Fake().vendor = "ARM";
  EXPECT_EQ(LoadRunRelease(BusyNet()), KivoStatus::kNoBackend);
}

TEST_F(GpuLifeCycle, NetworksOnSeveralThreadsShareTheRuntime) {
  const SavedNet saved = BusyNet();
  // Holds the threads until all four are there, so that their first loads overlap. As each
  // releases its network every round, the runtime may also stop and start again between rounds.
  std::latch ready(4);
  // Declared after the network and the latch, which the threads use by reference: the vector is
  // destroyed first, and its jthreads join before either goes.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      for (int round = 0; round < 5; ++round) EXPECT_EQ(LoadRunRelease(saved), KivoStatus::kOk);
    });
  }
}

// A padded convolution with a bias.
struct SmallNet {
  explicit SmallNet(uint32_t level = 0) : writer(level) {
    writer.Output(layer);
    saved = writer.Save(GpuTarget());
  }

  // A view on the bytes of `saved`, made anew for each call. What a test writes through it, or
  // through node() and plan(), is what the loader then reads.
  NetImage image() { return NetImage(saved.image.data()); }
  Node node() { return {image(), image().at(layer.ref()).producer}; }
  gpu::GpuMemoryPlan& plan() { return image().at(image().header().memory_plan.as<gpu::GpuMemoryPlan>()); }

  // Must be declared before `layer`, whose initializer adds the input and the convolution to it.
  // The constructor's body then sets the output and saves, once the layer exists.
  NetWriter writer;
  Value layer = Conv(writer.Input(kInput), Ones({2, 4, 3, 3}),
                     {.pads = Pads::Around(1), .bias = PerChannel<float>({5, 7})});
  SavedNet saved;
};

// Goes from a tensor's record to the fake's object for its device memory, so the tensor must be
// attached: call it while the network is loaded.
const FakeObject& MemoryBehind(const TensorRecord& tensor) {
  return ObjectOf(gpu::MemoryOf(tensor)->GetMem());
}

// The index counts floats, not bytes, and is not checked against the object's size.
float FloatAt(const FakeObject& object, size_t index) {
  return reinterpret_cast<const float*>(object.bytes())[index];
}

TEST_F(GpuLifeCycle, TheLoaderRefusesBlocksOutsideThePlanAndForgetsStoredPointers) {
  using Corruption = void (*)(SmallNet&);
  // Each entry breaks one thing in a network of its own. The first two use block_count itself as
  // an index, the first value out of range: with 3 blocks, 0 to 2 are valid and 3 is not. The
  // fifth makes the second block a copy of the first.
  const Corruption kCorruptions[] = {
      [](SmallNet& net) { net.node().env<gpu::ConvEnv>().padded.block.index = net.plan().block_count; },
      [](SmallNet& net) { net.image().at(net.image().at(net.plan().slots)) = net.plan().block_count; },
      [](SmallNet& net) { net.node().output().data_slot = 0x40000001; },
      [](SmallNet& net) { net.plan().block_count += 1000; },
      [](SmallNet& net) { net.image().at(net.plan().blocks, 2)[1] = net.image().at(net.plan().blocks); },
      [](SmallNet& net) { net.node().constant().align.n = 1000; },
  };
  for (const Corruption& corrupt : kCorruptions) {
    SmallNet net;
    corrupt(net);
    EXPECT_EQ(LoadRunRelease(net.saved), KivoStatus::kBadArgument) << &corrupt - kCorruptions;
  }

  SmallNet net;
  // Both pointers now lead to something that is no object of the library. The start fails on the
  // vendor, so nothing replaces them, and a release that took them for its own would hand them to
  // the driver.
  net.node().env<gpu::ConvEnv>().kernel.kernel = reinterpret_cast<gpu::ClKernel*>(&net);
  net.image().at(net.image().at(net.plan().blocks)).tensor.data = &net;
  Fake().vendor = "Someone";
  EXPECT_EQ(LoadRunRelease(net.saved), KivoStatus::kGpuFailure);
}

TEST_F(GpuLifeCycle, TheWorkspaceHeapGetsBackOnlyWhatWasTaken) {
  // One load that succeeds and one whose first image cannot be made, since the two take different
  // amounts from the heap before they are released.
  for (const int failing_images : {0, 1}) {
    NetWriter writer;
    writer.Output(writer.Input(kInput));
    SavedNet saved = writer.Save(GpuTarget());
    Fake().failures["clCreateImage"] = failing_images;
    Kivo_Net handle = nullptr;
    EXPECT_EQ(mf_Kivo_LoadNetOwnMemory(&handle, saved.image.data(), saved.image.size(), saved.params.data(),
                                       saved.params.size()),
              failing_images ? KivoStatus::kNoMemory : KivoStatus::kOk);
    mf_Kivo_ReleaseNet(handle);
    // The image is the caller's and can be read after the release. A single range of the full size
    // shows that what was taken went back and was joined with the rest.
    const NetImage image(saved.image.data());
    const std::span<FreeRange> ranges = image.ranges(image.header().workspace_heap);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].size, 0xC0000000);
  }
}

TEST_F(GpuLifeCycle, ASharedConstantIsAttachedOnce) {
  SmallNet net;
  const std::span<TensorRef> constants = net.image().items(net.node().record().constants);
  // The bias now refers to the same tensor as the kernels, so the load and the release both meet
  // it twice.
  constants[1] = constants[0];
  EXPECT_EQ(LoadRunRelease(net.saved), KivoStatus::kOk);
}

TEST_F(GpuLifeCycle, InBufferModeConstantsAreRegionsOfOneUpload) {
  Fake().vendor = "ARM";
  for (const bool has_slot : {true, false}) {
    SmallNet net;
    // Too small for the slot that the shared upload needs, so each constant gets a buffer of its
    // own: two writes instead of one, and other flags on the bias.
    if (!has_slot) net.image().header().workspace_size = 8;
    TakeCalls();
    LoadedNet loaded(net.saved);
    const FakeObject& bias = MemoryBehind(loaded.node(net.layer).constant(1));
    EXPECT_EQ(FloatAt(bias, 1), 7);
    EXPECT_EQ(bias.flags == gpu::kClMemReadOnly, has_slot);
    EXPECT_EQ(CallsOf("clEnqueueWriteBuffer"), has_slot ? 1 : 2);
  }
}

TEST_F(GpuLifeCycle, ConstantsLieInTheArenaThatANetworkAsksFor) {
  SmallNet net(NetHeaderExt::kExternalDataLevel);
  net.image().ext().cache_tensor_or_arena_size = 2048;
  // Arena offsets are in bytes while FloatAt counts floats. Byte 128 is float 32, so the ninth tap
  // of the 3x3 kernel lies at 40 and the gap starts at 41.
  net.node().constant(0).arena_offset = 128;
  net.node().constant(1).arena_offset = 1024;
  LoadedNet loaded(net.saved);
  ASSERT_EQ(loaded.load_status(), KivoStatus::kOk);
  const FakeObject& arena = ObjectOf(loaded.image().workspace<Field<gpu::OclData*>>()->get()->GetMem());
  EXPECT_EQ(FloatAt(arena, 128 / 4 + 8), 1);  // the last tap of the first kernel, and the gap after it
  EXPECT_EQ(FloatAt(arena, 128 / 4 + 9), 0);
  EXPECT_EQ(FloatAt(arena, 1024 / 4), 5);
}

TEST_F(GpuLifeCycle, AnExternalBlockIsMirroredInABuffer) {
  // The offsets fit without padding: the slot at 76 takes 8 bytes, the three floats start at 84
  // and end at 96, the size. The last one is at byte 92, which is float 23.
  struct {
    ExternalDataBlock header = {
        .size = 96, .flags = ExternalDataBlock::kWantsBuffer, .buffer_slot_offset = 76};
    Field<gpu::OclData*> buffer = nullptr;
    Field<float> statistics[3] = {1.0f, 2.0f, 3.0f};
  } block;
  {
    LoadedNet net(SmallNet(NetHeaderExt::kExternalDataLevel).saved);
    // Nothing to upload until a block is set.
    EXPECT_EQ(mf_Kivo_UploadExternalData(net.handle()), KivoStatus::kUnsupported);
    Fake().failures["clCreateBuffer"] = 1;
    // The failed buffer leaves the network usable: the same call succeeds next, and again when the
    // block is already set.
    EXPECT_EQ(mf_Kivo_SetExternalData(net.handle(), &block, 0), KivoStatus::kNoMemory);
    ASSERT_EQ(mf_Kivo_SetExternalData(net.handle(), &block, 0), KivoStatus::kOk);
    ASSERT_EQ(mf_Kivo_SetExternalData(net.handle(), &block, 0), KivoStatus::kOk);
    ASSERT_EQ(mf_Kivo_UploadExternalData(net.handle()), KivoStatus::kOk);
    EXPECT_EQ(FloatAt(ObjectOf(block.buffer.get()->GetMem()), 23), 3);
  }
  // The network is gone here. Its release must clear the slot in the caller's block, which
  // outlives it.
  EXPECT_EQ(block.buffer.get(), nullptr);
}

// Reads the arguments through the kernel, so it shows those bound last, not a copy kept for the
// launch. An argument that was never bound makes at() throw.
std::vector<int32_t> WordsOf(const FakeLaunch& launch, uint32_t argument) {
  const std::vector<uint8_t>& bytes = launch.kernel->arguments.at(argument);
  std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// A device's own binaries would rely on words that the library's kernels never read.
TEST_F(GpuLifeCycle, AConvolutionBindsEveryWord) {
  NetWriter writer;
  const Dims input = {1, 3, 280, 288};
  writer.Output(Conv(writer.Input(input), Ones({2, 3, 7, 7}), {.pads = {3, 2, 3, 4}}));
  // The network is already released when the launches are read. The fake keeps its kernels and
  // their arguments.
  ASSERT_EQ(LoadedNet(writer, GpuTarget()).Run(Dense<float>(input)), KivoStatus::kOk);
  ASSERT_EQ(Fake().launches.size(), 2u);
  // The pads add 2 + 4 to the width and 3 + 3 to the height, so 288x280 becomes 294x286. Rows are
  // stored 296 wide and 288 high, and 74 work items across cover 296 in fours. The last two words
  // are the left and top pads.
  EXPECT_THAT(WordsOf(Fake().launches[0], 3), ElementsAre(288, 280, 288, 288 * 280, 296, 296 * 288, 2, 3));
  EXPECT_THAT(Fake().launches[0].global, ElementsAre(74, 286, 3));
  EXPECT_THAT(WordsOf(Fake().launches[1], 3), ElementsAre(0, 0));  // no bias, rather than the weights
  EXPECT_THAT(WordsOf(Fake().launches[1], 6),
              ElementsAre(294, 286, 3, 296, 296 * 288, 288, 280, 2, 288, 288 * 280, 52, 160, 0, 0, 1, 0));
}

TEST_F(GpuLifeCycle, WinogradOnVolumesRunsWhereItsBinariesAreRegistered) {
  for (int step = 0; step < 4; ++step) {
    gpu::KernelBinaryRegistry_Add(
        "winograd3d_4x4_3x3_step" + std::to_string(step) + "_image_arm64_qc_adreno_640", "binary", {});
  }
  NetWriter writer;
  const Dims input = {1, 5, 30, 30, 4};
  writer.Output(Conv3d(writer.Input(input, kFloatVolume), Ones({6, 5, 3, 3, 3}), {.pads = Pads::Around(1)})
                    .RunWith(OpCode::kGpuWinogradConv3d));
  ASSERT_EQ(LoadedNet(writer, GpuTarget()).Run(Dense<float>(input)), KivoStatus::kOk);
  std::vector<gpu::LaunchSize> sizes;
  for (const FakeLaunch& launch : Fake().launches) sizes.push_back(launch.global);
  // Tiles of 4 cover 30 in 8 steps and read 8 * 4 + 2 = 34 values, stored in rows of 36 = 9 * 4.
  // That makes 8 * 8 = 64 tiles of 6 * 6 = 36 points. Depth 4 padded to 6, times 5 channels, gives
  // 30 slices; the output has 6 * 4 = 24.
  EXPECT_EQ(sizes,
            (std::vector<gpu::LaunchSize>{{24, 6, 1}, {9, 34, 30}, {30, 30, 30}, {64, 8, 36}, {30, 30, 24}}));
  EXPECT_THAT(WordsOf(Fake().launches[2], 2), ElementsAre(6, 8, 36, 36 * 36, 256, 256 * 12, 0, 0));
  EXPECT_THAT(WordsOf(Fake().launches[3], 4), ElementsAre(2));
}

}  // namespace
}  // namespace zeltora::nn::writer
