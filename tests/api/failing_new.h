// Makes operator new fail in this program, in every thread.
#pragma once

#include <cstdint>

namespace zeltora::test {

// Makes the n-th operator new from now throw std::bad_alloc, once; 1 is the next. 0 calls a pending failure
// off. Returns whether a failure was still pending.
bool NewFailNth(int64_t n);

// While `spared` says so, operator new on that thread neither fails nor counts: for a stand-in of the
// platform, whose own allocations are no part of what is tested. Null spares nothing.
void SpareFromNewFailures(bool (*spared)());

}  // namespace zeltora::test
