// What the stand-in libhostkit.so offers to tests. A device's own library has none of it.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

struct HostMemUsage {
  int64_t requests;     // calls of HostMemAlloc since the process started, failed ones included
  int64_t live_blocks;  // allocated and not yet freed
  int64_t live_bytes;
};

HostMemUsage HostMemGetUsage();

// Makes the n-th HostMemAlloc from now fail, once; 1 is the next. 0 calls a pending failure off.
// Returns whether a failure was still pending.
bool HostMemFailNth(int64_t n);
}
#pragma GCC visibility pop
