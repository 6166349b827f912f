/*
 * Drives a kernel through a slot: it is created, given its arguments in order and its work size,
 * and then launched. The slot holds a raw pointer but owns the kernel, so Create and Destroy are
 * the places where it changes hands. Tuning replays the first work size that was set and records a
 * variant, which the next Create picks up from the slot.
 */
#include "nn/gpu/kernel_slot.h"

#include <sys/time.h>

#include <algorithm>
#include <memory>
#include <new>

#include "nn/gpu/opencl/entry_table.h"

namespace zeltora::nn::gpu {
namespace {

// Only the first work size is kept: once any of the five fields is nonzero, later sizes leave them
// alone. The last two lines also turn a D or N of 0 that was already in the slot into 1.
void StoreFirstWorkSize(KernelSlot& slot, const WorkSize& work) {
  if ((slot.work_w | slot.work_h | slot.work_d | slot.work_c | slot.work_n) == 0) {
    slot.work_w = work.w;
    slot.work_h = work.h;
    slot.work_d = work.d;
    slot.work_c = work.c;
    slot.work_n = work.n;
  }
  slot.work_d = OneForUnset(slot.work_d);
  slot.work_n = OneForUnset(slot.work_n);
}

}  // namespace

KivoStatus mf_Kivo_GpuKernelCreate(KernelSlot& slot, std::string_view name, DataTypeCode type) {
  // Creating again would otherwise leak the old kernel, and a failure below has to leave the slot
  // empty.
  mf_Kivo_GpuKernelDestroy(slot);
  try {
    auto kernel = std::make_unique<ClKernel>(type == DataTypeCode::kFloat16);
    if (!kernel->Create(name, slot.variant)) return KivoStatus::kNoBackend;
    slot.kernel = kernel.release();
    return KivoStatus::kOk;
  } catch (const std::bad_alloc&) {
    return KivoStatus::kNoMemory;
  }
}

void mf_Kivo_GpuKernelDestroy(KernelSlot& slot) {
  delete slot.kernel.get();
  slot.kernel = nullptr;
}

bool mf_Kivo_GpuKernelSetArg(KernelSlot& slot, size_t size, const void* value) {
  ClKernel* kernel = slot.kernel;
  if (!kernel) return false;
  const uint32_t index = slot.next_argument;
  slot.next_argument += 1;
  return kernel->SetArg(index, size, value);
}

bool mf_Kivo_GpuKernelSetWorkSize(KernelSlot& slot, WorkSize work) {
  ClKernel* kernel = slot.kernel;
  work.d = OneForUnset(work.d);
  work.n = OneForUnset(work.n);
  if (!kernel || std::min({work.w, work.h, work.d, work.c, work.n}) <= 0) return false;
  StoreFirstWorkSize(slot, work);
  kernel->SetGlobalSize(work);
  kernel->SetLocalSize({slot.local_size[0], slot.local_size[1], slot.local_size[2]},
                       slot.leave_local_size != 0);
  return true;
}

bool mf_Kivo_GpuKernelEnqueue(KernelSlot& slot) {
  ClKernel* kernel = slot.kernel;
  return !kernel || kernel->Enqueue();
}

void mf_Kivo_GpuKernelTune(KernelSlot& slot) {
  ClKernel* kernel = slot.kernel;
  if (!kernel) return;
  const WorkSize work = {slot.work_w, slot.work_h, slot.work_d, slot.work_c, slot.work_n};
  uint64_t best = UINT64_MAX;
  for (int32_t variant = 0;; ++variant) {
    const auto timing = kernel->TimeVariant(variant, work);
    if (!timing) break;
    // On a tie the earlier variant stays: times of 90, 70 and 70 select variant 1.
    if (timing->microseconds >= best) continue;
    best = timing->microseconds;
    slot.variant = variant;
    std::ranges::transform(timing->local_size, slot.local_size,
                           [](size_t size) { return static_cast<uint32_t>(size); });
  }
  slot.leave_local_size = 1;
}

const char* FullKernelName(const KernelSlot& slot) {
  const ClKernel* kernel = slot.kernel;
  return kernel ? kernel->full_name().c_str() : nullptr;
}

uint64_t WallClockMicroseconds() {
  timeval now = {};
  gettimeofday(&now, nullptr);
  // Seconds are widened before the multiplication, which in a 32-bit `time_t` would overflow
  // beyond 2147 seconds.
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_usec;
}

bool mf_Kivo_GpuFinish() { return Succeeded(OclEntry_clFinish(OclRuntime::Instance().queue())); }

// Compares the code directly, so unlike Finish it reports every failure as false.
bool mf_Kivo_GpuFlush() { return OclEntry_clFlush(OclRuntime::Instance().queue()) == kClSuccess; }

}  // namespace zeltora::nn::gpu
