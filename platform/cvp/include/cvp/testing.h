// What the stand-in libcvp2_1.so offers to tests. A device's own library has none of it.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

// Makes the n-th call from now, of any function of cvp.h, fail without effect, once; 1 is the next.
// 0 calls a pending failure off. Returns whether a failure was still pending.
bool cvpFailNthCall(int64_t n);

// Sessions created and not yet deleted.
int64_t cvpLiveSessions();
}
#pragma GCC visibility pop
