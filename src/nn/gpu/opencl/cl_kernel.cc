/*
 * Turns a kernel name and five work sizes into an OpenCL launch. Create fetches the program and
 * its tile, SetGlobalSize divides the work by that tile, SetLocalSize fits the work-group into the
 * result, and Enqueue launches with both. They depend on each other in that order, through tile_,
 * global_ and local_. The timed calls use the same Launch, but wait for its event and read the
 * device's clock.
 */
#include "nn/gpu/opencl/cl_kernel.h"

#include <algorithm>

#include "base/numeric.h"
#include "nn/gpu/opencl/entry_table.h"

namespace zeltora::nn::gpu {
namespace {

constexpr uint32_t kLaunchDimensions = 3;
constexpr LaunchSize kQualcommLocalSize = {4, 4, 4};

// Rounds up, so that a partly filled tile gets a work-item too: 10 elements in tiles of 4 give 13
// / 4 = 3.
int32_t TileCount(int32_t size, int32_t tile) { return DivOrZero(WrappingAdd(size, tile - 1), tile); }

LaunchSize Smaller(const LaunchSize& a, const LaunchSize& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
}

struct GroupLimits {
  size_t items = 0;
  LaunchSize extents = {};
};

std::optional<GroupLimits> QueryGroupLimits(ClDevice device, ClKernelHandle kernel) {
  const auto ask_device = [device](ClQuery query, auto& answer) {
    return CallOrRepeat(OclEntry_clGetDeviceInfo, device, query, sizeof(answer), &answer, nullptr);
  };
  GroupLimits limits;
  size_t kernel_items = 0;
  uint32_t dimensions = 0;
  // The device reports one size per dimension and `extents` has room for three, so the count is
  // checked before the sizes are asked for.
  if (!ask_device(kClDeviceMaxWorkGroupSize, limits.items) ||
      !CallOrRepeat(OclEntry_clGetKernelWorkGroupInfo, kernel, device, kClKernelWorkGroupSize,
                    sizeof(kernel_items), &kernel_items, nullptr) ||
      !ask_device(kClDeviceMaxWorkItemDimensions, dimensions) || dimensions != kLaunchDimensions ||
      !ask_device(kClDeviceMaxWorkItemSizes, limits.extents)) {
    return std::nullopt;
  }
  // A kernel may allow fewer items per group than the device does, so the lower limit holds.
  limits.items = std::min(limits.items, kernel_items);
  return limits;
}

// Counts through the powers of two within `bounds`, x fastest. False after the last.
bool NextLocalSize(LaunchSize& local, const LaunchSize& bounds) {
  // Works like an odometer: an axis that passes its bound returns to 1 and carries into the next.
  // Bounds of {4, 2, 1} give {1, 1, 1}, {2, 1, 1}, {4, 1, 1}, {1, 2, 1}, {2, 2, 1} and {4, 2, 1}.
  for (size_t axis = 0; axis < local.size(); ++axis) {
    local[axis] *= 2;
    if (local[axis] <= bounds[axis]) return true;
    local[axis] = 1;
  }
  return false;
}

}  // namespace

// The suffix selects the program: "tanh" in half precision on images becomes "tanh_image_half".
// Its initializer reads runtime_, which must therefore stay declared before suffix_.
ClKernel::ClKernel(bool half) : suffix_(runtime_.uses_images() ? "_image" : "_buffer") {
  if (half) suffix_ += "_half";
}

bool ClKernel::Create(std::string_view name, int32_t variant) {
  // An existing kernel is kept whatever name is passed; ReleaseKernel must come first to change
  // it.
  if (kernel_) return true;
  full_name_ = std::string(name) + suffix_;
  const CachedProgram* cached = runtime_.GetProgram(full_name_);
  if (!cached || cached->tiles.empty()) return false;
  if (variant < 0 || variant >= std::ssize(cached->tiles)) variant = 0;
  // Points into the cached program, whose list of tiles must stay in place as long as this object
  // uses it.
  tile_ = &cached->tiles[variant];
  const std::string entry = "encrypted_kernel_name_" + std::to_string(variant);
  kernel_ = CreateOrThrow(OclEntry_clCreateKernel, cached->program, entry.c_str());
  return kernel_ != nullptr;
}

bool ClKernel::ReleaseKernel() { return GiveUpOrRepeat(kernel_, OclEntry_clReleaseKernel); }

bool ClKernel::SetArg(uint32_t index, size_t size, const void* value) {
  // Without a kernel this succeeds and stores nothing, so arguments have to be set after Create.
  return !kernel_ || CallOrThrow(OclEntry_clSetKernelArg, kernel_, index, size, value);
}

bool ClKernel::SetArgSVM(uint32_t index, const void* pointer) {
  return !kernel_ || CallOrRepeat(OclEntry_clSetKernelArgSVMPointer, kernel_, index, pointer);
}

bool ClKernel::SetGlobalSize(const WorkSize& work) {
  if (!tile_ || work.w == 0 || work.h == 0 || work.d == 0 || work.c == 0 || work.n == 0) return false;
  // Depth, channels and items share the third dimension. With a tile of 4 channels and 1 in the
  // other axes, D 2, C 10 and N 3 make 2 x 3 x 3 = 18 layers.
  const int32_t layers = WrappingMul(WrappingMul(TileCount(work.d, tile_->d), TileCount(work.c, tile_->c)),
                                     TileCount(work.n, tile_->n));
  global_ = {static_cast<size_t>(TileCount(work.w, tile_->w)),
             static_cast<size_t>(TileCount(work.h, tile_->h)), static_cast<size_t>(layers)};
  return true;
}

void ClKernel::SetLocalSize(const LaunchSize& requested, bool leave_to_driver) {
  // Drops the previous choice first, so that a call which picks nothing leaves the decision to the
  // driver.
  local_.reset();
  if (!global_) return;
  if (requested[0] != 0 && requested[1] != 0 && requested[2] != 0) {
    // A group wider than the launch is cut down: a request of {16, 1, 1} on a global size of {3,
    // 100, 1} becomes {3, 1, 1}.
    local_ = Smaller(*global_, requested);
  } else if (!leave_to_driver && runtime_.vendor() == GpuVendor::kQualcomm) {
    local_ = Smaller(*global_, kQualcommLocalSize);
  }
}

ClError ClKernel::Launch(const std::optional<LaunchSize>& local, ClEvent* event) const {
  if (!global_) return kClInvalidValue;
  return CallRepeatingFailure(OclEntry_clEnqueueNDRangeKernel, runtime_.queue(), kernel_, kLaunchDimensions,
                              nullptr, global_->data(), local ? local->data() : nullptr, 0, nullptr, event);
}

bool ClKernel::Enqueue() { return !kernel_ || !global_ || Succeeded(Launch(local_, nullptr)); }

bool ClKernel::TimeLaunch(const std::optional<LaunchSize>& local, uint64_t& microseconds) const {
  ClEvent event = nullptr;
  const auto ask = [&event](ClQuery query, uint64_t& nanoseconds) {
    return CallOrRepeat(OclEntry_clGetEventProfilingInfo, event, query, sizeof(nanoseconds), &nanoseconds,
                        nullptr);
  };
  uint64_t start = 0;
  uint64_t end = 0;
  // The flush submits the launch before the wait, and the wait precedes the queries because
  // profiling times exist only once the command has completed.
  const bool timed = Launch(local, &event) == kClSuccess &&
                     OclEntry_clFlush(runtime_.queue()) == kClSuccess &&
                     CallOrRepeat(OclEntry_clWaitForEvents, 1, &event) &&
                     ask(kClProfilingCommandStart, start) && ask(kClProfilingCommandEnd, end);
  // The release stands first in the condition so that it is also tried when the timing failed.
  if (!GiveUpOrRepeat(event, OclEntry_clReleaseEvent) || !timed) return false;
  microseconds = (end - start) / 1000;
  return true;
}

bool ClKernel::EnqueueTimed(uint64_t& microseconds) {
  // Returns true without writing `microseconds` when there is nothing to launch.
  return !kernel_ || !global_ || TimeLaunch(local_, microseconds);
}

std::optional<ClKernel::Timing> ClKernel::TimeVariant(int32_t variant, const WorkSize& work) {
  if (variant != 0 || !kernel_ || !global_) return std::nullopt;
  // Replaces the kernel's global size, which stays at `work` afterwards.
  SetGlobalSize(work);
  Timing best;
  // The driver's own choice is timed first and sets the mark to beat, with local_size left at
  // zeros.
  if (!TimeLaunch(std::nullopt, best.microseconds)) return std::nullopt;
  const std::optional<GroupLimits> limits = QueryGroupLimits(runtime_.device(), kernel_);
  if (!limits) return std::nullopt;

  const LaunchSize bounds = Smaller(*global_, limits->extents);
  Timing trial{.local_size = {1, 1, 1}};
  do {
    // In a do-while loop `continue` goes to the condition, so the next size is still tried. Under
    // a limit of 256 items, {16, 16, 2} with its 512 is skipped.
    if (trial.local_size[0] * trial.local_size[1] * trial.local_size[2] > limits->items) continue;
    if (!TimeLaunch(trial.local_size, trial.microseconds)) return std::nullopt;
    if (trial.microseconds < best.microseconds) best = trial;
  } while (NextLocalSize(trial.local_size, bounds));
  return best;
}

}  // namespace zeltora::nn::gpu
