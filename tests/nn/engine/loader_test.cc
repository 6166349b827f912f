#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>

#include "nn/core/io_nodes.h"
#include "nn/engine/config.h"
#include "nn/engine/engine.h"
#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {

std::span<const EnginePart> LinkedParts() { return test::RecordingParts(); }

namespace {

using enum KivoStatus;
using test::HandLaidNet;

KivoStatus LoadWithWorkspace(HandLaidNet& n, void* workspace, size_t size) {
  return mf_Kivo_LoadNet(&n.handle, n.image.data(), n.image.size(), n.params.data(), n.params.size(),
                         workspace, size);
}

KivoStatus LoadOwnMemory(HandLaidNet& n) {
  return mf_Kivo_LoadNetOwnMemory(&n.handle, n.image.data(), n.image.size(), n.params.data(),
                                  n.params.size());
}

TEST(Query, AnswersFromTheHeaderAlone) {
  for (const uint32_t device : {2, 3, 5}) {
    const HandLaidNet n({.device = device});
    const std::vector<uint8_t> header(n.image.begin(), n.image.begin() + mf_Kivo_GetNetHeaderSize());
    const auto query = [&](uint32_t key) { return mf_Kivo_QueryNet(header.data(), QueryKey{key}); };
    EXPECT_EQ(query(1), n.image.size());
    EXPECT_EQ(query(2), n.params.size());
    EXPECT_EQ(query(3), n.workspace.size());
    EXPECT_EQ(query(4), device);
    EXPECT_EQ(query(0x40000001), device == 5 ? 0 : n.workspace.size());
    for (const uint32_t key : {0x80000001, 0x80000002, 0x80000004})
      EXPECT_EQ(query(key), device == 5 ? 0u : 1u);
    EXPECT_EQ(query(0x80000003), 0u);
  }
  EXPECT_EQ(mf_Kivo_QueryNet(nullptr, QueryKey::kImageSize), 0u);
}

TEST(Query, TellsVersions) {
  HandLaidNet n({.build = 215});
  EngineVersion version{};
  EXPECT_EQ(mf_Kivo_GetNetVersion(n.image.data(), n.params.data(), &version), kOk);
  EXPECT_EQ(version, (EngineVersion{1, 2, 0, 215}));
  EXPECT_EQ(mf_Kivo_GetNetVersion(n.image.data(), nullptr, &version), kBadArgument);
  n.Put(0, 7, 216);  // another build is no obstacle to loading
  EXPECT_EQ(mf_Kivo_GetNetVersion(n.image.data(), n.params.data(), &version), kMismatch);
  EXPECT_EQ(n.Load(), kOk);
  mf_Kivo_GetEngineVersion(&version);
  EXPECT_EQ(version, (EngineVersion{1, 2, 0, 342}));
  EXPECT_STREQ(mf_Kivo_GetCpuBackendName(), "Neon");
}

struct Damage {
  const char* what;
  KivoStatus status;
  std::function<void(HandLaidNet&)> apply;
};

// In the default sketch node 0 is the Input, 1 a ReLU, 2 an Eltwise and 3 the Output.
const Damage kDamages[] = {
    {"major version", kMismatch, [](auto& n) { n.Put(0, 4, 2); }},
    {"minor version of the weights", kMismatch, [](auto& n) { n.params[4] = 3; }},
    {"pairing id", kMismatch, [](auto& n) { n.params[23] ^= 1; }},
    {"workspace below the need", kMismatch, [](auto& n) { n.workspace.pop_back(); }},
    {"odd image size", kBadArgument, [](auto& n) { n.Put(0, 0, n.Get(0, 0) - 4); }},
    {"two free ranges", kBadArgument, [](auto& n) { n.Put(0, 1, 2); }},
    {"used end in the free list", kBadArgument, [](auto& n) { n.Put(0, 10, n.Get(0, 0)); }},
    {"used end in the header", kBadArgument, [](auto& n) { n.Put(0, 10, 240); }},
    {"weights without a header", kBadArgument, [](auto& n) { n.Put(0, 18, 127); }},
    {"level 3", kBadArgument, [](auto& n) { n.Put(0, 42, 3); }},
    {"count above capacity", kBadArgument, [](auto& n) { n.Put(0, 32, 1); }},
    {"capacity that wraps", kBadArgument, [](auto& n) { n.Put(0, 32, 0x40000002); }},
    {"list in the header", kBadArgument, [](auto& n) { n.Put(0, 54, 236); }},
    {"two lists in one array", kBadArgument, [](auto& n) { n.Put(0, 57, n.Get(0, 34)); }},
    {"workspace that starts late", kBadArgument, [](auto& n) { n.Put(n.Get(0, 25), 0, 24); }},
    {"resolved node", kBadArgument, [](auto& n) { n.Put(n.nodes[1], 0, 5); }},
    {"operator as a layer", kBadArgument, [](auto& n) { n.Put(n.nodes[1], 0, 0x8000006f); }},
    {"layer too large for its place", kBadArgument, [](auto& n) { n.Put(n.nodes[1], 0, 0x80000002); }},
    {"unknown operator", kBadArgument, [](auto& n) { n.Put(n.envs[1], 0, 0x80000009); }},
    {"operator of another device", kBadArgument, [](auto& n) { n.Put(n.envs[1], 0, 0x80000080); }},
    {"plan of another device", kBadArgument, [](auto& n) { n.Put(n.plan, 0, 0x80000082); }},
    {"Output operator on a ReLU", kBadArgument, [](auto& n) { n.Put(n.envs[1], 0, 0x8000006c); }},
    {"ReLU among the inputs", kBadArgument, [](auto& n) { n.Put(n.Get(0, 31), 0, n.nodes[1]); }},
    {"Output without a tensor", kBadArgument, [](auto& n) { n.Put(n.nodes[3], 5, 0); }},
    {"no OpEnv", kBadArgument, [](auto& n) { n.Put(n.nodes[1], 1, 0); }},
    {"activation not in the list", kBadArgument, [](auto& n) { n.Put(0, 27, 2); }},
    {"activation as a constant", kBadArgument, [](auto& n) { n.Put(n.nodes[1], 6, n.tensors[0]); }},
    {"data slot out of range", kBadArgument, [](auto& n) { n.Put(n.tensors[0], 2, 4); }},
    {"data slot without a plan", kBadArgument, [](auto& n) { n.Put(0, 38, 0); }},
    {"tensor beyond the block", kBadArgument, [](auto& n) { n.Put(n.tensors[2], 14, 5); }},
    {"padding beyond the block", kBadArgument, [](auto& n) { n.Put(n.tensors[2], 7, 16); }},
    {"dims that wrap", kBadArgument, [](auto& n) { n.Put(n.tensors[0], 12, 0x40000000); }},
    {"tensor before the block", kBadArgument, [](auto& n) { n.Put(n.Get(n.plan, 5), 0, 4); }},
    {"block beyond the workspace", kBadArgument, [](auto& n) { n.Put(n.plan, 1, n.Get(0, 22) + 1); }},
    {"constant in the weights' header", kBadArgument, [](auto& n) { n.Put(n.constants[0], 2, 132); }},
    {"constant beyond the weights", kBadArgument, [](auto& n) { n.Put(n.constants[1], 11, 2); }},
    {"producer that is no node", kBadArgument, [](auto& n) { n.Put(n.tensors[1], 22, n.envs[1]); }},
    {"fewer values than ids", kBadArgument, [](auto& n) { n.Put(0, 47, 1); }},
    {"value in the header", kBadArgument, [](auto& n) { n.Put(n.Get(0, 48), 0, 8); }},
    {"cache tensor that is none", kBadArgument, [](auto& n) { n.Put(0, 49, n.constants[0]); }},
    {"partial list without its node", kBadArgument, [](auto& n) { n.Put(0, 56, 1); }},
};

TEST(Loader, RefusesDamageAndLeavesTheImageAlone) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    HandLaidNet n;
    damage.apply(n);
    const std::vector<uint8_t> before = n.image;
    n.handle = &n;
    EXPECT_EQ(n.Load(), damage.status);
    EXPECT_EQ(n.handle, nullptr);
    EXPECT_TRUE(n.image == before);
  }
}

TEST(Loader, AcceptsWhatTheFormatAllows) {
  const Damage variants[] = {
      {"a constant that two nodes share", kOk, [](auto& n) { n.Put(n.nodes[2], 6, n.constants[0]); }},
      {"an OpEnv that two nodes share", kOk, [](auto& n) { n.Put(n.nodes[2], 1, n.envs[1]); }},
      {"no producer", kOk, [](auto& n) { n.Put(n.tensors[1], 22, 0); }},
      {"a cache tensor", kOk, [](auto& n) { n.Put(0, 49, n.tensors[1]); }},
      {"a value among a node's parameters", kOk, [](auto& n) { n.Put(n.Get(0, 48), 1, n.nodes[1] + 32); }},
      {"no free space", kOk, [](auto& n) { n.Put(0, 10, n.Get(0, 0) - 8); }},
  };
  for (const Damage& variant : variants) {
    HandLaidNet n;
    variant.apply(n);
    EXPECT_EQ(n.Load(), variant.status) << variant.what;
  }
}

TEST(Loader, RefusesEveryTruncation) {
  HandLaidNet n;
  for (std::vector<uint8_t> HandLaidNet::*blob : {&HandLaidNet::image, &HandLaidNet::params}) {
    const std::vector<uint8_t> whole = n.*blob;
    for (size_t length = 1; length < whole.size(); ++length) {
      n.*blob = std::vector<uint8_t>(whole.begin(), whole.begin() + length);
      ASSERT_EQ(n.Load(), kNoMemory) << length;
    }
    n.*blob = whole;
  }
  EXPECT_EQ(mf_Kivo_LoadNet(nullptr, n.image.data(), 0, n.params.data(), 0, nullptr, 0), kBadArgument);
  EXPECT_EQ(mf_Kivo_LoadNet(&n.handle, n.image.data(), 0, nullptr, 0, nullptr, 0), kBadArgument);
}

// The sanitizers are the judge. Words that are pointers at run time get values here too.
TEST(Loader, SurvivesAnyCorruptWord) {
  for (const uint32_t device : {2, 3}) {
    HandLaidNet n({.device = device});
    const std::vector<uint8_t> sound = n.image;
    for (uint32_t word = 0; word < sound.size() / 4; ++word) {
      for (const uint32_t value :
           {0u, 1u, 2u, 4u, n.tensors[0] + 4, n.nodes[1], 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFCu}) {
        n.image = sound;
        n.Put(0, word, value);
        if (n.Load() == kOk) mf_Kivo_GetOutputDims(n.handle, 0, nullptr, 0);
        ASSERT_EQ(n.Release(), kOk);
      }
    }
  }
}

TEST(Loader, RefusesAnImageThatHasBeenUsed) {
  HandLaidNet n;
  ASSERT_EQ(n.Load(), kOk);
  n.Release();
  EXPECT_EQ(n.Load(), kBadArgument);
}

TEST(Loader, AlignsACpuWorkspaceAsLongAsTheBlockFits) {
  alignas(16) uint8_t memory[256];
  for (const uint32_t build : {36, 37}) {
    HandLaidNet n({.build = build});
    n.Put(0, 22, 3 * HandLaidNet::kTensorBytes);
    EXPECT_EQ(LoadWithWorkspace(n, memory + 4, 107), kMismatch);
    ASSERT_EQ(LoadWithWorkspace(n, memory + 4, 108), kOk);
    EXPECT_EQ(n.net().at(Ref<TensorRecord>{n.tensors[0]}).data.get(), memory + 16);
    EXPECT_EQ(n.net().at(Ref<TensorRecord>{n.tensors[2]}).data.get(), memory + 80);
    EXPECT_EQ(mf_Kivo_GetWorkspace(n.net()), nullptr);
  }
  HandLaidNet n;
  EXPECT_EQ(LoadWithWorkspace(n, nullptr, 0), kBadArgument);
  EXPECT_EQ(n.handle, nullptr);
}

TEST(Loader, ZeroesAGpuWorkspace) {
  HandLaidNet n({.device = 3});
  n.Put(0, 22, 16);
  std::vector<uint8_t> workspace(24, 0xFF);
  EXPECT_EQ(LoadWithWorkspace(n, nullptr, 15), kMismatch);
  EXPECT_EQ(LoadWithWorkspace(n, workspace.data(), 15), kMismatch);
  EXPECT_EQ(LoadWithWorkspace(n, nullptr, 16), kBadArgument);
  ASSERT_EQ(LoadWithWorkspace(n, workspace.data(), 20), kOk);
  EXPECT_EQ(std::ranges::count(workspace, 0), 20);
  EXPECT_EQ(mf_Kivo_GetWorkspace(n.net()), workspace.data());
  EXPECT_EQ(mf_Kivo_GetParamBlob(n.net()), n.params.data());
}

TEST(Loader, OwnsAZeroedWorkspaceOnlyWhenAsked) {
  HandLaidNet own({.device = 3});
  ASSERT_EQ(LoadOwnMemory(own), kOk);
  const auto* workspace = own.net().workspace<uint8_t>();
  EXPECT_EQ(std::bit_cast<uintptr_t>(workspace) % 16, 0u);
  EXPECT_TRUE(std::all_of(workspace, workspace + own.workspace.size(), std::logical_not()));
  own.Release();
  EXPECT_EQ(own.net().header().workspace_base, 0u);
  EXPECT_EQ(mf_Kivo_GetWorkspace(own.net()), nullptr);  // not the address 8

  HandLaidNet claims_to_own;
  claims_to_own.Put(0, 39, claims_to_own.Get(0, 39) | 0x20);
  ASSERT_EQ(claims_to_own.Load(), kOk);
  claims_to_own.Release();
  EXPECT_EQ(claims_to_own.net().workspace<uint8_t>(), claims_to_own.workspace.data());
}

TEST(Loader, ACpuNetworkWithoutAWorkspaceCannotRun) {
  HandLaidNet n({.inputs = 0, .middle = {}, .outputs = {}});
  n.Put(0, 22, 0);
  ASSERT_EQ(LoadOwnMemory(n), kOk);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mf_Kivo_Forward(n.handle), kCannotRun);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("@473: Error: Kivo_Net:0x"), std::string::npos) << log;
  EXPECT_NE(log.find("@474: Error: Noload:"), std::string::npos) << log;
}

TEST(Loader, AHandleWithoutABackendIsHarmless) {
  for (const uint32_t device : {4, 5}) {
    HandLaidNet n({.device = device});
    n.Put(0, 2, 0xDEADBEEF);
    EXPECT_EQ(n.Load(), kNoBackend);
    EXPECT_EQ(n.handle, n.image.data());
    for (const Kivo_Net handle : {n.handle, Kivo_Net{}}) {
      mf_Kivo_SetInputData(handle, 0, &n);
      EXPECT_EQ(mf_Kivo_GetOutputDims(handle, 0, nullptr, 0), 0u);
      EXPECT_EQ(mf_Kivo_Forward(handle), kCannotRun);
      EXPECT_EQ(mf_Kivo_ReleaseNet(handle), kOk);
    }
  }
}

TEST(Loader, ChecksOnlyInputsAndOutputsOfADspImage) {
  HandLaidNet n({.device = 4});
  n.Put(n.envs[1], 0, 0x80000009);
  EXPECT_EQ(n.Load(), kNoBackend);
  n.Put(n.nodes[3], 4, 0xFFFFFF00);
  EXPECT_EQ(n.Load(), kBadArgument);
}

TEST(Config, SetsItsWordsAndBits) {
  std::vector<uint32_t> block(17, 0xFFFFFFFF);
  EXPECT_EQ(mf_Kivo_InitConfig(block.data(), 63), nullptr);
  EngineConfig* config = mf_Kivo_InitConfig(block.data(), 68);
  EXPECT_EQ(block[1], 2u);
  EXPECT_EQ(mf_Kivo_SetConfigMode(config, 7), kOk);
  EXPECT_EQ(mf_Kivo_EnableConfigSwitch(config), kOk);
  for (const uint32_t bit : {0, 9, 10, 255}) EXPECT_EQ(mf_Kivo_SetConfigBit(config, bit), kOk);
  EXPECT_EQ(mf_Kivo_ClearConfigBit(config, 10), kOk);
  EXPECT_EQ(mf_Kivo_SetConfigBit(config, 256), kBadArgument);
  EXPECT_EQ(block, (std::vector<uint32_t>{68, 7, 0, 0, 0, 0, 1, 0, 0x201, 0, 0, 0, 0, 0, 0, 0x80000000, 0}));
  EXPECT_EQ(mf_Kivo_DisableConfigSwitch(config), kOk);
  EXPECT_EQ(block[6], 0u);
  EXPECT_EQ(mf_Kivo_DisableConfigSwitch(nullptr), kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn
