// A caller may return from main while a thread of ours is inside an outside library that the exit tears
// down, such as the OpenCL driver building a program or running a network: the exit handlers then destroy
// that library's statics under the thread. So every call into it passes a gate, which the exit closes
// before the library's own exit handlers run; it then waits for the calls inside to return. A call that
// comes after it is refused, and the caller takes it for a call of an entry that the library lacks.
//
// The gate is closed by whichever runs first of
// - the end of the main thread, when it has called ExitGate_WatchThisThread: the exit of a process that
//   returns from main ends the main thread's thread-local objects before any exit handler runs;
// - an exit handler of the gate's. Exit handlers run in the reverse order of their registration, and the
//   library registers its own as it makes its statics, some of them on first use. So the gate's is
//   registered anew after the first call of each entry has returned: it then runs before whatever that
//   call made. What a call makes while it is inside is destroyed before it: an exit from another thread at
//   that moment cannot be held back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zeltora {

class ExitGate {
 public:
  // The longest an exit waits; a call that has not returned by then is left to its fate. It is several
  // times the longest one call takes on the drivers that we know: the build of a program.
  static constexpr std::chrono::seconds kLongestExitWait{10};
  static constexpr size_t kMaxEntries = 64;

  // Whether the call may go in; Leave follows once it has returned.
  bool Enter();
  void Leave();

  // Refuses every later call, and waits up to `limit` for the calls inside. False when some are inside
  // still.
  bool CloseAndWait(std::chrono::milliseconds limit);
  bool closed() const { return (state_.load(std::memory_order_acquire) & kClosed) != 0; }

 private:
  static constexpr uint32_t kClosed = 1u << 31;
  std::atomic<uint32_t> state_{0};  // kClosed, and the number of calls inside
};

// The process's gate. Never destroyed.
ExitGate& TheExitGate();

// Makes the end of the calling thread close the process's gate, if it is the main thread: its end is the
// exit of the process, or else (pthread_exit) leaves the gated library closed to us for good.
void ExitGate_WatchThisThread();

// The gated library has been mapped into the process anew: each entry's first return registers the exit
// handler again.
void ExitGate_LibraryLoaded();
// Registers the exit handler once more if this is the first return of `entry` (below
// ExitGate::kMaxEntries) since the library was loaded. Safe from any thread.
void ExitGate_Returned(size_t entry);

// The pass of one call of `entry` through the process's gate.
class GatedCall {
 public:
  explicit GatedCall(size_t entry) : entry_(entry), admitted_(TheExitGate().Enter()) {}
  ~GatedCall() {
    if (!admitted_) return;
    TheExitGate().Leave();
    ExitGate_Returned(entry_);
  }
  GatedCall(const GatedCall&) = delete;
  GatedCall& operator=(const GatedCall&) = delete;

  bool admitted() const { return admitted_; }

 private:
  size_t entry_;
  bool admitted_;
};

}  // namespace zeltora
