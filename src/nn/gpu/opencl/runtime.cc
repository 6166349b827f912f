/*
 * Brings up the process's OpenCL state, hands out built programs from it and takes it down again.
 * The first Init runs Start, which goes from the driver's entry table through device and vendor to
 * a context and a queue, and ends with the suffix that selects kernels for the device. GetProgram
 * answers from a cache and, on a miss, goes through LoadProgram and BuildProgram. The last Release
 * runs Stop, which empties the cache and clears the handles, so that a later Init starts afresh.
 */
#include "nn/gpu/opencl/runtime.h"

#include <new>

#include "base/immortal.h"
#include "nn/gpu/opencl/entry_table.h"

namespace zeltora::nn::gpu {
namespace {

// A text of any length; empty when the device does not tell. A driver out of memory throws, as in every
// query of the start.
std::string OptionalText(ClDevice device, ClQuery query) {
  size_t size = 0;
  if (!Succeeded(OclEntry_clGetDeviceInfo(device, query, 0, nullptr, &size)) || size == 0) return {};
  // The extra byte stays zero, so the text ends even where the driver writes no terminator. The
  // return then copies up to the first zero.
  std::vector<char> text(size + 1);
  if (!Succeeded(OclEntry_clGetDeviceInfo(device, query, size, text.data(), nullptr))) return {};
  return text.data();
}

// A text of limited length, and whether the first query gave it.
struct ShortText {
  static constexpr size_t kLimit = 1024;

  ShortText(ClDevice device, ClQuery query)
      : answered(CallOrThrow(OclEntry_clGetDeviceInfo, device, query, kLimit, text, nullptr)) {}

  // Must stay declared before `answered`: members are initialised in this order, so the zeros are
  // in place before the query writes its text over them. The last byte lies beyond the limit given
  // to the driver and remains zero.
  char text[kLimit + 1] = {};
  bool answered;
};

// Its error counts only where the driver ran out of memory, which throws; a null program fails anyway.
ClProgram CreateFromBinary(ClContext context, ClDevice device, std::string_view binary) {
  // OpenCL takes arrays of devices, lengths and binaries here; with one device, the addresses of
  // single variables serve as arrays of one.
  const size_t size = binary.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(binary.data());
  ClError error = kClSuccess;
  const ClProgram program =
      OclEntry_clCreateProgramWithBinary(context, 1, &device, &size, &bytes, nullptr, &error);
  ThrowIfOutOfMemory(error);
  return program;
}

ClProgram CreateFromSource(ClContext context, const StringPack& pack) {
  // The null lengths in the call below mean a zero-terminated text, so the pieces, which are
  // views, are first joined into one string, prelude in front.
  std::string text = pack.prelude;
  for (const std::string_view source : pack.sources) text += source;
  const char* start = text.c_str();
  return CreateOrThrow(OclEntry_clCreateProgramWithSource, context, 1u, &start, nullptr);
}

// LoadProgram calls this also for an entry whose program is still null.
void CachedProgram_Release(CachedProgram& cached) {
  GiveUpOrRepeat(cached.program, OclEntry_clReleaseProgram);
}

}  // namespace

OclRuntime& OclRuntime::Instance() {
  static Immortal<OclRuntime> runtime;
  return runtime.get();
}

bool OclRuntime::Init() {
  const std::lock_guard lock(mutex_);
  // The count rises before the outcome is known. After a failed start a second Init finds one
  // user, skips Start and reports the same failure.
  if (users_++ == 0) start_ = Start();
  return start_ == StartOutcome::kStarted;
}

bool OclRuntime::Release() {
  const std::lock_guard lock(mutex_);
  // A Release without a user leaves the count at 0 instead of wrapping round, and stops nothing.
  if (users_ > 0 && --users_ == 0) Stop();
  return true;
}

OclRuntime::StartOutcome OclRuntime::Start() {
  try {
    // What the steps made before one failed stays in the members until the last Release runs Stop.
    return TakeStartingSteps() ? StartOutcome::kStarted : StartOutcome::kFailed;
  } catch (const std::bad_alloc&) {
    return StartOutcome::kNoMemory;
  }
}

bool OclRuntime::TakeStartingSteps() {
  // The vendor has to be known before the context and the queue, as both choose their properties
  // by it.
  if (!OclEntryTable_Load() || !SelectPlatform(0) || !SelectDevice(0) || !DetectVendor() ||
      !CreateContext() || !CreateQueue()) {
    return false;
  }
  BuildDeviceSuffix();
  return true;
}

bool OclRuntime::SelectPlatform(uint32_t index) {
  uint32_t count = 0;
  if (!CallOrThrow(OclEntry_clGetPlatformIDs, 0, nullptr, &count) || count <= index) return false;
  std::vector<ClPlatform> platforms(count);
  if (!CallOrThrow(OclEntry_clGetPlatformIDs, count, platforms.data(), nullptr)) return false;
  platform_ = platforms[index];
  return true;
}

// Prefers a GPU, and takes any device where there is none.
bool OclRuntime::SelectDevice(uint32_t index) {
  ClFlags type = kClDeviceTypeGpu;
  uint32_t count = 0;  // a driver that finds nothing may leave it unwritten
  // OpenCL reports a search without a match as an error. Here that leads on to the second search,
  // while another failure ends the selection.
  const ClError error = OclEntry_clGetDeviceIDs(platform_, type, 0, nullptr, &count);
  if (error != kClDeviceNotFound && !Succeeded(error)) return false;
  if (count == 0) {
    // `type` is changed, not just passed, so that the listing below asks for the same kind of
    // device as the count did.
    type = kClDeviceTypeAll;
    if (!Succeeded(OclEntry_clGetDeviceIDs(platform_, type, 0, nullptr, &count))) return false;
  }
  if (count <= index) return false;
  std::vector<ClDevice> devices(count);
  if (!CallOrThrow(OclEntry_clGetDeviceIDs, platform_, type, count, devices.data(), nullptr)) return false;
  device_ = devices[index];
  return true;
}

bool OclRuntime::DetectVendor() {
  extensions_ = OptionalText(device_, kClDeviceExtensions);
  driver_version_ = OptionalText(device_, kClDriverVersion);
  const ShortText maker(device_, kClDeviceVendor);
  const GpuVendor vendor = maker.answered ? VendorOf(maker.text) : GpuVendor::kUnknown;
  // An unknown vendor fails the start, whereas a missing extension list or driver version only
  // leaves its text empty.
  if (vendor == GpuVendor::kUnknown) return false;
  vendor_ = vendor;
  return true;
}

// Where the driver offers it, the work runs at full clock speed but yields to the user interface.
bool OclRuntime::CreateContext() {
  // Names and values alternate, and a zero ends the list. Other vendors get no list, since a
  // driver may refuse a property that it does not know.
  static constexpr intptr_t kQualcommHints[] = {kClContextPerfHintQcom, kClPerfHintHighQcom,
                                                kClContextPriorityHintQcom, kClPriorityHintLowQcom, 0};
  const intptr_t* hints = vendor_ == GpuVendor::kQualcomm ? kQualcommHints : nullptr;
  context_ = CreateOrThrow(OclEntry_clCreateContext, hints, 1u, &device_, nullptr, nullptr);
  return context_ != nullptr;
}

bool OclRuntime::CreateQueue() {
  static constexpr uint64_t kLowPriority[] = {kClQueuePriority, kClQueuePriorityLow, 0};
  // The older call takes only a bit field and cannot carry a priority. Neither call asks for
  // out-of-order execution, so commands run in the order they are queued.
  if (vendor_ == GpuVendor::kArm && extensions_.find("cl_khr_priority_hints") != std::string::npos) {
    queue_ = CreateOrThrow(OclEntry_clCreateCommandQueueWithProperties, context_, device_, kLowPriority);
  } else {
    queue_ = CreateOrThrow(OclEntry_clCreateCommandQueue, context_, device_, ClFlags{0});
  }
  return queue_ != nullptr;
}

void OclRuntime::BuildDeviceSuffix() {
  const ShortText name(device_, kClDeviceName);
  const ShortText version(device_, kClDeviceVersion);
  device_suffix_ = "_arm64" + GpuTagOf(vendor_, {name.text, version.text, driver_version_});
}

void OclRuntime::Stop() {
  for (auto& [key, cached] : programs_) CachedProgram_Release(cached);
  programs_.clear();
  if (queue_) {
    // Waits for the commands still queued before their queue is given up.
    CallOrRepeat(OclEntry_clFinish, queue_);
    CallOrRepeat(OclEntry_clReleaseCommandQueue, queue_);
  }
  if (context_) CallOrRepeat(OclEntry_clReleaseContext, context_);
  // The releases above are calls through the entry table, so it goes last.
  OclEntryTable_Unload();
  queue_ = nullptr;
  context_ = nullptr;
  device_ = nullptr;
  platform_ = nullptr;
  extensions_.clear();
  driver_version_.clear();
  device_suffix_.clear();
  start_ = StartOutcome::kFailed;
}

const CachedProgram* OclRuntime::GetProgram(const std::string& key) {
  // Held during the build too, so two threads that ask for the same key build it once. The pointer
  // handed out survives later insertions because a std::map does not move its elements.
  const std::lock_guard lock(mutex_);
  const auto found = programs_.find(key);
  return found != programs_.end() ? &found->second : LoadProgram(key);
}

// The entry comes first, so that no allocation can fail once the program exists.
const CachedProgram* OclRuntime::LoadProgram(const std::string& key) {
  // The registry is asked with the suffix but the cache is keyed without it. That works because
  // one device serves from start to stop, and Stop clears the cache and the suffix together.
  const StringPack* pack = KernelBinaryRegistry_Find(key + device_suffix_);
  if (!pack) return nullptr;
  const auto entry = programs_.try_emplace(key, CachedProgram{.tiles = pack->tiles}).first;
  const auto forget = [&] {
    // Comes before the erase, which drops the only copy of the handle.
    CachedProgram_Release(entry->second);
    programs_.erase(entry);
  };
  bool built = false;
  try {
    // The handle is written straight into the entry, so `forget` can release it even when the
    // build throws.
    built = BuildProgram(*pack, entry->second.program);
  } catch (const std::bad_alloc&) {
    forget();
    throw;
  }
  if (built) return &entry->second;
  forget();
  return nullptr;
}

bool OclRuntime::BuildProgram(const StringPack& pack, ClProgram& program) const {
  const char* options = nullptr;
  // A binary wins over sources. A pack with neither leaves the program null and fails.
  if (!pack.binary.empty()) {
    program = CreateFromBinary(context_, device_, pack.binary);
  } else if (!pack.sources.empty()) {
    program = CreateFromSource(context_, pack);
    // Work-groups on this vendor need not divide the global size, which only OpenCL C 2.0 allows.
    if (vendor_ == GpuVendor::kQualcomm) options = "-cl-std=CL2.0";
  }
  if (!program) return false;
  // OpenCL wants a build for a program made from a binary as well. Without a callback the call
  // returns only when the build is over.
  const ClError built = OclEntry_clBuildProgram(program, 1, &device_, options, nullptr, nullptr);
  ThrowIfOutOfMemory(built);
  return built == kClSuccess;
}

}  // namespace zeltora::nn::gpu
