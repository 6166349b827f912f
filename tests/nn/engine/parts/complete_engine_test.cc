// The engine with its real operators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "nn/core/registry.h"
#include "nn/fixtures/hand_laid_net.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using ::testing::ElementsAre;

TEST(CompleteRegistry, HasNoCodeTwice) {
  const std::span<const RegistryRecord> records = OpRegistry();
  size_t offered = 2 + LayerTypeRecords().size();  // with entry 0 and the CPU's plan
  for (const EnginePart& part : LinkedParts()) offered += part.operators.size() + (part.plan ? 1 : 0);
  EXPECT_EQ(records.size(), offered);
  for (size_t index = 1; index < records.size(); ++index)
    EXPECT_LT(records[index - 1].code, records[index].code);
}

TEST(CompleteRegistry, HasEveryCodeOfTheFormat) {
  const std::span<const RegistryRecord> records = OpRegistry();
  ASSERT_EQ(records.size(), kRegistrySize);
  uint32_t sum = 0;
  for (const RegistryRecord& record : records) sum += record.code;
  EXPECT_EQ(sum, 126005u);
  EXPECT_THAT((std::array{records[24].code, records[35].code, records[42].code, records[268].code}),
              ElementsAre(0x6a, 0x7b, 0x82, 0x3b9));
}

TEST(CompleteEngine, RunsAHandLaidImageOnInputsUpToThePlannedSize) {
  test::HandLaidNet n({.middle = {}, .outputs = {0}});
  n.Put(n.tensors[0], 12, 2);  // planned as 1 x 2 x 2 x 2
  n.Put(n.tensors[0], 14, 2);
  ASSERT_EQ(n.Load(), kOk);
  std::array<float, 16> interleaved = {1, 5, 2, 6, 3, 7, 4, 8};
  std::array<float, 8> planar{};
  mf_Kivo_SetInputData(n.handle, 0, interleaved.data());
  mf_Kivo_SetInputLayout(n.handle, 0, LayoutCode::kNhwc);
  mf_Kivo_SetOutputData(n.handle, 0, planar.data());
  const auto forward = [&](std::array<int32_t, kRank> dims) {
    mf_Kivo_SetInputDims(n.handle, 0, dims.data());
    return mf_Kivo_Forward(n.handle);
  };

  EXPECT_EQ(forward({1, 2, 1, 2, 1}), kOk);
  EXPECT_THAT(planar, ElementsAre(1, 2, 5, 6, 0, 0, 0, 0));
  for (int again = 0; again < 2; ++again) EXPECT_EQ(forward({1, 2, 2, 4, 1}), kShapeMismatch);
  EXPECT_EQ(forward({2, 2, 2, 2, 1}), kShapeMismatch);
  EXPECT_EQ(forward({1, 2, 2, 2, 1}), kOk);
  EXPECT_THAT(planar, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

}  // namespace
}  // namespace zeltora::nn
