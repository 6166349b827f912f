#include "threading/exit_gate.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zeltora {
namespace {

using Clock = std::chrono::steady_clock;

// All trivially destructible, so that no exit handler destroys them.
constinit ExitGate g_gate;
constinit std::atomic<uint64_t> g_registered{0};  // a bit for each pass that has registered the handler
constinit std::atomic<bool> g_fork_watched{false};
constinit thread_local uint32_t t_calls_inside = 0;  // this thread's, through g_gate

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void CloseTheGate() { g_gate.CloseAndWait(ExitGate::kLongestExitWait, t_calls_inside); }

void CloseTheGateAtThreadEnd(void*) { CloseTheGate(); }

struct MainThreadEnd {
  ~MainThreadEnd() { CloseTheGate(); }
};

// Armed for the run of a thread of the library's own.
struct LibraryThreadEnd {
  bool armed = false;
  ~LibraryThreadEnd() {
    if (armed) CloseTheGate();
  }
};
thread_local LibraryThreadEnd t_library_thread;

// The main thread's pthread_exit runs the destructors of its thread-specific values, but not those of its
// thread-local objects.
void WatchPthreadExit() {
  static const bool keyed = [] {
    pthread_key_t key;
    return pthread_key_create(&key, CloseTheGateAtThreadEnd) == 0 && pthread_setspecific(key, &g_gate) == 0;
  }();
  static_cast<void>(keyed);
}

void WatchForks() {
  if (g_fork_watched.exchange(true, std::memory_order_relaxed)) return;
  pthread_atfork(nullptr, nullptr, [] {
    g_gate.ForgetCallsInside();
    t_calls_inside = 0;
  });
}

}  // namespace

bool ExitGate::Enter() {
  if ((state_.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) return true;
  Leave();
  return false;
}

void ExitGate::Leave() { state_.fetch_sub(1, std::memory_order_release); }

bool ExitGate::CloseAndWait(std::chrono::milliseconds limit, uint32_t own_calls) {
  constexpr std::chrono::milliseconds kPoll{1};
  int64_t unset = 0;
  deadline_.compare_exchange_strong(unset, Now() + std::chrono::nanoseconds(limit).count(),
                                    std::memory_order_relaxed);
  state_.fetch_or(kClosed, std::memory_order_acq_rel);
  const int64_t deadline = deadline_.load(std::memory_order_relaxed);
  while ((state_.load(std::memory_order_acquire) & ~kClosed) > own_calls) {
    if (Now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

void ExitGate_WatchThisThread() {
  if (gettid() != getpid()) return;
  static thread_local MainThreadEnd end;
  static_cast<void>(end);
  WatchPthreadExit();
}

// A pass that cannot register the handler, for want of memory, tries again at its next return.
void ExitGate_Returned(size_t pass) {
  const uint64_t bit = uint64_t{1} << pass;
  if ((g_registered.load(std::memory_order_relaxed) & bit) != 0 || g_gate.closed()) return;
  if ((g_registered.fetch_or(bit, std::memory_order_relaxed) & bit) != 0) return;
  if (std::atexit(CloseTheGate) != 0) g_registered.fetch_and(~bit, std::memory_order_relaxed);
}

LibraryThreadWatch::LibraryThreadWatch() { t_library_thread.armed = true; }
LibraryThreadWatch::~LibraryThreadWatch() { t_library_thread.armed = false; }

GatedCall::GatedCall(size_t pass) : pass_(pass), admitted_(g_gate.Enter()) {
  if (!admitted_) return;
  ++t_calls_inside;
  if (!g_fork_watched.load(std::memory_order_relaxed)) WatchForks();
}

GatedCall::~GatedCall() {
  if (!admitted_) return;
  --t_calls_inside;
  g_gate.Leave();
  ExitGate_Returned(pass_);
}

}  // namespace zeltora
