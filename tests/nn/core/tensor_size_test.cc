/*
 * Checks the strides and byte sizes computed from a tensor's dims, alignment words, data type and
 * layout. The first test compares strides and sizes with hand-worked numbers, the second goes to
 * both sides of the range where products need no overflow check, and the third feeds in records
 * that cannot be laid out. Sizes stop at 2^40, so an overlong product still compares as too large
 * instead of wrapping.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "nn/core/tensor_size.h"
#include "support/nn/tensor_record.h"

namespace zeltora::nn {
namespace {

using enum DataTypeCode;

// This is 2^32, one more than the largest 32-bit size. Records that cannot be laid out have to
// come out above it, so that a plain comparison with a region's size turns them away.
constexpr uint64_t kAnyRegion = uint64_t{1} << 32;

using test::Record;

// Each alignment word pads its own extent, worked out by hand.
TEST(CpuStrides, PadWhatEachAlignmentWordNames) {
  // Strides count elements, bytes come last. In the first case a plane has 2 * 3 = 6 floats,
  // padded to 8; three channels make an item of 24, and two items of 4-byte floats take 192 bytes.
  // When two words pad the same row they act in turn: 5 goes to 6 for the multiple of 3, then to
  // 8.
  const struct {
    const char* name;
    TensorRecord tensor;
    CpuStrides strides;
    uint64_t bytes;
  } cases[] = {
      {"float planes of 6 pad to 8",
       Record(kFloat32, {2, 3, 2, 3}, {1, 4, 1, 1, 1}),
       {3, 8, 8, 24},
       2 * 24 * 4},
      {"byte rows of 5 pad to 8", Record(kUint8, {2, 3, 2, 5}, {1, 1, 1, 8, 1}), {8, 16, 16, 48}, 2 * 48},
      {"uint16 rows of 5 pad to 8", Record(kUint16, {1, 2, 3, 5}, {1, 1, 1, 8, 1}), {8, 24, 24, 48}, 48 * 2},
      {"int16 pads its planes", Record(kInt16, {1, 2, 1, 3}, {1, 8, 1, 1, 1}), {3, 8, 8, 16}, 16 * 2},
      {"float16 pads its planes", Record(kFloat16, {1, 1, 1, 5}, {1, 8, 1, 1, 1}), {5, 8, 8, 8}, 8 * 2},
      {"volume rows pad, D slices to a channel",
       Record(kFloat32, {2, 3, 2, 5, 4}, {1, 1, 1, 1, 8}, LayoutCode::kNcdhw),
       {8, 16, 64, 192},
       2 * 192 * 4},
      {"rows to any multiple", Record(kInt32, {2, 3, 2, 5}, {3, 1, 1, 1, 1}), {6, 12, 12, 36}, 2 * 36 * 4},
      {"rows, then to the byte row alignment",
       Record(kUint8, {1, 1, 2, 5}, {3, 1, 1, 8, 1}),
       {8, 16, 16, 16},
       16},
      {"channels to a multiple of planes",
       Record(kInt32, {2, 3, 2, 3}, {1, 1, 4, 1, 1}),
       {3, 6, 6, 24},
       2 * 24 * 4},
      {"D items of another layout",
       Record(kFloat32, {2, 1, 1, 3, 5}, {1, 4, 1, 1, 1}),
       {3, 4, 4, 4},
       10 * 4 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CpuStrides strides = CpuStridesOf(c.tensor);
    EXPECT_EQ(strides.row, c.strides.row);
    EXPECT_EQ(strides.plane, c.strides.plane);
    EXPECT_EQ(strides.channel, c.strides.channel);
    EXPECT_EQ(strides.item, c.strides.item);
    EXPECT_EQ(CpuActivationBytes(c.tensor), c.bytes);
  }
}

// Sizes are counted the same on either side of the dims and alignments that can be counted unchecked.
TEST(CpuStrides, SizeLargeDimsAndAlignmentsExactly) {
  // 16384. Four such dims multiply to 2^56 and three to 2^42, yet both cases expect the limit of
  // 2^40. A dim of 0 gives 0 however large the others are.
  constexpr int32_t kEdge = 1 << 14;
  const struct {
    TensorRecord tensor;
    uint64_t bytes;
  } cases[] = {
      {Record(kFloat32, {1, 1, kEdge, kEdge}, {1, 1, 1, 1, 1}), uint64_t{kEdge} * kEdge * 4},
      {Record(kFloat32, {1, 1, kEdge + 1, kEdge}, {1, 1, 1, 1, 1}), uint64_t{kEdge + 1} * kEdge * 4},
      {Record(kUint8, {3, 5, 7, kEdge - 3}, {kEdge - 3, 1, 1, kEdge, 1}), 3 * 5 * 7 * uint64_t{kEdge}},
      {Record(kUint8, {3, 5, 7, 9}, {1, 1, 1, kEdge * 2, 1}), 3 * 5 * 7 * uint64_t{kEdge} * 2},
      {Record(kInt32, {2, 3, 1, 1}, {1, 1, kEdge, 1, 1}), 2 * uint64_t{kEdge} * 4},
      {Record(kInt32, {2, 3, 1, 1}, {1, 1, kEdge + 1, 1, 1}), 2 * uint64_t{kEdge + 1} * 4},
      {Record(kFloat32, {kEdge, 1, 1, 1, kEdge}, {1, 1, 1, 1, 1}), uint64_t{kEdge} * kEdge * 4},
      {Record(kUint8, {kEdge, kEdge, kEdge, kEdge}, {1, 1, 1, 1, 1}), uint64_t{1} << 40},
      {Record(kUint8, {1, 1, kEdge, kEdge, kEdge}, {1, 1, 1, 1, 1}, LayoutCode::kNcdhw), uint64_t{1} << 40},
      {Record(kUint8, {0, 1, kEdge, kEdge, kEdge}, {1, 1, 1, 1, 1}, LayoutCode::kNcdhw), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuActivationBytes(c.tensor), c.bytes);
  // Constants: the product of the dims, limited, on either side of where it is taken unchecked.
  EXPECT_EQ(ConstantBytes(Record(kFloat32, {4095, 4095, 1, 1}, {}), DeviceCode::kCpu),
            uint64_t{4095} * 4095 * 4);
  EXPECT_EQ(ConstantBytes(Record(kFloat32, {4096, 4096, 1, 1}, {}), DeviceCode::kCpu),
            uint64_t{4096} * 4096 * 4);
  EXPECT_EQ(ConstantBytes(Record(kUint8, {4095, 4095, 4095, 4095}, {}), DeviceCode::kCpu), uint64_t{1} << 40);
  // The zero comes last, after 4096^3 = 2^36 has built up, and must still bring the size to 0.
  EXPECT_EQ(ConstantBytes(Record(kUint8, {4096, 4096, 4096, 0}, {}), DeviceCode::kCpu), 0u);
}

TEST(CpuStrides, RecordsNoLayoutCanTakeAreLargerThanAnyRegion) {
  // The first and third alignment words take other multiples than powers of two, but not 0 or
  // less; the words used as masks need a power of two. In the last record 65536^4 is 2^64, which
  // would wrap to 0 in 64 bits and pass for an empty tensor.
  const TensorRecord cases[] = {
      Record(kFloat32, {1, 1, 2, 3}, {0, 4, 1, 1, 1}),                        // rows to 0
      Record(kInt32, {1, 3, 2, 3}, {1, 1, -2, 1, 1}),                         // channels to -2
      Record(kFloat32, {1, 1, 2, 3}, {1, 3, 1, 1, 1}),                        // planes masked by 3
      Record(kUint8, {1, 1, 2, 3}, {1, 1, 1, 6, 1}),                          // rows masked by 6
      Record(kUint8, {1, 1, 2, 3, 2}, {1, 1, 1, 1, 12}, LayoutCode::kNcdhw),  // volume rows masked by 12
      Record(kFloat32, {1, -1, 2, 3}, {1, 4, 1, 1, 1}),
      Record(kUint8, {65536, 65536, 65536, 65536}, {1, 1, 1, 8, 1}),
  };
  for (const TensorRecord& tensor : cases) EXPECT_GT(CpuActivationBytes(tensor), kAnyRegion);
  // Nothing to hold stays nothing, whatever the words say.
  EXPECT_EQ(CpuActivationBytes(Record(kFloat32, {0, 1, 2, 3}, {1, 3, 1, 1, 1})), 0u);
}

}  // namespace
}  // namespace zeltora::nn
