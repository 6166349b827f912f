/*
 * Exercises the 16-byte aligned allocators in both modes, the heap and a scratch buffer owned by
 * the caller. The base pointer and the remaining count together select the mode, and the same base
 * must be passed when freeing.
 */
#include "nn/core/aligned_alloc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace zeltora::nn {
namespace {

TEST(AlignedAlloc, TakesFromTheHeapWhenThereIsNoScratch) {
  int32_t remaining = 0;
  void* const base = nullptr;
  // A request for no bytes still yields a pointer that has to be freed.
  for (const size_t bytes : {0, 1, 17, 1000}) {
    void* buffer = mf_Kivo_ScratchMalloc_Align16Byte(bytes, &remaining, &base);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::bit_cast<uintptr_t>(buffer) % 16, 0u);
    std::memset(buffer, 0xAB, bytes);
    mf_Kivo_ScratchFree_Align16Byte(buffer, base);
  }
  // Room for alignment added to this size would wrap around.
  EXPECT_EQ(mf_Kivo_FastMalloc_Align16Byte(SIZE_MAX - 8), nullptr);
  mf_Kivo_FastFree_Align16Byte(nullptr);
  // A null base with bytes still remaining fails and does not fall back to the heap.
  remaining = 64;
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(1, &remaining, &base), nullptr);
}

TEST(AlignedAlloc, ChargesAScratchWithoutAdvancingIt) {
  alignas(16) char scratch[160];
  void* const base = scratch + 3;
  int32_t remaining = 140;
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(SIZE_MAX - 8, &remaining, &base), nullptr);
  // Each request costs its size plus 16, whatever the alignment really takes: 125 + 16 = 141
  // exceeds 140.
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(125, &remaining, &base), nullptr);
  // The base stays put, so both requests get the same address. They cost 24 and 116, which uses up
  // the 140 exactly; the failures before them cost nothing.
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(8, &remaining, &base), scratch + 16);
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(100, &remaining, &base), scratch + 16);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(0, &remaining, &base), nullptr);
  remaining = -1;
  EXPECT_EQ(mf_Kivo_ScratchMalloc_Align16Byte(0, &remaining, &base), nullptr);
  // The base is not null, so the buffer on the stack is not handed to the heap.
  mf_Kivo_ScratchFree_Align16Byte(scratch + 16, base);
}

}  // namespace
}  // namespace zeltora::nn
