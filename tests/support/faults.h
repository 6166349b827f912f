// Makes the platform run out of memory or threads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hostkit/testing.h"

namespace zeltora::test {

// What has happened on the platform heap since construction.
class HostMemWatch {
 public:
  int64_t requests() const { return HostMemGetUsage().requests - start_.requests; }
  int64_t live_blocks() const { return HostMemGetUsage().live_blocks - start_.live_blocks; }
  int64_t live_bytes() const { return HostMemGetUsage().live_bytes - start_.live_bytes; }

 private:
  HostMemUsage start_ = HostMemGetUsage();
};

// Runs `scenario` with its first allocation failing, then with its second, and so on, until a run ends
// before the failure is reached. `fail_nth` is as HostMemFailNth. Returns how many runs met a failure.
template <class FailNth, class Scenario>
int FailEachInTurn(FailNth fail_nth, Scenario&& scenario) {
  for (int n = 1;; ++n) {
    fail_nth(n);
    scenario();
    if (fail_nth(0)) return n - 1;
  }
}

// The same for HostMemAlloc.
template <class Scenario>
int FailEachAllocationInTurn(Scenario&& scenario) {
  return FailEachInTurn(HostMemFailNth, scenario);
}

// While one exists no thread can be started: each would need a stack larger than the address space.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t impossible;
    pthread_attr_init(&impossible);
    pthread_attr_setstacksize(&impossible, size_t{1} << 60);
    pthread_setattr_default_np(&impossible);
    pthread_attr_destroy(&impossible);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

}  // namespace zeltora::test
