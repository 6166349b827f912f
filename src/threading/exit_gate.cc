#include "threading/exit_gate.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zeltora {
namespace {

// Both trivially destructible, so that no exit handler destroys them.
constinit ExitGate g_gate;
constinit std::atomic<uint64_t> g_returned{0};  // a bit for each entry whose first call has returned

void CloseTheGate() { g_gate.CloseAndWait(ExitGate::kLongestExitWait); }

struct MainThreadEnd {
  ~MainThreadEnd() { CloseTheGate(); }
};

}  // namespace

bool ExitGate::Enter() {
  if ((state_.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) return true;
  Leave();
  return false;
}

void ExitGate::Leave() { state_.fetch_sub(1, std::memory_order_release); }

bool ExitGate::CloseAndWait(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kPoll{1};
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((state_.load(std::memory_order_acquire) & ~kClosed) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

ExitGate& TheExitGate() { return g_gate; }

void ExitGate_WatchThisThread() {
  if (gettid() != getpid()) return;
  static thread_local MainThreadEnd end;
  static_cast<void>(end);
}

void ExitGate_LibraryLoaded() { g_returned.store(0, std::memory_order_relaxed); }

// Two threads may both take a return for the first; the handler then runs twice, which does no harm. One
// that cannot be registered, for want of memory, is tried again at the next return.
void ExitGate_Returned(size_t entry) {
  const uint64_t bit = uint64_t{1} << entry;
  if ((g_returned.load(std::memory_order_relaxed) & bit) != 0 || g_gate.closed()) return;
  if (std::atexit(CloseTheGate) == 0) g_returned.fetch_or(bit, std::memory_order_relaxed);
}

}  // namespace zeltora
