/*
 * Checks the allocators and containers that live inside a network image. The object heap hands out
 * bytes of the image itself, while the offset heaps manage ranges of outside memory and keep only
 * their lists in the image. Arrays, lists and the tables of the offset heaps all draw on the
 * object heap, so a full image makes them fail, and they must then leave every byte as it was.
 * Random runs are compared with a brute-force model, and the size of the last free range shows
 * whether anything leaked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nn/core/heap_report.h"
#include "nn/core/lists.h"
#include "nn/core/object_heap.h"
#include "nn/core/offset_heap.h"
#include "nn/core/work_list.h"
#include "support/random.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using ::testing::ElementsAre;

// A heap whose header has been allocated, with `free_bytes` left.
struct Heap {
  // The extra 8 bytes hold the one entry of the free table. The allocation is 8 short of the
  // header because the heap never hands out the first 8 bytes; free space then starts right after
  // the header.
  explicit Heap(uint32_t free_bytes) : bytes(sizeof(NetHeader) + free_bytes + 8), net(bytes.data()) {
    mf_Kivo_ObjectHeap_Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    mf_Kivo_ObjectHeap_Alloc(net, sizeof(NetHeader) - 8);
  }

  // Leaves the last free range 8 bytes. An allocation may not use that range up, so every later
  // one fails.
  void Exhaust() { mf_Kivo_ObjectHeap_Alloc(net, Wilderness(net).size - 8); }

  std::vector<uint32_t> Values(const U32Array& array) const {
    return {net.values(array).begin(), net.values(array).end()};
  }

  // Must be declared before net, which is initialised with a pointer into it.
  std::vector<uint8_t> bytes;
  NetImage net;
};

// Which bytes of a region are taken, with first fit by brute force.
struct OwnershipMap {
  struct Block {
    uint32_t offset, size;
  };

  // Returns the size of the map when no gap is large enough.
  uint32_t FirstFit(uint32_t size) const {
    return static_cast<uint32_t>(std::search_n(taken.begin(), taken.end(), size, false) - taken.begin());
  }

  void Mark(Block block, bool value) { std::fill_n(taken.begin() + block.offset, block.size, value); }

  std::vector<bool> taken;
};

// Allocates and frees at random, then frees the rest. Every allocation must be the first fit.
template <class Alloc, class Free>
void Churn(uint32_t first_offset, uint32_t granule, Alloc alloc, Free free) {
  test::Random random;
  OwnershipMap map{std::vector<bool>(8192)};
  // Offsets below the first one are marked as taken, so that the model never offers them.
  map.Mark({0, first_offset}, true);
  std::vector<OwnershipMap::Block> live;
  for (int step = 0; step < 2000 || !live.empty(); ++step) {
    // Allocation gets rarer as blocks pile up: certain with none, 1 in 61 with 60, impossible with
    // 61. The other branch therefore always has a block to free. After step 2000 it only frees,
    // until nothing is left.
    if (step < 2000 && random.Int(0, 60) >= static_cast<int>(live.size())) {
      const auto size = static_cast<uint32_t>(random.Int(1, 70));
      const uint32_t rounded = (size + granule - 1) / granule * granule;
      const uint32_t offset = alloc(size);
      ASSERT_EQ(offset, map.FirstFit(rounded)) << "step " << step;
      map.Mark(live.emplace_back(OwnershipMap::Block{offset, rounded}), true);
    } else {
      const auto block = live.begin() + random.Int(0, static_cast<int>(live.size()) - 1);
      // Passes the smallest size that rounds up to the block, 9 for a block of 16 with granule 8,
      // so freeing must round just as allocating does.
      free(block->offset, block->size - granule + 1);
      // Has to come before the erase, which invalidates the iterator.
      map.Mark(*block, false);
      live.erase(block);
    }
  }
}

TEST(ObjectHeap, IsFirstFitAndGetsEveryByteBack) {
  Heap heap(8192);
  Churn(
      sizeof(NetHeader), 8, [&](uint32_t size) { return mf_Kivo_ObjectHeap_Alloc(heap.net, size); },
      [&](uint32_t offset, uint32_t size) { mf_Kivo_ObjectHeap_Free(heap.net, offset, size); });
  // All neighbours have merged back into a single range of the original size.
  EXPECT_EQ(heap.net.header().free_range_count, 1u);
  EXPECT_EQ(Wilderness(heap.net).offset, sizeof(NetHeader));
  EXPECT_EQ(Wilderness(heap.net).size, 8192u);
}

TEST(ObjectHeap, KeepsItsWilderness) {
  uint8_t tiny[16];
  EXPECT_EQ(mf_Kivo_ObjectHeap_Init(tiny, sizeof tiny), nullptr);
  EXPECT_EQ(mf_Kivo_ObjectHeap_Init(nullptr, 64), nullptr);

  Heap heap(64);
  // Taking all 64 bytes would leave the last range empty, so the request is refused with offset 0.
  // The next size would wrap when rounded up.
  EXPECT_EQ(mf_Kivo_ObjectHeap_Alloc(heap.net, 64), 0u);
  EXPECT_EQ(mf_Kivo_ObjectHeap_Alloc(heap.net, UINT32_MAX), 0u);
  EXPECT_EQ(mf_Kivo_Tensor_Create(heap.net).offset, 0u);
  // Leaves 16 of the 64 bytes, and a new table entry would take 8 of them.
  const uint32_t block = mf_Kivo_ObjectHeap_Alloc(heap.net, 48);
  ASSERT_NE(block, 0u);

  // A new entry would leave the wilderness 8 bytes, and nothing lies above the wilderness.
  const std::vector<uint8_t> before = heap.bytes;
  mf_Kivo_ObjectHeap_Free(heap.net, block, 8);
  mf_Kivo_ObjectHeap_Free(heap.net, block + 56, 8);
  EXPECT_EQ(heap.bytes, before);
}

TEST(OffsetHeap, IsFirstFitAndGetsEveryByteBack) {
  Heap heap(4096);
  // The managed range is far larger than the image and exceeds what a signed 32-bit number holds,
  // so sizes must be treated as unsigned.
  ASSERT_EQ(mf_Kivo_OffsetHeap_Init(heap.net, kWorkspaceHeap, 8, 0xC0000000), kOk);
  Churn(
      8, 4, [&](uint32_t size) { return mf_Kivo_OffsetHeap_Alloc(heap.net, kWorkspaceHeap, size); },
      [&](uint32_t offset, uint32_t size) {
        EXPECT_EQ(mf_Kivo_OffsetHeap_Free(heap.net, kWorkspaceHeap, offset, size), kOk);
      });
  EXPECT_EQ(mf_Kivo_OffsetHeap_Alloc(heap.net, kWorkspaceHeap, 0xC0000001), 0u);
  // Unlike the object heap, this one may be emptied completely.
  EXPECT_EQ(mf_Kivo_OffsetHeap_Alloc(heap.net, kWorkspaceHeap, 0xC0000000), 8u);
  EXPECT_EQ(mf_Kivo_OffsetHeap_Alloc(heap.net, kWorkspaceHeap, 1), 0u);

  // Gives the range table back to the object heap.
  mf_Kivo_OffsetHeap_Release(heap.net, kWorkspaceHeap);
  EXPECT_EQ(Wilderness(heap.net).size, 4096u);
}

TEST(OffsetHeap, ListsAnEmptyRangeThatTouchesNoOther) {
  Heap heap(256);
  ASSERT_EQ(mf_Kivo_OffsetHeap_Init(heap.net, kWorkspaceHeap, 8, 100), kOk);
  const auto ranges = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    for (const FreeRange& range : heap.net.ranges(heap.net.header().workspace_heap))
      list.emplace_back(range.offset, range.size);
    return list;
  };
  // The range covers 8 to 108, so an empty range at either end merges into it and leaves no trace.
  for (const uint32_t touching : {8u, 108u})
    EXPECT_EQ(mf_Kivo_OffsetHeap_Free(heap.net, kWorkspaceHeap, touching, 0), kOk);
  EXPECT_THAT(ranges(), ElementsAre(std::pair{8u, 100u}));
  EXPECT_EQ(mf_Kivo_OffsetHeap_Free(heap.net, kWorkspaceHeap, 200, 0), kOk);
  EXPECT_THAT(ranges(), ElementsAre(std::pair{8u, 100u}, std::pair{200u, 0u}));
  // Freeing real bytes at the same offset grows the empty entry and adds no second one.
  EXPECT_EQ(mf_Kivo_OffsetHeap_Free(heap.net, kWorkspaceHeap, 200, 8), kOk);
  EXPECT_THAT(ranges(), ElementsAre(std::pair{8u, 100u}, std::pair{200u, 8u}));
}

TEST(U32Array, KeepsItsOrderWhileItGrowsAndShrinks) {
  Heap heap(512);
  U32Array& array = heap.net.header().tensors;
  ASSERT_EQ(mf_Kivo_U32Array_Init(heap.net, array, 0), kOk);
  // Pairs of position and value. Two of them report success but insert nothing: position 4 lies
  // beyond the three elements present, and the value 0 is skipped.
  for (const auto& [position, value] :
       {std::pair{0u, 30u}, {0, 10}, {1, 20}, {4, 99}, {1, 0}, {3, 40}, {4, 50}}) {
    EXPECT_EQ(mf_Kivo_U32Array_Insert(heap.net, array, position, value), kOk);
  }
  EXPECT_THAT(heap.Values(array), ElementsAre(10, 20, 30, 40, 50));
  // Each growth fits n + n / 2 + 1, so a full array of 4 goes to 7.
  EXPECT_EQ(array.capacity, 7u);  // by way of 1, 2 and 4
  for (int32_t index = 0; index < 5; ++index) {
    EXPECT_EQ(mf_Kivo_BinarySearchU32(heap.net.values(array).data(), 5, 10 * (index + 1)), index);
    EXPECT_EQ(mf_Kivo_BinarySearchU32(heap.net.values(array).data(), 5, 10 * index + 5), -1);
  }
  EXPECT_EQ(mf_Kivo_BinarySearchU32(nullptr, 0, 1), -1);

  mf_Kivo_U32Array_RemoveAt(heap.net, array, 1);
  // Four elements remain after the first removal, so position 4 is past the end and nothing
  // happens.
  mf_Kivo_U32Array_RemoveAt(heap.net, array, 4);
  // Appending does store a zero, unlike the insertion above.
  EXPECT_EQ(AppendValue(heap.net, array, 0), kOk);
  EXPECT_EQ(mf_Kivo_U32Array_ShrinkToFit(heap.net, array), kOk);
  EXPECT_THAT(heap.Values(array), ElementsAre(10, 30, 40, 50, 0));
  EXPECT_EQ(array.capacity, 5u);
  EXPECT_TRUE(mf_Kivo_U32Array_Contains(heap.net, array, 50));
  EXPECT_FALSE(mf_Kivo_U32Array_Contains(heap.net, array, 20));

  mf_Kivo_U32Array_Free(heap.net, array);
  EXPECT_EQ(Wilderness(heap.net).size, 512u);
}

// An array made anew with no room has no block either: the next insertion makes one.
TEST(U32Array, MadeAnewWithNoRoomWritesNothingThroughOffsetZero) {
  Heap heap(256);
  U32Array& array = heap.net.header().tensors;
  ASSERT_EQ(mf_Kivo_U32Array_Init(heap.net, array, 4), kOk);
  ASSERT_EQ(AppendValue(heap.net, array, 7), kOk);
  // Offset zero is the start of the header, so a stray write would show up in these fields.
  const NetHeader before = heap.net.header();
  ASSERT_EQ(mf_Kivo_U32Array_Init(heap.net, array, 0), kOk);
  EXPECT_EQ(array.capacity, 0u);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.values.offset, 0u);
  ASSERT_EQ(mf_Kivo_U32Array_Insert(heap.net, array, 0, 5), kOk);
  EXPECT_THAT(heap.Values(array), ElementsAre(5));
  EXPECT_EQ(heap.net.header().image_size, before.image_size);
  EXPECT_EQ(heap.net.header().free_range_count, before.free_range_count);
}

TEST(Containers, StayAsTheyWereWhenTheImageIsFull) {
  Heap heap(256);
  const NetImage net = heap.net;
  NodeLists& lists = net.header().nodes;
  OffsetList& list = net.at(AllocateRecords<OffsetList>(net));
  // Each container is set up so that its next step needs memory: inputs is full, middle has three
  // unused places, and the workspace heap holds two separate ranges.
  mf_Kivo_U32Array_Init(net, lists.inputs, 2);
  mf_Kivo_U32Array_Init(net, lists.middle, 4);
  for (U32Array* array : {&lists.inputs, &lists.inputs, &lists.middle}) AppendValue(net, *array, 7);
  mf_Kivo_OffsetHeap_Init(net, kWorkspaceHeap, 100, 4);
  mf_Kivo_OffsetHeap_Free(net, kWorkspaceHeap, 200, 4);
  heap.Exhaust();

  const std::vector<uint8_t> before = heap.bytes;
  EXPECT_EQ(mf_Kivo_U32Array_Init(net, lists.outputs, 4), kNoMemory);
  EXPECT_EQ(mf_Kivo_U32Array_Insert(net, lists.inputs, 0, 1), kNoMemory);
  // Shrinking moves the values to a smaller block, so it can run out of memory as well.
  EXPECT_EQ(mf_Kivo_U32Array_ShrinkToFit(net, lists.middle), kNoMemory);
  EXPECT_EQ(mf_Kivo_OffsetList_Init(net, list, 3), kNoMemory);
  // Four bytes for each of 2^30 elements come to 2^32, which wraps to 0 in 32 bits. Such a count
  // must not pass for a small one.
  EXPECT_EQ(mf_Kivo_OffsetList_Init(net, list, 0x40000000), kNoMemory);
  EXPECT_EQ(mf_Kivo_OffsetHeap_Init(net, kParameterHeap, 8, 8), kNoMemory);
  // The range touches no other and would need an entry of its own.
  EXPECT_EQ(mf_Kivo_OffsetHeap_Free(net, kWorkspaceHeap, 300, 4), kNoMemory);
  EXPECT_EQ(heap.bytes, before);
}

TEST(OffsetList, HoldsOneElementInItselfAndMoreInAnArray) {
  Heap heap(64);
  const NetImage net = heap.net;
  OffsetList& list = net.at(AllocateRecords<OffsetList>(net));
  ASSERT_EQ(mf_Kivo_OffsetList_Init(net, list, 1), kOk);
  net.items<Field<uint32_t>>(list)[0] = 77;
  // A single element lives in the list record itself, so there is no block to return and the value
  // survives.
  mf_Kivo_OffsetList_Free(net, list);
  EXPECT_EQ(list.first, 77u);
  // With no array behind the list, any index yields that one element.
  EXPECT_EQ(net.element(list, 2), 77u);

  ASSERT_EQ(mf_Kivo_OffsetList_Init(net, list, 3), kOk);
  net.items<Field<uint32_t>>(list)[2] = 88;
  // The new array starts out zeroed.
  EXPECT_EQ(net.element(list, 1), 0u);
  EXPECT_EQ(net.element(list, 2), 88u);
  mf_Kivo_OffsetList_Free(net, list);
  EXPECT_EQ(list.count, 0u);
  // Only the 8 bytes of the list record are still taken.
  EXPECT_EQ(Wilderness(net).size, 56u);
}

TEST(WorkStack, IsBoundedAtBothEnds) {
  // The stack works on the caller's buffer alone, so an image without memory will do.
  const NetImage net(nullptr);
  Field<uint32_t> buffer[4];
  WorkStack stack;
  EXPECT_EQ(mf_Kivo_WorkStack_Init(net, stack, nullptr, 4), kBadArgument);
  ASSERT_EQ(mf_Kivo_WorkStack_Init(net, stack, buffer, 4), kOk);
  // The fifth push finds the four places taken and is refused.
  for (uint32_t value = 1; value <= 5; ++value)
    EXPECT_EQ(mf_Kivo_WorkStack_Push(net, stack, value), value < 5 ? kOk : kBadArgument);
  EXPECT_TRUE(mf_Kivo_WorkStack_IsFull(net, stack));
  uint32_t top = 0;
  for (uint32_t value = 4; value > 0; --value) {
    EXPECT_EQ(mf_Kivo_WorkStack_Count(net, stack), value);
    EXPECT_EQ(mf_Kivo_WorkStack_Top(net, stack, &top), kOk);
    EXPECT_EQ(top, value);
    EXPECT_EQ(mf_Kivo_WorkStack_Pop(net, stack), kOk);
  }
  EXPECT_EQ(mf_Kivo_WorkStack_Top(net, stack, &top), kBadArgument);
  EXPECT_EQ(mf_Kivo_WorkStack_Pop(net, stack), kBadArgument);
  mf_Kivo_WorkStack_Clear(net, stack);
  EXPECT_TRUE(mf_Kivo_WorkStack_IsEmpty(net, stack));
  EXPECT_EQ(mf_Kivo_WorkStack_Count(net, stack), 0u);
  // Clearing also ends the use of the buffer, so even a first push is refused.
  EXPECT_EQ(mf_Kivo_WorkStack_Push(net, stack, 1), kBadArgument);
}

TEST(HeapReport, ListsTheFreeRanges) {
  Heap heap(128);
  const uint32_t hole = mf_Kivo_ObjectHeap_Alloc(heap.net, 24);
  // The heap's table is placed right behind the hole and keeps it from merging with the last range
  // when it is freed.
  mf_Kivo_OffsetHeap_Init(heap.net, kParameterHeap, 136, 1000);
  mf_Kivo_ObjectHeap_Free(heap.net, hole, 24);
  testing::internal::CaptureStdout();
  mf_Kivo_ReportHeaps(heap.net);
  // The image has 160 + 128 + 8 = 296 bytes. The table of the parameter heap takes 184 to 200, and
  // two entries of 8 bytes at the end leave 280 - 200 = 80 free.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Report Object Heap:\n\tMemory Size = 296 Free Count = 2\n\tBase = 160 Size = 24\n\tBase = 200 "
            "Size = 80\n"
            "\tTotal free count = 104 Bytes\n"
            "Report Parameter Heap:\n\tFree Count = 1\n\tBase = 136 Size = 1000\n\tTotal free count = 1000 "
            "Bytes\n");
}

}  // namespace
}  // namespace zeltora::nn
