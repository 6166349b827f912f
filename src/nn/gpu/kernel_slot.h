// How an operator drives a kernel: through a slot in its OpEnv, which owns the ClKernel from the network's
// creation to its release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nn/core/codes.h"
#include "nn/core/field.h"
#include "nn/gpu/opencl/cl_kernel.h"

namespace zeltora::nn::gpu {

struct KernelSlot {
  Field<ClKernel*> kernel;                // run time
  Field<int32_t> work_w, work_h, work_c;  // the first work sizes that were set, for the tuner
  Field<uint32_t> local_size[3];          // requested; any zero means no request
  Field<int32_t> variant;                 // which of the program's kernels
  Field<uint32_t> next_argument;
  Field<int32_t> work_d, work_n;
  Field<uint32_t> leave_local_size;  // to the driver, on every vendor
  Reserved<20> spacing;              // up to whatever follows a slot in an OpEnv
};
static_assert(offsetof(KernelSlot, local_size) == 20 && offsetof(KernelSlot, next_argument) == 36 &&
              offsetof(KernelSlot, spacing) == 52 && sizeof(KernelSlot) == 72);

// Leaves the slot without a kernel on failure: kNoBackend when the GPU has no program of that name for the
// element type, or cannot make its kernel; kNoMemory when memory ran out, so that a later load may succeed.
KivoStatus mf_Kivo_GpuKernelCreate(KernelSlot& slot, std::string_view name, DataTypeCode type);
void mf_Kivo_GpuKernelDestroy(KernelSlot& slot);

// A record may leave the D and N of a tensor at 0, and they count as 1: in the work sizes, and in the layers
// and items that kernels are told of.
constexpr int32_t OneForUnset(int32_t extent) { return extent == 0 ? 1 : extent; }

// Both fail without a kernel. The argument index advances even when the driver refuses the value, and a
// driver out of memory throws std::bad_alloc. Work sizes d and n of 0 count as 1; another 0 fails, and so
// does a negative size in any place, whose tile count would turn into a launch of no items or of nearly 2^64.
[[nodiscard]] bool mf_Kivo_GpuKernelSetArg(KernelSlot& slot, size_t size, const void* value);
[[nodiscard]] bool mf_Kivo_GpuKernelSetWorkSize(KernelSlot& slot, WorkSize work);

// A slot without a kernel has nothing to run, and succeeds. Throws as SetArg does; so does Finish.
[[nodiscard]] bool mf_Kivo_GpuKernelEnqueue(KernelSlot& slot);

// Times the bound kernel and stores the fastest variant and local size in the slot. On a queue without
// profiling it only leaves the local size to the driver.
void mf_Kivo_GpuKernelTune(KernelSlot& slot);

// With its suffixes; null without a kernel.
const char* FullKernelName(const KernelSlot& slot);
uint64_t WallClockMicroseconds();

[[nodiscard]] bool mf_Kivo_GpuFinish();
[[nodiscard]] bool mf_Kivo_GpuFlush();

}  // namespace zeltora::nn::gpu
