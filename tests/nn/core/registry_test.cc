/*
 * Checks how a stored object code becomes an index into the operator registry, and how nodes,
 * tensors and operator environments are made and deleted on the object heap. The linked parts come
 * from the recording backend. The heap tests share a fixture with one image of 1024 bytes and
 * judge calls by the free bytes they leave, so a leaked block shows as a difference.
 */
#include "nn/core/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "nn/core/cpu_memory_plan.h"
#include "nn/core/layers/layer_types.h"
#include "nn/core/lists.h"
#include "nn/core/object_heap.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {

std::span<const EnginePart> LinkedParts() { return test::RecordingParts(); }

namespace {

TEST(Registry, ReplacesEveryCodeByItsIndex) {
  const NetImage net(nullptr);
  const std::span<const RegistryRecord> records = OpRegistry();
  for (uint32_t index = 1; index < records.size(); ++index) {
    ObjectCode object = ObjectCode::Stored(records[index].code);
    EXPECT_EQ(mf_Kivo_LookupOpRegistry(net, object), &records[index]);
    EXPECT_EQ(object.word, index);
    // The word is now a plain index, without the top bit of a stored code, and has to find the
    // same record again.
    EXPECT_EQ(mf_Kivo_LookupOpRegistry(net, object), &records[index]);
  }
  // Stored code 0 turns into index 0 and still finds nothing, stored code 9 stays as it was, and
  // 269, read as an index, names no record.
  for (const auto& [before, after] : {std::pair{0x80000000u, 0u}, {0x80000009, 0x80000009}, {269, 269}}) {
    ObjectCode object = {before};
    EXPECT_EQ(mf_Kivo_LookupOpRegistry(net, object), nullptr);
    EXPECT_EQ(object.word, after);
  }
}

class Objects : public testing::Test {
 protected:
  Objects() { mf_Kivo_ObjectHeap_Init(bytes_.data(), 1024); }

  uint32_t FreeBytes() const { return Wilderness(net_).size; }

  // Must stay ahead of net_, which takes its address. The 0xEE filling exposes fields that
  // creation forgets to set.
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(1024, 0xEE);
  NetImage net_{bytes_.data()};
};

TEST_F(Objects, ANodeIsBornWithDefaultsAndTakesItsListsAndConstantsWithIt) {
  const uint32_t before = FreeBytes();
  const Node node(net_, CreateNode(net_, LayerCode::kInput));
  EXPECT_EQ(before - FreeBytes(), 104u);
  const auto words = std::bit_cast<std::array<uint32_t, 26>>(net_.at(node.ref().as<Reserved<104>>()));
  EXPECT_EQ(words, (std::array<uint32_t, 26>{0x80000007, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20,
                                             0,          1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

  mf_Kivo_OffsetList_Init(net_, node.record().inputs, 2);
  mf_Kivo_OffsetList_Init(net_, node.record().constants, 2);
  for (Ref<TensorRecord>& constant : net_.items(node.record().constants))
    constant = mf_Kivo_Tensor_Create(net_);
  EXPECT_EQ(std::bit_cast<Reserved<112>>(node.constant(1)),
            std::bit_cast<Reserved<112>>(
                std::array<uint32_t, 28>{0, 0, 0, 0, 20, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x3F800000}));
  // Both lists and both constants have to go with the node, or fewer bytes would be free than
  // before.
  mf_Kivo_DeleteObject(net_, node.ref().offset);
  EXPECT_EQ(FreeBytes(), before);
}

TEST_F(Objects, WhatCannotBeBuiltIsNeitherCreatedNorDeleted) {
  const uint32_t before = FreeBytes();
  EXPECT_EQ(mf_Kivo_CreateObject(net_, 9), 0u);
  EXPECT_FALSE(CreateOpEnv(net_, OpCode::kGpuRelu));
  EXPECT_FALSE(CreateOpEnv(net_, OpCode::kGpuMemoryPlan));
  EXPECT_EQ(FreeBytes(), before);

  const Ref<OpEnv> env = {mf_Kivo_ObjectHeap_Alloc(net_, 40)};
  net_.at(env).code = ObjectCode::Stored(OpCode::kGpuRelu);
  // An environment whose operator cannot be built is left alone, so its 40 bytes stay taken.
  mf_Kivo_DeleteObject(net_, env.offset);
  EXPECT_EQ(FreeBytes(), before - 40);
}

TEST_F(Objects, APlanThatDoesNotFitLeavesNothingAllocated) {
  mf_Kivo_ObjectHeap_Alloc(net_, FreeBytes() - 96);  // the plan and its four blocks take all 96
  EXPECT_FALSE(CreateOpEnv(net_, OpCode::kCpuMemoryPlan));
  EXPECT_EQ(FreeBytes(), 96u);
}

}  // namespace
}  // namespace zeltora::nn
