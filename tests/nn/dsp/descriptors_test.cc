#include "nn/dsp/descriptors.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace zeltora::nn::dsp {
namespace {

struct Case {
  LayoutCode layout;
  std::vector<int32_t> dims, align;
  DataTypeCode type;
  int64_t elements, length;
};

DspTensorDesc Describe(const Case& c) {
  DspTensorDesc desc{};
  CopyWhilePositive(desc.dims, c.dims.data(), static_cast<int>(c.dims.size()));
  std::copy(c.align.begin(), c.align.end(), desc.align);
  desc.type = c.type;
  desc.layout = c.layout;
  return desc;
}

// Worked by hand from the padding rules of each layout.
TEST(DspDescriptor, CountsPaddedElementsAndBytes) {
  using enum LayoutCode;
  constexpr DataTypeCode kU8 = DataTypeCode::kUint8, kF32 = DataTypeCode::kFloat32;
  const Case cases[] = {
      {kNchw, {1, 3, 224, 224, 1}, {1, 1, 1, 1}, kU8, 150528, 150528},
      {kNchw, {1, 1, 2, 30, 1}, {8, 1, 1, 1}, kU8, 64, 64},  // rows of 32
      {kNchw, {2, 1, 2, 30, 1}, {8, 1, 1, 1}, kF32, 64, 512},
      {kNchw, {1, 3, 3, 5, 1}, {1, 16, 64, 1}, kU8, 64, 64},  // planes of 16, items of 64
      {kNchw, {1, 1, 1, 0, 1}, {8, 1, 1, 1}, kU8, 8, 8},      // an empty row still rounds up
      {kNchw, {1, 1, 2, 30, 1}, {0, 1, 1, 1}, kU8, 0, 0},     // a step of 0 gives 0
      {kYPlane, {1, 1, 2, 30, 1}, {8, 1, 1, 1}, kU8, 64, 64},
      {kBatchesOf128, {100, 4, 8, 8, 1}, {1, 1, 1, 1}, kU8, 256, 128 * 256},
      {kNhwc, {1, 3, 2, 5, 1}, {4, 1, 1, 1}, kU8, 40, 40},
      {kNhwc, {1, 3, 2, 5, 1}, {4, 16, 1, 1}, kU8, 64, 64},
      {kNv12, {1, 1, 4, 6, 1}, {1, 1, 1, 1}, kU8, 36, 36},
      {kNv21, {1, 1, 4, 6, 1}, {8, 1, 1, 1}, kU8, 48, 48},
      {kI420, {1, 1, 4, 6, 1}, {1, 1, 1, 1}, kU8, 36, 36},
      {kYv12, {1, 1, 4, 6, 1}, {4, 1, 1, 1}, kU8, 48, 48},
      {kYuv422p, {1, 1, 4, 6, 1}, {1, 1, 1, 1}, kU8, 48, 48},
      {kNcdhw, {1, 2, 3, 4, 5}, {8, 1, 1, 1}, kU8, 240, 240},
      {kNdhwc, {1, 3, 2, 4, 5}, {4, 1, 1, 1}, kF32, 160, 640},
      {kConvWeights, {1, 3, 2, 4, 5}, {1, 1, 1, 1}, kU8, 0, 0},
  };
  for (const Case& c : cases) {
    const DspTensorDesc desc = Describe(c);
    SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << ", W " << c.dims[3]);
    EXPECT_EQ(mf_Kivo_DspDesc_ElemCount(desc), c.elements);
    EXPECT_EQ(BufferLength(desc), c.length);
  }
}

TEST(DspDescriptor, GivesTheProductThatCountsBuildOn) {
  const Case interleaved = {LayoutCode::kNhwc, {1, 3, 2, 5, 1}, {4, 1, 1, 1}, DataTypeCode::kUint8, 0, 0};
  EXPECT_EQ(mf_Kivo_DspDesc_DimProduct(Describe(interleaved)), 4);
  const Case batches = {
      LayoutCode::kBatchesOf128, {100, 4, 8, 8, 1}, {1, 1, 1, 1}, DataTypeCode::kUint8, 0, 0};
  EXPECT_EQ(mf_Kivo_DspDesc_DimProduct(Describe(batches)), 512);
}

// However large the dims, the count stays too large for a buffer instead of wrapping to a small one.
TEST(DspDescriptor, SaturatesInsteadOfWrapping) {
  const Case huge = {LayoutCode::kNcdhw,
                     {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                     {1, 1, 1, 1},
                     DataTypeCode::kFloat32,
                     0,
                     0};
  EXPECT_GE(mf_Kivo_DspDesc_ElemCount(Describe(huge)), int64_t{1} << 62);
  EXPECT_GE(BufferLength(Describe(huge)), int64_t{1} << 62);
  const Case wraps_in_32_bits = {
      LayoutCode::kNchw, {1, 1 << 16, 1 << 16, 1, 1}, {1, 1, 1, 1}, DataTypeCode::kUint8, 0, 0};
  EXPECT_EQ(BufferLength(Describe(wraps_in_32_bits)), int64_t{1} << 32);
}

}  // namespace
}  // namespace zeltora::nn::dsp
