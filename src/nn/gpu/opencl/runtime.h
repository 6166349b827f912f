// The one OpenCL state of the process, shared by every GPU network: a device, a context, an in-order queue
// and the programs built so far. The first user starts it and the last one tears it down.
//
// Init, Release and GetProgram lock one mutex. The other members are read without it, between a successful
// Init and the matching Release.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/immortal.h"
#include "nn/gpu/opencl/gpu_identity.h"
#include "nn/gpu/opencl/kernel_registry.h"
#include "nn/gpu/opencl/types.h"

namespace zeltora::nn::gpu {

struct CachedProgram {
  ClProgram program = nullptr;
  std::vector<WorkTile> tiles;
};

class OclRuntime {
 public:
  static OclRuntime& Instance();

  // Counts the caller as a user even when it fails, so every Init needs its Release. After a failed start it
  // keeps failing until all its users have gone.
  bool Init();
  bool Release();

  // Whether the start that the last failing Init stands for ran out of memory, ours or the driver's, rather
  // than finding no OpenCL device to use.
  bool start_lacked_memory() const { return start_ == StartOutcome::kNoMemory; }

  // The program registered as `key` followed by the device suffix, built on first use and valid until the
  // last Release. Null when there is none or it does not build. Throws std::bad_alloc when memory runs out,
  // ours or the driver's, and then caches nothing.
  const CachedProgram* GetProgram(const std::string& key);

  ClDevice device() const { return device_; }
  ClContext context() const { return context_; }
  ClQueue queue() const { return queue_; }
  GpuVendor vendor() const { return vendor_; }
  bool uses_images() const { return UsesImages(vendor_); }
  const std::string& device_suffix() const { return device_suffix_; }

 private:
  using ProgramCache = std::map<std::string, CachedProgram>;
  enum class StartOutcome { kStarted, kFailed, kNoMemory };

  friend class Immortal<OclRuntime>;
  OclRuntime() = default;

  StartOutcome Start();
  bool TakeStartingSteps();
  bool SelectPlatform(uint32_t index);
  bool SelectDevice(uint32_t index);
  bool DetectVendor();
  bool CreateContext();
  bool CreateQueue();
  void BuildDeviceSuffix();
  void Stop();

  const CachedProgram* LoadProgram(const std::string& key);
  // Hands back the program also when its build fails.
  bool BuildProgram(const StringPack& pack, ClProgram& program) const;

  std::mutex mutex_;
  uint32_t users_ = 0;
  StartOutcome start_ = StartOutcome::kFailed;

  ClPlatform platform_ = nullptr;
  ClDevice device_ = nullptr;
  ClContext context_ = nullptr;
  ClQueue queue_ = nullptr;
  GpuVendor vendor_ = GpuVendor::kUnknown;
  std::string device_suffix_;
  std::string extensions_;
  std::string driver_version_;
  ProgramCache programs_;
};

}  // namespace zeltora::nn::gpu
