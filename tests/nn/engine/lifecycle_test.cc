#include <gtest/gtest.h>

#include "nn/core/io_nodes.h"
#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::HandLaidNet;

const std::string kCreation =
    "manager start attach1 attach2 reserve bind0 bind1 bind2 create0 create1 create2 create3";
const std::string kWorkspaceRelease = "unbind0 unbind1 unbind2 destroy0 destroy1 destroy2 destroy3 unreserve";
const std::string kRelease = kWorkspaceRelease + " detach1 detach2 stop";

TEST(Lifecycle, CreatesAndReleasesInOrderAndOnce) {
  test::Recording recording;
  HandLaidNet n({.device = 3});
  recording.Fail("bind1", kNoMemory);  // ignored
  ASSERT_EQ(n.Load(), kOk);
  EXPECT_EQ(recording.Take(), kCreation);
  mf_Kivo_SetInputData(n.handle, 0, &n);
  ASSERT_EQ(mf_Kivo_Forward(n.handle), kOk);
  recording.Take();

  recording.Fail("destroy1", kGpuFailure);  // ignored too
  EXPECT_EQ(mf_Kivo_ReleaseNet(n.handle), kOk);
  EXPECT_EQ(mf_Kivo_Forward(n.handle), kCannotRun);
  EXPECT_EQ(n.Release(), kOk);
  EXPECT_EQ(recording.Take(), kRelease);
  EXPECT_EQ(mf_Kivo_GetInputData(n.net(), 0), nullptr);
  EXPECT_TRUE(n.net().flags().Has(NetFlags::kNeedsPrepare));
}

TEST(Lifecycle, AFailedStepEndsCreationAndIsReleased) {
  const std::pair<std::string, KivoStatus> failures[] = {{"manager", kNoMemory},
                                                         {"start", kGpuFailure},
                                                         {"attach1", kNoMemory},
                                                         {"reserve", kNoMemory},
                                                         {"create2", kNoBackend}};
  for (const auto& [step, status] : failures) {
    test::Recording recording;
    HandLaidNet n({.device = 3});
    recording.Fail(step, status);
    EXPECT_EQ(n.Load(), status) << step;
    EXPECT_EQ(recording.Take(), kCreation.substr(0, kCreation.find(step)) + step);
    EXPECT_EQ(n.Release(), kOk);
    EXPECT_EQ(recording.Take(), step == "manager" ? kWorkspaceRelease : kRelease);
  }
}

TEST(Lifecycle, WithoutAPlanNothingIsBound) {
  test::Recording recording;
  HandLaidNet n({.device = 3});
  n.Put(0, 38, 0);
  for (const uint32_t tensor : n.tensors) n.Put(tensor, 2, 0);
  EXPECT_EQ(n.Load(), kOk);
  n.Release();
  EXPECT_EQ(recording.Take(), "manager start attach1 attach2 detach1 detach2 stop");
}

TEST(Lifecycle, TheCpuPlanGivesBackExactlyWhatItTook) {
  for (const uint32_t heap_size : {0xC0000000u, 96u, 92u}) {
    HandLaidNet n;
    const uint32_t range = n.Get(0, 25);
    n.Put(range, 1, heap_size);
    n.Put(n.plan, 3, 0x1234);  // not a reservation
    n.Put(n.tensors[1], 2, 0);
    n.Put(n.tensors[1], 20, 0x1234);
    EXPECT_EQ(n.Load(), heap_size >= 96 ? kOk : kNoMemory);
    EXPECT_EQ(n.Get(n.tensors[1], 20), 0u);
    n.Release();
    EXPECT_EQ(n.Get(0, 24), 1u);
    EXPECT_EQ(n.Get(range, 0), 8u);
    EXPECT_EQ(n.Get(range, 1), heap_size);
    EXPECT_EQ(n.net().at(Ref<TensorRecord>{n.tensors[0]}).data.get(), nullptr);
  }
}

TEST(Lifecycle, TheCpuLacksWhatOnlyTheGpuHas) {
  HandLaidNet n;
  ASSERT_EQ(n.Load(), kOk);
  const uint32_t first = 0;
  EXPECT_EQ(mf_Kivo_SetPartialRun(n.handle, &first, 1, &first, 1), kUnsupported);
  EXPECT_EQ(mf_Kivo_SetExternalData(n.handle, &n, 0), kUnsupported);
  EXPECT_EQ(mf_Kivo_Reserved19(n.handle, 0), kUnsupported);
  TensorRecord* tensor = nullptr;
  mf_Kivo_GetInputTensor(n.handle, 0, &tensor);
  EXPECT_EQ(tensor, nullptr);
}

}  // namespace
}  // namespace zeltora::nn
