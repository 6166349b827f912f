/*
 * Checks that without the remote library loading a DSP network and calling the remote functions
 * directly both fail with a status, leaving no handle and no memory behind.
 */
#include <gtest/gtest.h>

#include "netwriter/dsp/dsp_target.h"
#include "netwriter/layers/pooling.h"
#include "nn/dsp/remote.h"
#include "support/faults.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

TEST(WithoutTheRemoteLibrary, DspNetworksFailToLoadAndLeaveNothing) {
  NetWriter net;
  net.Output(Pooling(net.Input({.c = 2, .h = 4, .w = 6}, Quantized(0.5f, 10))));
  SavedNet saved = net.Save(DspTarget());
  // Started after Save, so it counts the blocks of the two failed loads and not those of writing
  // the network.
  const test::HostMemWatch watch;
  Kivo_Net handle = nullptr;
  EXPECT_EQ(mf_Kivo_LoadNet(&handle, saved.image.data(), saved.image.size(), saved.params.data(),
                            saved.params.size(), nullptr, 0),
            KivoStatus::kNoBackend);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(mf_Kivo_LoadNetOwnMemory(&handle, saved.image.data(), saved.image.size(), saved.params.data(),
                                     saved.params.size()),
            KivoStatus::kNoMemory);  // no shared memory to copy it into
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(watch.live_blocks(), 0);
}

TEST(WithoutTheRemoteLibrary, EveryRemoteCallSaysSo) {
  // A value set beforehand shows that a failed query leaves the caller's answer as it was.
  uint32_t answer = 77;
  EXPECT_EQ(dsp::lumo_1_1_query(1, 2, &answer), static_cast<int>(KivoStatus::kNoBackend));
  EXPECT_EQ(dsp::lumo_1_1_invoke(0, nullptr), static_cast<int>(KivoStatus::kNoBackend));
  EXPECT_EQ(answer, 77u);
  EXPECT_EQ(dsp::lumo_1_1_handle(), dsp::kNoRemoteHandle);
}

}  // namespace
}  // namespace zeltora::nn::writer
