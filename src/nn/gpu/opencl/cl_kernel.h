// One OpenCL kernel with its launch geometry. An operator states five work sizes; the program's WorkTile
// folds them into the three dimensions of a launch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nn/gpu/opencl/runtime.h"

namespace zeltora::nn::gpu {

// For most operators the extents of the output.
struct WorkSize {
  int32_t w = 1;
  int32_t h = 1;
  int32_t d = 1;
  int32_t c = 1;
  int32_t n = 1;
};

// Work-items along the three dimensions of a launch. As a local size, zeros mean "not chosen".
using LaunchSize = std::array<size_t, 3>;

class ClKernel {
 public:
  struct Timing {
    LaunchSize local_size = {};
    uint64_t microseconds = 0;
  };

  explicit ClKernel(bool half);
  ClKernel(const ClKernel&) = delete;
  ClKernel& operator=(const ClKernel&) = delete;
  ~ClKernel() { ReleaseKernel(); }

  // A variant that the program lacks means variant 0. Throws std::bad_alloc when memory runs out.
  bool Create(std::string_view name, int32_t variant);
  bool ReleaseKernel();
  const std::string& full_name() const { return full_name_; }

  // Throws std::bad_alloc when the driver runs out of memory.
  bool SetArg(uint32_t index, size_t size, const void* value);
  bool SetArgSVM(uint32_t index, const void* pointer);

  bool SetGlobalSize(const WorkSize& work);
  // Follows SetGlobalSize. Without a complete request the driver chooses, except on Qualcomm GPUs, which
  // get 4 x 4 x 4 unless `leave_to_driver` is set. No dimension exceeds the global size.
  void SetLocalSize(const LaunchSize& requested, bool leave_to_driver);

  // Never waits. Does nothing, successfully, before the kernel is created and sized. Throws std::bad_alloc
  // when the driver runs out of memory.
  bool Enqueue();

  // These two wait for the device and need a queue with profiling.
  bool EnqueueTimed(uint64_t& microseconds);
  // The fastest local size of powers of two, or zeros when the driver's own choice is no slower. The
  // arguments are bound to the created kernel alone, so that is the only variant, number 0.
  std::optional<Timing> TimeVariant(int32_t variant, const WorkSize& work);

 private:
  // The first call's error.
  ClError Launch(const std::optional<LaunchSize>& local, ClEvent* event) const;
  bool TimeLaunch(const std::optional<LaunchSize>& local, uint64_t& microseconds) const;

  OclRuntime& runtime_ = OclRuntime::Instance();
  std::string suffix_;
  std::string full_name_;
  std::optional<LaunchSize> global_;
  std::optional<LaunchSize> local_;
  ClKernelHandle kernel_ = nullptr;
  const WorkTile* tile_ = nullptr;
};

}  // namespace zeltora::nn::gpu
