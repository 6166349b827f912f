/*
 * Starts and stops the shared OpenCL runtime on a fake driver and checks how it names the device,
 * which hints it passes, how it fails and how it caches programs. A RuntimeUser starts the runtime
 * if it is the first one and stops it if it is the last, so a bare RuntimeUser() is a whole start
 * and stop in one expression. The tests set the fake's fields before a start and read its recorded
 * calls afterwards; TakeCalls also empties that record, which is why some tests call it just to
 * drop what came before.
 */
#include <dlfcn.h>

#include <memory>
#include <new>

#include "api/failing_new.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/opencl/entry_table.h"

namespace zeltora::nn::gpu {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;
using GpuRuntime = OnFakeGpu;

TEST_F(GpuRuntime, IdentifiesTheDevice) {
  // Mixed entries show what wins: Qualcomm and AMD come before ARM in a vendor that names both,
  // and an Adreno's version string before its name, so 725 gives 730 although the name says 640.
  // Models map to a family's tag, as 642L does to 640, and a driver "1.13@5" shortens to 113.
  const struct {
    const char *vendor, *name, *version, *driver, *tag;
    bool images = true;
  } kCases[] = {
      {"QUALCOMM", "", "OpenCL 2.0 Adreno(TM) 642L", "", "_qc_adreno_640"},
      {"Qualcomm on ARM", "Adreno(TM) 640", "Adreno(TM) 725", "", "_qc_adreno_730"},
      {"QUALCOMM", "", "Adreno(TM) 512", "", "_qc_adreno_540"},
      {"QUALCOMM", "", "Adreno(TM) 418", "", "_qc_adreno_730"},
      {"ARM", "Mali-G710", "OpenCL 3.0 v1.r32p1-01", "", "_mali_valhall_r32p1", false},
      {"ARM", "Mali-G71", "v1.r17p0", "", "_mali_bifrost", false},
      {"ARM", "Mali-T860", "v1.r16p0", "", "_mali_midgard_r16p0", false},
      {"AuthenticAMD or ARM", "gfx1040", "", "3213.5", "_amd_gfx1040_3213"},
      {"GenuineIntel", "Intel(R) UHD Graphics 630", "", "", "_intel_uhd_630"},
      {"NVIDIA", "GeForce RTX 3080", "", "", "_nvidia_geforce_rtx3080"},
      {"NVIDIA", "Quadro V100", "", "", "_nvidia"},
      {"Imagination", "PowerVR GE8320", "", "1.13@5", "_powervr_rogue_ge8320_113"},
      {"Imagination", "GE8320", "", "1.11", "_rogue_111"},
      {"Vivante", "Vivante GC7000XSVX", "", "", "_vivante_gc7000xsvx", false},
  };
  for (const auto& c : kCases) {
    ResetFake();
    Fake() = {c.vendor, c.name, c.version, c.driver};
    // Gone at the end of each round, so that the next one starts the runtime anew and asks the new
    // device.
    const RuntimeUser user;
    ASSERT_TRUE(user.started()) << c.tag;
    EXPECT_EQ(user.runtime().device_suffix(), std::string("_arm64") + c.tag);
    EXPECT_EQ(user.runtime().uses_images(), c.images) << c.tag;
  }
}

TEST_F(GpuRuntime, GivesEachVendorItsHints) {
  EXPECT_TRUE(RuntimeUser().started());
  EXPECT_THAT(Fake().context_properties, ElementsAre(0x40C2, 0x40C3, 0x40C9, 0x40CC));
  // Stays set for the ARM start below. The same extensions thus give the default vendor no queue
  // properties, but give ARM some.
  Fake().extensions = "cl_khr_fp16 cl_khr_priority_hints";
  EXPECT_TRUE(RuntimeUser().started());
  EXPECT_THAT(Fake().queue_properties, IsEmpty());

  Fake().vendor = "ARM";
  EXPECT_TRUE(RuntimeUser().started());
  EXPECT_THAT(Fake().context_properties, IsEmpty());
  EXPECT_THAT(Fake().queue_properties, ElementsAre(0x1096, 4));
}

TEST_F(GpuRuntime, TakesAnyDeviceWhereThereIsNoGpu) {
  // Having no GPU is not an error by itself: the start goes on with a device of another kind.
  Fake().is_gpu = false;
  EXPECT_TRUE(RuntimeUser().started());
}

TEST_F(GpuRuntime, OnlyTheFirstUserStartsItAndOnlyTheLastStopsIt) {
  // Registered under the full name with the device's suffix, but looked up without it: GetProgram
  // adds the suffix of the device that is running.
  KernelBinaryRegistry_Add("held_image_arm64_qc_adreno_640", "binary", {});
  {
    const RuntimeUser first;
    ASSERT_NE(first.runtime().GetProgram("held_image"), nullptr);
    TakeCalls();
    // A second user while the first is alive: neither its start nor its end may reach the driver.
    EXPECT_TRUE(RuntimeUser().started());
    EXPECT_THAT(TakeCalls(), IsEmpty());
  }
  // Programs go before the queue, and the context goes last, as the others were made in it.
  EXPECT_THAT(TakeCalls(),
              ElementsAre("clReleaseProgram", "clFinish", "clReleaseCommandQueue", "clReleaseContext"));
  // With the runtime stopped, entries fail by themselves and a program that was cached is no
  // longer found. The empty list below shows that neither call reached the driver.
  EXPECT_EQ(OclEntry_clFinish(nullptr), kClInvalidValue);
  EXPECT_EQ(OclRuntime::Instance().GetProgram("held_image"), nullptr);
  EXPECT_THAT(TakeCalls(), IsEmpty());
}

TEST_F(GpuRuntime, AFailedStartKeepsFailingUntilItsUsersAreGone) {
  Fake().vendor = "Someone";
  {
    const RuntimeUser first;
    EXPECT_FALSE(first.started());
    // The device would be accepted now, but the failed start is remembered while `first` lives, so
    // no context is even tried.
    Fake().vendor = "QUALCOMM";
    EXPECT_FALSE(RuntimeUser().started());
    EXPECT_EQ(CallsOf("clCreateContext"), 0);
  }
  EXPECT_TRUE(RuntimeUser().started());
}

TEST_F(GpuRuntime, RepeatsAFailedQueryButNoCreationAndFailsEitherWay) {
  // With one failure armed, a second call of the entry would succeed. clGetPlatformIDs is called
  // that second time, and yet the start fails.
  const std::pair<const char*, int> kCases[] = {
      {"clGetPlatformIDs", 2}, {"clGetDeviceIDs", 1}, {"clCreateContext", 1}, {"clCreateCommandQueue", 1}};
  for (const auto& [entry, calls] : kCases) {
    ResetFake();
    Fake().failures[entry] = 1;
    EXPECT_FALSE(RuntimeUser().started()) << entry;
    EXPECT_EQ(CallsOf(entry), calls) << entry;
  }
}

// A driver out of memory at any step of the start fails it as memory, and the next start tries again; any
// other error means that there is no device to use.
TEST_F(GpuRuntime, AStartThatRanOutOfMemoryIsToldFromOneThatFoundNoDevice) {
  const char* const kEntries[] = {"clGetPlatformIDs", "clGetDeviceIDs", "clCreateContext",
                                  "clCreateCommandQueue"};
  for (const char* entry : kEntries) {
    for (const ClError error : {kClOutOfHostMemory, kClOutOfResources, kClInvalidValue}) {
      ResetFake();
      Fake().failures[entry] = 1;
      Fake().failure_code = error;
      {
        // The scope ends this user, so that the start after it is a new one and not the remembered
        // failure.
        const RuntimeUser user;
        EXPECT_FALSE(user.started()) << entry << " " << error;
        EXPECT_EQ(user.runtime().start_lacked_memory(), error != kClInvalidValue) << entry << " " << error;
      }
      // The single armed failure is used up, so this start succeeds although failure_code is still
      // set.
      EXPECT_TRUE(RuntimeUser().started()) << entry << " " << error;
    }
  }
  Fake().failure_code = kClSuccess;
}

// Of the error of a binary's program, only a driver out of memory counts, as memory; nothing is cached.
TEST_F(GpuRuntime, AProgramOfABinaryThatRanOutOfMemoryIsTriedAgain) {
  KernelBinaryRegistry_Add("scarce_image_arm64_qc_adreno_640", "binary", {});
  const RuntimeUser user;
  Fake().failures["clCreateProgramWithBinary"] = 1;
  Fake().failure_code = kClOutOfHostMemory;
  // Thrown rather than returned as null, which is what a lookup gives for a missing program or a
  // failed build.
  EXPECT_THROW(user.runtime().GetProgram("scarce_image"), std::bad_alloc);
  Fake().failure_code = kClSuccess;
  EXPECT_NE(user.runtime().GetProgram("scarce_image"), nullptr);
}

TEST_F(GpuRuntime, AMissingEntryFailsByItself) {
  const RuntimeUser user;
  // A marker that no call may change: the missing entry returns null and leaves the caller's error
  // alone.
  ClError error = 77;
  EXPECT_EQ(OclEntry_clReleaseDevice(nullptr), kClInvalidValue);
  EXPECT_EQ(OclEntry_clCreateProgramWithIL(nullptr, nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, 77);
  EXPECT_EQ(OclEntry_clFinish(user.runtime().queue()), kClSuccess);
}

TEST_F(GpuRuntime, GoesThroughTheSupportLibraryWhereThereIsOne) {
  void* support = dlopen(FAKE_SUPPORT, RTLD_NOW);
  ASSERT_NE(support, nullptr) << dlerror();
  EXPECT_TRUE(RuntimeUser().started());
  // Loading the driver through the support library must come before any call to the driver, and
  // unloading it after the last one.
  EXPECT_EQ(Fake().calls.front(), "android_load_sphal_library");
  EXPECT_EQ(TakeCalls().back(), "android_unload_sphal_library");

  Fake().failures["android_load_sphal_library"] = 1;
  // When the support library is there but cannot load the driver, the start fails without trying
  // another way.
  EXPECT_FALSE(RuntimeUser().started());
  EXPECT_THAT(TakeCalls(), ElementsAre("android_load_sphal_library"));
  dlclose(support);
  // RTLD_NOLOAD finds a library only if it is still loaded. Null means that the runtime kept no
  // reference, so the next part does not meet this library again.
  EXPECT_EQ(dlopen(FAKE_SUPPORT, RTLD_NOW | RTLD_NOLOAD), nullptr);

  support = dlopen(FAKE_PARTIAL_SUPPORT, RTLD_NOW);
  EXPECT_FALSE(RuntimeUser().started());
  EXPECT_THAT(TakeCalls(), IsEmpty());
  dlclose(support);
}

TEST_F(GpuRuntime, BuildsEachProgramOnceAndCachesNoFailure) {
  KernelBinaryRegistry_Add2("cached_image_arm64_qc_adreno_640", "first", {4, 2}, {8});
  // A second binary under a name that is taken changes nothing: the program below is built from
  // "first".
  KernelBinaryRegistry_Add("cached_image_arm64_qc_adreno_640", "second", {});
  const RuntimeUser user;
  OclRuntime& runtime = user.runtime();
  EXPECT_EQ(runtime.GetProgram("cached_image_half"), nullptr);
  Fake().failures["clBuildProgram"] = 1;
  EXPECT_EQ(runtime.GetProgram("cached_image"), nullptr);
  EXPECT_EQ(CallsOf("clReleaseProgram"), 1);

  const CachedProgram* built = runtime.GetProgram("cached_image");
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(runtime.GetProgram("cached_image"), built);
  // One build failed and one succeeded; the lookup after them came from the cache.
  EXPECT_EQ(CallsOf("clBuildProgram"), 2);
  EXPECT_EQ(Fake().objects.back().text, "first");
  EXPECT_EQ(Fake().build_options, "");
  EXPECT_THAT(built->tiles, ElementsAre(WorkTile{4, 2}, WorkTile{8}));
}

// Each allocation of a build from source fails in turn: the lookup throws, and keeps neither the program
// nor an entry for it, so that the next lookup builds it.
TEST_F(GpuRuntime, AProgramThatRanOutOfMemoryIsBuiltAgain) {
  KernelBinaryRegistry_Insert(
      "sourced_image_arm64_qc_adreno_640",
      std::make_shared<const StringPack>(
          StringPack{.prelude = "#define TILE_W 4\n", .sources = {"kernel void k() {}"}, .tiles = {{4}}}));
  // Made before any failure is armed, so that building this key is never the allocation that
  // fails.
  const std::string key = "sourced_image";
  const RuntimeUser user;
  SpareFromNewFailures(FakeIsBusy);
  const CachedProgram* built = nullptr;
  // Each round fails a later allocation than the one before, until the lookup needs fewer than n
  // and succeeds. The user outlives the loop, so every round meets the cache as the failed ones
  // left it.
  for (int n = 1; !built && !HasFailure(); ++n) {
    NewFailNth(n);
    bool threw = false;
    try {
      built = user.runtime().GetProgram(key);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarms the failure as well. It must have thrown exactly when the n-th allocation was
    // reached.
    EXPECT_EQ(threw, !NewFailNth(0)) << "allocation " << n;
    // Counts over all rounds: each program made so far was released, except the one that is
    // finally kept.
    EXPECT_EQ(CallsOf("clReleaseProgram"), CallsOf("clCreateProgramWithSource") - (built ? 1 : 0));
  }
  SpareFromNewFailures(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_NE(built->program, nullptr);
  EXPECT_EQ(user.runtime().GetProgram(key), built);
}

}  // namespace
}  // namespace zeltora::nn::gpu
