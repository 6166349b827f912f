// An OpenCL library that stands in for the system's: every entry forwards to the system's OpenCL loader, and
// a chosen one fails or lasts longer, so that what a driver does at a given moment can be had at will. It is
// named libOpenCL.so, in a folder of its own; a process finds it there through LD_LIBRARY_PATH.
//
// It plays a driver with statics, as the real ones have: one made as it loads, and one made by the first
// call of each entry. A call that finds them destroyed, as it comes in or returns, means that the process's
// exit destroyed them under it; the stand-in then ends the process at once with kDestroyedUnderCall.
//
// What it does is set by the environment at load, or later through the functions below:
//   OPENCL_STAND_IN_FAIL=<entry>:<times>[:<code>[:<after>[:<every>]]]
//                                          calls of the entry fail with the code, CL_OUT_OF_HOST_MEMORY
//                                          unless it is given: so many, or "always"; the first `after` calls
//                                          pass, and of the others one in `every` fails. A failing creation
//                                          writes the code, and gives a null handle.
//   OPENCL_STAND_IN_DELAY=<entry>:<n>:<ms> the n-th call of the entry returns so much later, after the real
//                                          call; the entry "load" delays the loading of the stand-in, after
//                                          its statics of the load are made.
//   OPENCL_STAND_IN_NOTICE_FD=<fd>         a byte is written there as that delay begins.
//   OPENCL_STAND_IN_REPORT_MS=<ms>         each call that lasts so long, and the first of each entry, is
//                                          told on standard error, as "opencl stand-in: a <entry> took
//                                          <ms> ms" or "... the first <entry> ...".
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "nn/gpu/opencl/types.h"

namespace zeltora::test {

inline constexpr const char* kStandInFail = "OPENCL_STAND_IN_FAIL";
inline constexpr const char* kStandInDelay = "OPENCL_STAND_IN_DELAY";
inline constexpr const char* kStandInNoticeFd = "OPENCL_STAND_IN_NOTICE_FD";
inline constexpr const char* kStandInReportMs = "OPENCL_STAND_IN_REPORT_MS";
inline constexpr const char* kStandInLoad = "load";
inline constexpr int kDestroyedUnderCall = 86;
inline constexpr int kAlways = -1;

}  // namespace zeltora::test

extern "C" {
// From the call after the next `after` ones on, one call of `entry` in `every` fails with `code`, `times` of
// them or every one with kAlways; 0 ends the failures.
[[gnu::visibility("default")]] void OpenClStandIn_FailWith(const char* entry, int times, int code, int after,
                                                           int every);
// How many calls of `entry` the stand-in has had.
[[gnu::visibility("default")]] int OpenClStandIn_Calls(const char* entry);
// How many calls of other threads than the caller's are inside the stand-in now.
[[gnu::visibility("default")]] int OpenClStandIn_CallsInsideOthers();
}

namespace zeltora::test {

// Which calls of an entry fail, and how.
struct StandInFailures {
  int times = 0;  // kAlways, or 0 for none
  nn::gpu::ClError code = nn::gpu::kClOutOfHostMemory;
  int after = 0;  // calls that pass first
  int every = 1;  // of the calls after them, one in so many fails
};

// Has the stand-in fail calls of `entry`: the one loaded now, and, through the environment, one that a later
// start loads.
inline void FailInStandIn(const char* entry, const StandInFailures& failures) {
  const auto number = [](int n) { return n == kAlways ? std::string("always") : std::to_string(n); };
  const std::string setting = std::string(entry) + ":" + number(failures.times) + ":" +
                              std::to_string(failures.code) + ":" + std::to_string(failures.after) + ":" +
                              std::to_string(failures.every);
  setenv(kStandInFail, setting.c_str(), 1);
  if (void* loaded = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto* fail =
            reinterpret_cast<decltype(&OpenClStandIn_FailWith)>(dlsym(loaded, "OpenClStandIn_FailWith")))
      fail(entry, failures.times, failures.code, failures.after, failures.every);
    dlclose(loaded);
  }
}

// How many calls of `entry` the loaded stand-in has had; 0 without one.
inline int CallsInStandIn(const char* entry) {
  int calls = 0;
  if (void* loaded = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto* count = reinterpret_cast<decltype(&OpenClStandIn_Calls)>(dlsym(loaded, "OpenClStandIn_Calls")))
      calls = count(entry);
    dlclose(loaded);
  }
  return calls;
}

// The next `times` calls of `entry` fail with CL_OUT_OF_HOST_MEMORY (kAlways, or 0 for none).
inline void FailInStandIn(const char* entry, int times) { FailInStandIn(entry, {.times = times}); }

}  // namespace zeltora::test
