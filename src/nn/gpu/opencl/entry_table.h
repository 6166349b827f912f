// The backend does not link against OpenCL. It opens the platform's library at run time and resolves every
// entry by name; `OclEntry_<name>` forwards to it. Without the library, or without that entry, the call
// gives kClInvalidValue or a null handle, and leaves its error argument unwritten; so does every call once
// the process has begun to exit (threading/exit_gate.h). Once loaded, the library stays mapped for the rest
// of the process, so that its statics stay those that the exit gate knows.
#pragma once

#include <new>
#include <type_traits>

#include "nn/core/codes.h"
#include "nn/gpu/opencl/entries.h"
#include "nn/gpu/opencl/types.h"
#include "threading/exit_gate.h"

namespace zeltora::nn::gpu {

// The loading of the library passes the exit gate as one more entry.
inline constexpr size_t kOclLoadPass = kOclEntryCount;
static_assert(kOclLoadPass < ExitGate::kMaxPasses);

// True when a table exists afterwards with its library open, or existed before. A failed load leaves an
// empty table for OclEntryTable_Unload to remove; std::bad_alloc, or a process that has begun to exit, leaves
// none. Both run under the runtime's mutex.
bool OclEntryTable_Load();
bool OclEntryTable_Unload();

// Null without a table or without the entry.
void* OclEntryTable_Find(OclEntry entry);

template <OclEntry kEntry, class Signature>
struct OclForwarder;

template <OclEntry kEntry, class Result, class... Args>
struct OclForwarder<kEntry, Result(Args...)> {
  static Result Call(Args... args) {
    if (void* address = OclEntryTable_Find(kEntry)) {
      if (const GatedCall call(static_cast<size_t>(kEntry)); call.admitted())
        return reinterpret_cast<Result (*)(Args...)>(address)(args...);
    }
    if constexpr (std::is_same_v<Result, ClError>) {
      return kClInvalidValue;
    } else {
      return Result();
    }
  }
};

#define ZELTORA_CL_FORWARDER(name, ...) \
  inline constexpr auto OclEntry_##name = &OclForwarder<OclEntry::name, __VA_ARGS__>::Call;
ZELTORA_CL_ENTRIES(ZELTORA_CL_FORWARDER)
#undef ZELTORA_CL_FORWARDER

// Queries, transfers, launches and releases that fail are issued once more, and count as failed whatever
// the second call gives. The first call's error.
template <class... Args>
ClError CallRepeatingFailure(ClError (*call)(Args...), std::type_identity_t<Args>... args) {
  const ClError error = call(args...);
  if (error != kClSuccess) call(args...);
  return error;
}

template <class... Args>
bool CallOrRepeat(ClError (*call)(Args...), std::type_identity_t<Args>... args) {
  return CallRepeatingFailure(call, args...) == kClSuccess;
}

// The same for a call that gives up `held`, which is forgotten as soon as either call succeeds.
template <class Held, class Call>
bool GiveUpOrRepeat(Held*& held, Call&& call) {
  if (!held) return true;
  const bool at_once = call(held) == kClSuccess;
  if (at_once || call(held) == kClSuccess) held = nullptr;
  return at_once;
}

// A driver that ran out of memory, on the host or the device, fails as an allocation of ours does, so that
// what needed the memory is tried again later; any other error means the work cannot be done here.
inline void ThrowIfOutOfMemory(ClError error) {
  if (error == kClOutOfHostMemory || error == kClOutOfResources) throw std::bad_alloc();
}

// Whether a call that the work cannot do without succeeded; throws as above.
inline bool Succeeded(ClError error) {
  ThrowIfOutOfMemory(error);
  return error == kClSuccess;
}

// The status of `work`, or kNoMemory where it threw as above.
template <class Work>
KivoStatus ReportingMemory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return KivoStatus::kNoMemory;
  }
}

// CallOrRepeat for a call that the work cannot do without; throws as above.
template <class... Args>
bool CallOrThrow(ClError (*call)(Args...), std::type_identity_t<Args>... args) {
  return Succeeded(CallRepeatingFailure(call, args...));
}

// Calls a creating entry, whose last argument is its error code, and hands the code to `check`.
template <class Check, class Call, class... Args>
auto CreateChecked(Check check, Call call, Args... args) {
  ClError error = kClSuccess;
  const auto created = call(args..., &error);
  return check(error) ? created : nullptr;
}

// Null unless the creation reports success.
template <class Call, class... Args>
auto CreateOrNull(Call call, Args... args) {
  return CreateChecked([](ClError error) { return error == kClSuccess; }, call, args...);
}

// The same for what the work cannot do without: a driver out of memory throws as above.
template <class Call, class... Args>
auto CreateOrThrow(Call call, Args... args) {
  return CreateChecked(Succeeded, call, args...);
}

}  // namespace zeltora::nn::gpu
