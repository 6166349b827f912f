// This program's operator new, which can be made to fail once, like HostMemAlloc.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
std::atomic<int64_t> requests;
std::atomic<int64_t> failing_request;
std::atomic<bool (*)()> spared_while;

// Null when the request is the failing one, or there is no memory.
void* Allocate(size_t size) {
  const auto spared = spared_while.load(kRelaxed);
  if (spared && spared()) return std::malloc(size == 0 ? 1 : size);
  const int64_t request = requests.fetch_add(1, kRelaxed) + 1;
  return request == failing_request.load(kRelaxed) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

// Every form that a sanitizer would otherwise supply, so that each block is freed as it was allocated.
void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace zeltora::test {

bool NewFailNth(int64_t n) {
  const int64_t now = requests.load(kRelaxed);
  return failing_request.exchange(n > 0 ? now + n : 0, kRelaxed) > now;
}

void SpareFromNewFailures(bool (*spared)()) { spared_while.store(spared, kRelaxed); }

}  // namespace zeltora::test
