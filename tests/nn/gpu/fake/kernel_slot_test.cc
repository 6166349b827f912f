/*
 * Drives kernel slots through creation, sizing, launching, tuning and destruction, and checks what
 * arrives at the fake driver. LiveSlot ties a slot to a running runtime, and its Launch hands back
 * the launch that the driver recorded. The fake is shared state: a vendor, a failure or a duration
 * has to be set before the call it is meant to affect. Failures are given as a number of calls to
 * refuse, after which the same call works again.
 */
#include "nn/gpu/kernel_slot.h"

#include <ctime>

#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/gpu_backend.h"

namespace zeltora::nn::gpu {
namespace {

using namespace test;
using GpuKernelSlot = OnFakeGpu;

// Its tiles are 4, 2, 1, 2, 1 and 4, 1, 1, 2, 1.
constexpr const char* kTwoKernels = "conv_k4x4_s2x2_d1x1";

// The order of the bases matters: RuntimeUser starts the runtime before the kernel is created, and
// releases it after the destructor's body has destroyed the kernel. The variant is set in the
// initializer because creation already chooses by it.
struct LiveSlot : RuntimeUser, KernelSlot {
  explicit LiveSlot(const char* name = kTwoKernels, int32_t wanted_variant = 0,
                    DataTypeCode type = DataTypeCode::kFloat32)
      : KernelSlot{.variant = wanted_variant} {
    KernelBinaryRegistry_Init();
    mf_Kivo_GpuKernelCreate(*this, name, type);
  }
  ~LiveSlot() { mf_Kivo_GpuKernelDestroy(*this); }

  // If the sizes are refused, nothing is enqueued and back() is an earlier launch, so callers pass
  // sizes that are accepted.
  FakeLaunch Launch(const WorkSize& work) {
    EXPECT_TRUE(mf_Kivo_GpuKernelSetWorkSize(*this, work) && mf_Kivo_GpuKernelEnqueue(*this));
    return Fake().launches.back();
  }

  void Request(const LaunchSize& size) { std::ranges::copy(size, local_size); }
  LaunchSize requested() const { return {local_size[0], local_size[1], local_size[2]}; }
};

// Extents are divided by the tile and rounded up, and the last three are multiplied into z. For
// {18, 7, 3, 5, 2} the first tile gives 18/4 = 5, 7/2 = 4 and 3 * 3 * 2 = 18; the second differs
// in y, 7/1 = 7. Variants 2 and -1 name no kernel and fall back to the first.
TEST_F(GpuKernelSlot, TheVariantChoosesKernelAndTile) {
  const struct {
    int32_t variant;
    const char* kernel;
    LaunchSize global;
  } kCases[] = {
      {0, "encrypted_kernel_name_0", {5, 4, 18}},
      {1, "encrypted_kernel_name_1", {5, 7, 18}},
      {2, "encrypted_kernel_name_0", {5, 4, 18}},
      {-1, "encrypted_kernel_name_0", {5, 4, 18}},
  };
  for (const auto& c : kCases) {
    const FakeLaunch launch = LiveSlot(kTwoKernels, c.variant).Launch({18, 7, 3, 5, 2});
    EXPECT_EQ(launch.kernel->text, c.kernel);
    EXPECT_EQ(launch.global, c.global);
  }
  EXPECT_STREQ(FullKernelName(LiveSlot("relu", 0, DataTypeCode::kFloat16)), "relu_image_half");
}

// The launch has 12/4 = 3 items in x and 100 in y, which cap a request: 8 becomes 3, and 128
// becomes 100. A request with a zero in it, {8, 8, 0}, counts as none.
TEST_F(GpuKernelSlot, LocalSizes) {
  const struct {
    const char* vendor;
    LaunchSize requested;
    bool leave;
    LaunchSize local;
    const char* build_options;
  } kCases[] = {
      {"QUALCOMM", {}, false, {3, 4, 2}, "-cl-std=CL2.0"},
      {"QUALCOMM", {8, 8, 0}, false, {3, 4, 2}, "-cl-std=CL2.0"},
      {"QUALCOMM", {}, true, {}, "-cl-std=CL2.0"},
      {"QUALCOMM", {8, 8, 1}, true, {3, 8, 1}, "-cl-std=CL2.0"},
      {"AMD", {}, false, {}, ""},
      {"AMD", {2, 128, 1}, false, {2, 100, 1}, ""},
  };
  for (const auto& c : kCases) {
    // Set before the slot is made, as its constructor starts the runtime and builds the program
    // with the vendor's options.
    Fake().vendor = c.vendor;
    LiveSlot slot("relu");
    slot.Request(c.requested);
    slot.leave_local_size = c.leave;
    EXPECT_EQ(slot.Launch({12, 100, 0, 2, 0}).local, c.local);
    EXPECT_EQ(Fake().build_options, c.build_options);
  }
}

TEST_F(GpuKernelSlot, KeepsItsFirstWorkSizesAndRefusesEmptyOrNegativeOnes) {
  LiveSlot slot;
  // Zero is refused for width, height and channels, and a negative extent in any of the five
  // places. Zero depth or batch is accepted further down and stored as 1.
  const WorkSize kRefused[] = {{0, 4, 1, 1, 1},  {4, 0, 1, 1, 1},  {4, 4, 1, 0, 1},  {-9, 4, 1, 1, 1},
                               {4, -1, 1, 1, 1}, {4, 4, -2, 1, 1}, {4, 4, 1, -3, 1}, {4, 4, 1, 1, -4}};
  for (const WorkSize& work : kRefused) EXPECT_FALSE(mf_Kivo_GpuKernelSetWorkSize(slot, work));
  EXPECT_EQ(slot.work_w | slot.work_h | slot.work_d | slot.work_c | slot.work_n, 0);
  EXPECT_TRUE(mf_Kivo_GpuKernelEnqueue(slot));
  EXPECT_TRUE(Fake().launches.empty());
  slot.Launch({8, 6, 0, 4, 0});
  // The launch follows the new sizes, 40/4 = 10 and 2/2 = 1, while the slot's work_ fields keep
  // those of the first launch.
  EXPECT_EQ(slot.Launch({40, 2, 1, 2, 1}).global, (LaunchSize{10, 1, 1}));
  EXPECT_THAT((std::array<int32_t, 5>{slot.work_w, slot.work_h, slot.work_d, slot.work_c, slot.work_n}),
              testing::ElementsAre(8, 6, 1, 4, 1));
}

TEST_F(GpuKernelSlot, WithoutAKernelOnlyEnqueueingSucceeds) {
  // One refusal, used up by the first name, so the second has to fail without it.
  Fake().failures["clCreateKernel"] = 1;
  for (const char* name : {kTwoKernels, "padding_symmetric"}) {
    LiveSlot slot(name);
    EXPECT_EQ(FullKernelName(slot), nullptr);
    EXPECT_FALSE(mf_Kivo_GpuKernelSetArg(slot, 1, ""));
    EXPECT_FALSE(mf_Kivo_GpuKernelSetWorkSize(slot, {}));
    EXPECT_TRUE(mf_Kivo_GpuKernelEnqueue(slot));
  }
}

// A driver that runs out of memory while it makes or builds a program, or makes a kernel, fails as memory,
// which is tried again later; any other error of the driver means that the kernel cannot be had.
TEST_F(GpuKernelSlot, ADriverOutOfMemoryIsToldFromAKernelThatCannotBeHad) {
  const struct {
    const char* entry;
    ClError error;
    KivoStatus status;
  } kCases[] = {
      {"clBuildProgram", kClOutOfHostMemory, KivoStatus::kNoMemory},
      {"clBuildProgram", kClOutOfResources, KivoStatus::kNoMemory},
      {"clBuildProgram", kClInvalidValue, KivoStatus::kNoBackend},
      {"clCreateProgramWithSource", kClOutOfHostMemory, KivoStatus::kNoMemory},
      {"clCreateProgramWithSource", kClOutOfResources, KivoStatus::kNoMemory},
      {"clCreateProgramWithSource", kClInvalidValue, KivoStatus::kNoBackend},
      {"clCreateKernel", kClOutOfHostMemory, KivoStatus::kNoMemory},
      {"clCreateKernel", kClOutOfResources, KivoStatus::kNoMemory},
      {"clCreateKernel", kClInvalidValue, KivoStatus::kNoBackend},
  };
  for (const auto& c : kCases) {
    const RuntimeUser user;
    KernelBinaryRegistry_Init();
    Fake().failures[c.entry] = 1;
    Fake().failure_code = c.error;
    KernelSlot slot{};
    EXPECT_EQ(mf_Kivo_GpuKernelCreate(slot, "relu", DataTypeCode::kFloat32), c.status) << c.entry << c.error;
    EXPECT_EQ(slot.kernel, nullptr);
    // The same slot is tried again, which shows that a failed creation leaves nothing behind that
    // blocks a later one.
    EXPECT_EQ(mf_Kivo_GpuKernelCreate(slot, "relu", DataTypeCode::kFloat32), KivoStatus::kOk);
    EXPECT_NE(slot.kernel, nullptr);
    mf_Kivo_GpuKernelDestroy(slot);
    Fake().failure_code = kClSuccess;
  }
}

TEST_F(GpuKernelSlot, ARefusedArgumentIsRepeatedAndStillCounts) {
  LiveSlot slot;
  // Two refusals use up both attempts of the first SetArg, which fails. The SVM call is refused
  // once: its repeat goes through, yet it still reports failure.
  Fake().failures = {{"clSetKernelArg", 2}, {"clSetKernelArgSVMPointer", 1}};
  EXPECT_FALSE(mf_Kivo_GpuKernelSetArg(slot, 1, "a"));
  EXPECT_TRUE(mf_Kivo_GpuKernelSetArg(slot, 1, "b"));
  EXPECT_THAT(Fake().objects.back().arguments,
              testing::ElementsAre(testing::Pair(1, testing::ElementsAre('b'))));
  EXPECT_FALSE(slot.kernel.get()->SetArgSVM(2, &slot));
  EXPECT_EQ(CallsOf("clSetKernelArgSVMPointer"), 2);
}

TEST_F(GpuKernelSlot, TuningFindsTheFastestPermittedLocalSize) {
  LiveSlot slot("relu");
  slot.Launch({48, 100, 1, 8, 1});
  // No durations are set yet, so tuning has nothing to compare and leaves the local size to the
  // driver.
  mf_Kivo_GpuKernelTune(slot);
  EXPECT_EQ(slot.requested(), LaunchSize{});
  EXPECT_EQ(slot.leave_local_size, 1u);

  // Larger is faster, x most of all; but x has 12 items, z allows 2, and the kernel 32 in all.
  Fake().duration = [](const LaunchSize& local) -> uint64_t {
    return 1000 * (900 - 30 * local[0] - local[1] - 5 * local[2]);
  };
  mf_Kivo_GpuKernelTune(slot);
  // 8 * 2 * 2 uses all 32 items and takes 900 - 240 - 2 - 10 = 648 microseconds. {8, 4, 1} is as
  // large but takes 651.
  EXPECT_EQ(slot.requested(), (LaunchSize{8, 2, 2}));
  slot.Launch({48, 100, 1, 8, 1});
  uint64_t microseconds = 0;
  const uint64_t before = WallClockMicroseconds();
  EXPECT_TRUE(slot.kernel.get()->EnqueueTimed(microseconds) && mf_Kivo_GpuFlush());
  EXPECT_EQ(microseconds, 900u - 240 - 2 - 10);
  EXPECT_NEAR(before * 1e-6, static_cast<double>(std::time(nullptr)), 60);

  // With equal times no size wins, and the earlier choice is cleared.
  Fake().duration = [](const LaunchSize&) -> uint64_t { return 1000; };
  mf_Kivo_GpuKernelTune(slot);
  EXPECT_EQ(slot.requested(), LaunchSize{});
}

}  // namespace
}  // namespace zeltora::nn::gpu
