// Sessions, their memory and their units. The measuring is the Matcher's.
#include "cvp/cvp.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <new>

#include "base/buffer.h"
#include "base/numeric.h"
#include "cvp/testing.h"
#include "matcher.h"
#include "tiles.h"

using zeltora::HeapBuffer;
using zeltora::Plane;
using zeltora::RoundUp;

// A unit keeps its matcher between calls, so the buffers taken in cvpInitDfs serve each
// cvpDfs_Sync. It lives in its session's list and points back to that session, so it must not
// outlive it.
struct CvpDfs {
  CvpSession* session = nullptr;
  CvpDfsConfig config{};
  zeltora::cvp::Matcher matcher;
};

struct CvpSession {
  struct Block {
    // The caller's handle is the address of this record, and cvpMemFree finds the block by it.
    CvpMemory record{};
    HeapBuffer<uint8_t> bytes;
  };

  // Lists, because callers hold pointers to the elements: adding or removing one element of a
  // std::list leaves the addresses of the others as they are. A vector would move them as it
  // grows.
  std::list<Block> blocks;
  std::list<CvpDfs> units;
  bool started = false;
};

namespace {

constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kStrideAlignment = 64;

// Counting must not order the callers' threads, or it would hide their races.
constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<int64_t> calls;
// The number of the call that is to fail, on the scale of `calls`. Zero means none, since the
// first call is number 1.
std::atomic<int64_t> failing_call;
std::atomic<int64_t> live_sessions;

// Counts the call as well as testing it, so each entry point of cvp.h must run it exactly once and
// before any other check or effect. With 10 calls made and failing_call at 13, the third call from
// now gets 12 from fetch_add and fails.
bool MustFail() { return calls.fetch_add(1, kRelaxed) + 1 == failing_call.load(kRelaxed); }

// Null when there is no memory.
template <class T>
T* Append(std::list<T>& list) {
  try {
    return &list.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool SameShape(const CvpImageInfo& a, const CvpImageInfo& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height;
}

// Reads just the format and the two sides, so a description with nothing else filled in will do.
// The limits apply to the shorter and the longer side, whichever is the width: 384 x 640 passes as
// 640 x 384 does.
bool IsSupported(const CvpImageInfo& info) {
  const auto [short_side, long_side] = std::minmax(info.width, info.height);
  return info.format == kCvpFormatGray && short_side >= kCvpMinShortSide && long_side >= kCvpMinLongSide &&
         long_side <= kMaxSide;
}

CvpDfsRequirements OutputSizes(const CvpImageInfo& info) {
  // Partial tiles at the right and bottom edges take up whole ones. An image of 642 x 384 counts
  // as 644 x 384, which gives 247296 bytes of disparity and 30912 of validity. The division is
  // exact because a tile has 16 pixels, and kMaxSide keeps the product far below 32 bits.
  const uint32_t pixels = RoundUp(info.width, kCvpTileSide) * RoundUp(info.height, kCvpTileSide);
  return {pixels, pixels / 8};
}

bool Holds(const CvpMemory* memory, uint64_t bytes) { return memory && memory->size >= bytes; }

// Empty unless the image is as configured and lies within its memory.
Plane<const uint8_t> PixelsOf(const CvpImage* image, const CvpImageInfo& configured) {
  if (!image || !SameShape(image->info, configured)) return {};
  const CvpImageInfo& info = image->info;
  // The stride comes from the caller and may be any 32-bit number, so the product is taken in 64
  // bits. In 32 bits it could wrap to a small value and pass the size check.
  if (info.stride[0] < info.width || !Holds(image->memory, uint64_t{info.stride[0]} * info.height)) return {};
  return {image->memory->address, static_cast<int>(info.width), static_cast<int>(info.height),
          info.stride[0]};
}

CvpStatus SetStarted(CvpSession* session, bool started) {
  if (MustFail()) return kCvpFailure;
  if (!session) return kCvpBadArgument;
  // Starting a started session, or stopping a stopped one, is an error and changes nothing.
  if (session->started == started) return kCvpBadState;
  session->started = started;
  return kCvpSuccess;
}

}  // namespace

CvpStatus cvpQueryImageInfo(uint32_t format, uint32_t width, uint32_t height, CvpImageInfo* info) {
  if (MustFail()) return kCvpFailure;
  if (!info || !IsSupported({format, width, height})) return kCvpBadArgument;
  const uint32_t stride = RoundUp(width, kStrideAlignment);
  *info = {format, width, height, 1, stride * height, {stride}};
  return kCvpSuccess;
}

CvpSession* cvpCreateSession(void*, void*, void*) {
  CvpSession* session = MustFail() ? nullptr : new (std::nothrow) CvpSession;
  if (session) live_sessions.fetch_add(1, kRelaxed);
  return session;
}

CvpStatus cvpStartSession(CvpSession* session) { return SetStarted(session, true); }
CvpStatus cvpStopSession(CvpSession* session) { return SetStarted(session, false); }

CvpStatus cvpDeleteSession(CvpSession* session) {
  if (MustFail()) return kCvpFailure;
  if (!session) return kCvpBadArgument;
  delete session;
  live_sessions.fetch_sub(1, kRelaxed);
  return kCvpSuccess;
}

CvpStatus cvpMemAlloc(CvpSession* session, uint32_t size, uint32_t flags, CvpMemory** memory) {
  if (MustFail()) return kCvpFailure;
  if (!session || !memory || size == 0) return kCvpBadArgument;
  HeapBuffer<uint8_t> bytes;
  // The bytes come before the list entry, so a failure of either leaves the list as it was, and
  // `bytes` frees itself on return.
  CvpSession::Block* block = bytes.AllocateZeroed(size) ? Append(session->blocks) : nullptr;
  if (!block) return kCvpNoMemory;
  // The address has to be read before the next line moves the buffer away.
  block->record = {.flags = flags, .size = size, .address = bytes.data()};
  block->bytes = std::move(bytes);
  *memory = &block->record;
  return kCvpSuccess;
}

CvpStatus cvpMemFree(CvpSession* session, CvpMemory* memory) {
  if (MustFail()) return kCvpFailure;
  // Compares addresses without reading through `memory`, so null or a pointer from another session
  // matches no block and yields kCvpBadArgument.
  const auto is_it = [memory](const CvpSession::Block& block) { return &block.record == memory; };
  return session && session->blocks.remove_if(is_it) ? kCvpSuccess : kCvpBadArgument;
}

CvpDfs* cvpInitDfs(CvpSession* session, const CvpDfsConfig* config, CvpDfsRequirements* requirements, void*,
                   void*) {
  // MustFail stands first so that calls with bad arguments are counted too.
  if (MustFail() || !session || !config || !requirements) return nullptr;
  const CvpImageInfo& info = config->left;
  if (!IsSupported(info) || !SameShape(info, config->right)) return nullptr;

  // Allocated outside the list and moved in at the end, so that a failure leaves no half-made unit
  // in the session. `requirements` is written on success alone.
  zeltora::cvp::Matcher matcher;
  if (!matcher.Allocate(static_cast<int>(info.width), static_cast<int>(info.height))) return nullptr;
  CvpDfs* dfs = Append(session->units);
  if (!dfs) return nullptr;
  *dfs = {session, *config, std::move(matcher)};
  *requirements = OutputSizes(info);
  return dfs;
}

CvpStatus cvpDeInitDfs(CvpDfs* dfs) {
  if (MustFail()) return kCvpFailure;
  if (!dfs) return kCvpBadArgument;
  dfs->session->units.remove_if([dfs](const CvpDfs& unit) { return &unit == dfs; });
  return kCvpSuccess;
}

CvpStatus cvpDfs_Sync(CvpDfs* dfs, const CvpImage* left, const CvpImage* right, uint32_t, uint32_t,
                      const CvpDfsOutput* output) {
  if (MustFail()) return kCvpFailure;
  if (!dfs || !output) return kCvpBadArgument;
  if (!dfs->session->started) return kCvpBadState;

  const CvpDfsConfig& config = dfs->config;
  const Plane<const uint8_t> left_pixels = PixelsOf(left, config.left);
  const Plane<const uint8_t> right_pixels = PixelsOf(right, config.right);
  const CvpDfsRequirements sizes = OutputSizes(config.left);
  // All checks come before the first write, so a rejected call leaves both outputs untouched. The
  // validity memory may be null when the configuration doesn't ask for it.
  if (left_pixels.empty() || right_pixels.empty() || !Holds(output->disparity, sizes.disparity_size) ||
      (config.want_validity && !Holds(output->validity, sizes.validity_size))) {
    return kCvpBadArgument;
  }

  const std::span<uint8_t> tiles(output->disparity->address, sizes.disparity_size);
  // The validity is derived from the finished disparity tiles, so this must come first. The width
  // passed is that of the whole image, because the matcher's map may be narrower, or empty when
  // both images are zero.
  zeltora::cvp::WriteDisparityTiles(dfs->matcher.Match(left_pixels, right_pixels), left_pixels.width, tiles);
  if (config.want_validity) zeltora::cvp::WriteValidityTiles(tiles, output->validity->address);
  return kCvpSuccess;
}

bool cvpFailNthCall(int64_t n) {
  const int64_t now = calls.load(kRelaxed);
  // A failure is pending while its number is still above the count of calls made. Once call 13 has
  // failed, the count is at least 13 and the result is false.
  return failing_call.exchange(n > 0 ? now + n : 0, kRelaxed) > now;
}

int64_t cvpLiveSessions() { return live_sessions.load(kRelaxed); }
