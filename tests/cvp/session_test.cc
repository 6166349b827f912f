/*
 * Checks the rules of the CVP session interface: which image sizes it describes, that work runs
 * only after the session has started, that buffers are measured against what they must hold, and
 * that memory can be freed only through the session it came from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cvp/cvp.h"
#include "cvp/testing.h"

namespace {

TEST(CvpSession, DescribesOnlyGrayImagesOfAUsableSize) {
  CvpImageInfo info{};
  // 428 by 640 passes while 639 by 384 fails, so the limit is not a plain minimum width.
  ASSERT_EQ(cvpQueryImageInfo(kCvpFormatGray, 428, 640, &info), kCvpSuccess);
  EXPECT_GE(info.stride[0], 428u);
  EXPECT_EQ(info.total_size, info.stride[0] * 640);
  EXPECT_EQ(cvpQueryImageInfo(1, 640, 384, &info), kCvpBadArgument);
  EXPECT_EQ(cvpQueryImageInfo(kCvpFormatGray, 639, 384, &info), kCvpBadArgument);
  EXPECT_EQ(cvpQueryImageInfo(kCvpFormatGray, 640, 383, &info), kCvpBadArgument);
  EXPECT_EQ(cvpQueryImageInfo(kCvpFormatGray, 1 << 20, 1 << 20, &info), kCvpBadArgument);
}

TEST(CvpSession, RunsOnlyWhenStartedAndWithinItsMemory) {
  CvpSession* session = cvpCreateSession(nullptr, nullptr, nullptr);
  CvpImage image{};
  ASSERT_EQ(cvpQueryImageInfo(kCvpFormatGray, 640, 385, &image.info), kCvpSuccess);
  ASSERT_EQ(cvpMemAlloc(session, image.info.total_size, 0, &image.memory), kCvpSuccess);
  EXPECT_EQ(std::count(image.memory->address, image.memory->address + image.info.total_size, 0), 640 * 385);

  const CvpDfsConfig config{.left = image.info, .right = image.info, .want_validity = 1};
  CvpDfsRequirements sizes{};
  CvpDfs* dfs = cvpInitDfs(session, &config, &sizes, nullptr, nullptr);
  // The 385 rows count as 388, the next multiple of 4, and validity takes one bit for each of
  // those pixels: 31040 bytes.
  EXPECT_EQ(sizes.disparity_size, 640u * 388);
  EXPECT_EQ(sizes.validity_size, 640u * 388 / 8);
  CvpDfsOutput output{};
  ASSERT_EQ(cvpMemAlloc(session, sizes.disparity_size, 0, &output.disparity), kCvpSuccess);
  ASSERT_EQ(cvpMemAlloc(session, sizes.validity_size, 0, &output.validity), kCvpSuccess);

  EXPECT_EQ(cvpDfs_Sync(dfs, &image, &image, 0, 0, &output), kCvpBadState);
  ASSERT_EQ(cvpStartSession(session), kCvpSuccess);
  EXPECT_EQ(cvpDfs_Sync(dfs, &image, &image, 0, 0, &output), kCvpSuccess);

  const CvpDfsOutput swapped{output.validity, output.disparity};
  EXPECT_EQ(cvpDfs_Sync(dfs, &image, &image, 0, 0, &swapped), kCvpBadArgument);
  // The info describes 640 * 385 bytes, far more than the 31040 of the validity buffer.
  const CvpImage too_small{output.validity, image.info};
  EXPECT_EQ(cvpDfs_Sync(dfs, &image, &too_small, 0, 0, &output), kCvpBadArgument);

  CvpSession* other = cvpCreateSession(nullptr, nullptr, nullptr);
  // A refused free must leave the block with its owner, which frees it next.
  EXPECT_EQ(cvpMemFree(other, image.memory), kCvpBadArgument);
  EXPECT_EQ(cvpMemFree(session, image.memory), kCvpSuccess);
  EXPECT_EQ(cvpDeleteSession(other), kCvpSuccess);
  EXPECT_EQ(cvpDeleteSession(session), kCvpSuccess);
  EXPECT_EQ(cvpLiveSessions(), 0);
}

}  // namespace
