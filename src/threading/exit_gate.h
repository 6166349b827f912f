// A process may end while a thread of ours is inside an outside library that the exit tears down, such as
// the OpenCL driver building a program or running a network: the exit handlers would destroy that library's
// statics under the thread. So every call into it, and its loading, passes the process's one gate. The first
// sign of the end closes the gate: a call that comes after it is refused, and the caller takes it for a call
// of an entry that the library lacks. The end then waits, once however many signs follow, while calls are
// inside, for kLongestExitWait at most.
//
// The signs, whichever comes first:
// - the end of the main thread, once it has made an instance (ExitGate_WatchThisThread): an exit on it, or a
//   return from main, ends its thread-local objects before any exit handler runs; its pthread_exit ends its
//   thread-specific values, and counts as the end;
// - the end of one of the library's own threads that was not told to end (LibraryThreadWatch): an exit on it,
//   from a signal handler. The calls of the thread that ends are not waited for: it never returns to them;
// - an exit handler of the gate's, for an exit from any other thread. Exit handlers run in the reverse order
//   of their registration, and the outside library registers its own as it makes its statics: as it loads,
//   and in the first calls of a kind. So the gate's handler is registered after the load and after the first
//   return of each entry: once of each in the life of the process, as the library stays mapped once it has
//   been loaded. What a load or a first call makes while it is inside is destroyed first at such an exit.
//
// A forked child holds none of its parent's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zeltora {

class ExitGate {
 public:
  // The longest an exit waits; a call that has not returned by then is left to its fate. It is above the
  // longest call that a network's first load and run make in the drivers that we know.
  static constexpr std::chrono::seconds kLongestExitWait{30};
  // The passes that register the exit handler after their first return: one for each entry and the load.
  static constexpr size_t kMaxPasses = 64;

  // Whether the call may go in; Leave follows once it has returned.
  bool Enter();
  void Leave();

  // Refuses every later call, and waits while more than `own_calls` are inside: up to `limit` after the
  // first close, so that later closes wait for no more than what is left of it. False when calls are inside
  // still.
  bool CloseAndWait(std::chrono::milliseconds limit, uint32_t own_calls = 0);
  bool closed() const { return (state_.load(std::memory_order_acquire) & kClosed) != 0; }

  // In a forked child, which has none of the threads that were inside.
  void ForgetCallsInside() { state_.fetch_and(kClosed, std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kClosed = 1u << 31;
  std::atomic<uint32_t> state_{0};    // kClosed, and the number of calls inside
  std::atomic<int64_t> deadline_{0};  // of the wait, in steady-clock nanoseconds; 0 until the first close
};

// Makes the end of the calling thread close the process's gate, if it is the main thread.
void ExitGate_WatchThisThread();

// Registers the exit handler if this is the first return of `pass` (below ExitGate::kMaxPasses) in the
// process. Safe from any thread.
void ExitGate_Returned(size_t pass);

// Held by each thread of the library's own for its whole run. Its end closes the process's gate unless the
// thread got here, to the end of its run.
class LibraryThreadWatch {
 public:
  LibraryThreadWatch();
  ~LibraryThreadWatch();
  LibraryThreadWatch(const LibraryThreadWatch&) = delete;
  LibraryThreadWatch& operator=(const LibraryThreadWatch&) = delete;
};

// The pass of one call (or the load) through the process's gate.
class GatedCall {
 public:
  explicit GatedCall(size_t pass);
  ~GatedCall();
  GatedCall(const GatedCall&) = delete;
  GatedCall& operator=(const GatedCall&) = delete;

  bool admitted() const { return admitted_; }

 private:
  size_t pass_;
  bool admitted_;
};

}  // namespace zeltora
