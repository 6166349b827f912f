// Every heap is the C heap. Blocks carry no header, so a sanitizer sees their exact bounds.
#include "hostkit/hostkit.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostkit/testing.h"

namespace {

// Relaxed throughout: counting must not order the callers' threads, or it would hide their races.
constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<int64_t> requests;
std::atomic<int64_t> failing_request;
std::atomic<int64_t> live_blocks;
std::atomic<int64_t> live_bytes;

void Count(void* block, int sign) {
  live_blocks.fetch_add(sign, kRelaxed);
  live_bytes.fetch_add(sign * static_cast<int64_t>(malloc_usable_size(block)), kRelaxed);
}

}  // namespace

void* HostMemAlloc(HostMemHandle, size_t size) {
  const int64_t request = requests.fetch_add(1, kRelaxed) + 1;
  if (size == 0 || request == failing_request.load(kRelaxed)) return nullptr;
  void* block = std::malloc(size);
  if (block) Count(block, +1);
  return block;
}

void HostMemFree(HostMemHandle, void* block) {
  if (!block) return;
  Count(block, -1);
  std::free(block);
}

void HostMemSet(void* destination, unsigned char value, size_t size) {
  if (size > 0) std::memset(destination, value, size);
}

void HostMemCpy(void* destination, const void* source, size_t size) {
  if (size > 0) std::memcpy(destination, source, size);
}

void HostMemMgrDestroy(HostMemHandle) {}

HostMemUsage HostMemGetUsage() {
  return {requests.load(kRelaxed), live_blocks.load(kRelaxed), live_bytes.load(kRelaxed)};
}

bool HostMemFailNth(int64_t n) {
  const int64_t now = requests.load(kRelaxed);
  return failing_request.exchange(n > 0 ? now + n : 0, kRelaxed) > now;
}
