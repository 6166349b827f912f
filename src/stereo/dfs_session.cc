/*
 * Opens, runs and closes a session with the unit. Opening stores each handle in the session struct
 * as soon as it exists, so closing can undo a half-finished opening by looking at what is set. The
 * buffers are allocated from the library's session, which is therefore created before them and
 * deleted last.
 */
#include "stereo/dfs_session.h"

namespace zeltora {
namespace {

// The unit's own settings; the images are described when a session opens.
constexpr CvpDfsConfig kConfig = {
    .rates = {10, 10}, .search = {60, 0}, .want_validity = 1, .options = {1}, .tuning = {227, 0xE7CF8E00}};
constexpr uint32_t kLowThreshold = 50;
constexpr uint32_t kHighThreshold = 75;

// Stops at the first step that fails and leaves what it has made in `dfs` for the caller to close.
DfsOpenStatus TakeOpeningSteps(DfsSession& dfs, ImageSize size) {
  using enum DfsOpenStatus;
  // The library completes a description of which the format and size are given.
  const auto describe = [](const CvpImageInfo& given, CvpImageInfo& info) {
    return cvpQueryImageInfo(given.format, given.width, given.height, &info) == kCvpSuccess;
  };
  const auto allocate = [&dfs](uint32_t bytes, CvpMemory*& memory) {
    return cvpMemAlloc(dfs.session, bytes, 0, &memory) == kCvpSuccess;
  };

  CvpDfsConfig config = kConfig;
  const CvpImageInfo image = {.format = kCvpFormatGray,
                              .width = static_cast<uint32_t>(size.width),
                              .height = static_cast<uint32_t>(size.height)};
  config.left = image;
  if (!describe(config.left, config.left)) return kLeftDescription;
  config.right = image;
  if (!describe(config.right, config.right)) return kRightDescription;
  dfs.session = cvpCreateSession(nullptr, nullptr, nullptr);
  if (!dfs.session) return kSession;

  if (!describe(config.left, dfs.left.info)) return kLeftImage;
  if (!allocate(dfs.left.info.total_size, dfs.left.memory)) return kLeftMemory;
  if (!describe(config.right, dfs.right.info)) return kRightImage;
  if (!allocate(dfs.right.info.total_size, dfs.right.memory)) return kRightMemory;

  // The sizes of the outputs come from initialising the unit, so their memory has to wait for it.
  CvpDfsRequirements needed{};
  dfs.unit = cvpInitDfs(dfs.session, &config, &needed, nullptr, nullptr);
  if (!dfs.unit) return kUnit;
  if (!allocate(needed.disparity_size, dfs.output.disparity)) return kDisparityMemory;
  if (!allocate(needed.validity_size, dfs.output.validity)) return kValidityMemory;

  dfs.started = cvpStartSession(dfs.session) == kCvpSuccess;
  return dfs.started ? kOpened : kStart;
}

}  // namespace

DfsOpenStatus Dfs_OpenSession(DfsSession& dfs, ImageSize size) {
  dfs.size = size;
  const DfsOpenStatus status = TakeOpeningSteps(dfs, size);
  if (status != DfsOpenStatus::kOpened) Dfs_CloseSession(dfs);
  return status;
}

DfsCloseStatus Dfs_CloseSession(DfsSession& dfs) {
  using enum DfsCloseStatus;
  DfsCloseStatus first_failure = kClosed;
  const auto check = [&first_failure](CvpStatus status, DfsCloseStatus step) {
    if (status != kCvpSuccess && first_failure == kClosed) first_failure = step;
  };
  // The frees and the stop still take the session, so it is deleted after them. A step that fails
  // does not keep the later ones from running.
  if (dfs.left.memory) check(cvpMemFree(dfs.session, dfs.left.memory), kLeftMemory);
  if (dfs.right.memory) check(cvpMemFree(dfs.session, dfs.right.memory), kRightMemory);
  if (dfs.output.disparity) check(cvpMemFree(dfs.session, dfs.output.disparity), kDisparityMemory);
  if (dfs.output.validity) check(cvpMemFree(dfs.session, dfs.output.validity), kValidityMemory);
  if (dfs.started) check(cvpStopSession(dfs.session), kStop);
  if (dfs.unit) check(cvpDeInitDfs(dfs.unit), kUnit);
  if (dfs.session) check(cvpDeleteSession(dfs.session), kSession);
  // Clears the size and the handles even after a failure, so that closing again does nothing and
  // the next job sees that no session is open.
  dfs = {};
  return first_failure;
}

// Needs an open session, whose images have been filled.
bool Dfs_Run(const DfsSession& dfs) {
  return cvpDfs_Sync(dfs.unit, &dfs.left, &dfs.right, kLowThreshold, kHighThreshold, &dfs.output) ==
         kCvpSuccess;
}

}  // namespace zeltora
