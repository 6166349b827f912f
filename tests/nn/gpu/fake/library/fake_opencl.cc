/*
 * Exports OpenCL's C entry points on top of one FakeOpenCl record that a test configures and then
 * inspects. Each entry builds a Call, which takes the lock, logs the entry's name and decides from
 * the record whether it fails; the entry then works through that Call. Handles to what it creates
 * are pointers to FakeObjects in the record, and memory objects reach real bytes through shared
 * storage. Releasing marks an object but keeps it, so a later use is noticed and its contents can
 * still be read.
 */
#include "nn/gpu/fake/library/fake_opencl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zeltora::test {

FakeOpenCl& Fake() {
  static FakeOpenCl state;
  return state;
}

namespace {

// A depth and not a flag, since a Call holds one Entered while FakeCall adds another: the count
// goes 0, 1, 2, 1 and is back at 0 when the Call ends.
thread_local int g_entered = 0;

// Marks the thread as inside the library for as long as it lives.
class Entered {
 public:
  Entered() { ++g_entered; }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  ~Entered() { --g_entered; }
};

}  // namespace

bool FakeIsBusy() { return g_entered > 0; }

// A count set for the entry is used up first: 2 makes the next two calls return false and the
// third succeed, unless that one's index equals failing_call. The name is recorded before the
// decision, so failed calls are in `calls` too and size() - 1 is this call's own index.
bool FakeCall(const char* entry) {
  const Entered entered;
  Fake().calls.push_back(entry);
  int& failures = Fake().failures[entry];
  if (failures == 0) return Fake().calls.size() - 1 != Fake().failing_call;
  --failures;
  return false;
}

namespace {

using namespace nn::gpu;

constexpr size_t kSubBufferAlignment = 128;
// Fills new storage, so that a test can tell bytes nobody wrote from bytes set to zero.
constexpr uint8_t kFreshByte = 0xEE;

// Not recursive, so an entry must not call another entry while its own Call is alive.
std::mutex g_mutex;

// Lets one call in at a time.
class Call {
 public:
  // Members are initialised in the order they are declared below: the thread is marked and the
  // lock held before FakeCall touches the shared record. Moving succeeds_ ahead of lock_ would let
  // two threads append to `calls` at once.
  explicit Call(const char* entry) : entry_(entry), succeeds_(FakeCall(entry)) {}

  bool fails() const { return !succeeds_; }
  ClError status() const {
    if (succeeds_) return kClSuccess;
    return Fake().failure_code != kClSuccess ? Fake().failure_code : kClInvalidValue;
  }

  // Notes the complaint and lets the call carry on, so a test learns of it by looking at `misuse`.
  void Expect(bool condition, const char* complaint) const {
    if (!condition) Fake().misuse.push_back(std::string(entry_) + ": " + complaint);
  }

  // Whether the call goes ahead with this object.
  bool Takes(const FakeObject* object) const {
    // An object already released is noted as misuse but still accepted; null is refused without a
    // complaint.
    Expect(!object || !object->released, "the object is gone");
    return succeeds_ && object;
  }

  FakeObject* Make(ClError* error) const {
    if (fails()) {
      if (error && Fake().failure_code != kClSuccess) *error = Fake().failure_code;
      return nullptr;
    }
    if (error) *error = kClSuccess;
    // A deque keeps pointers to its earlier elements valid when it grows at the end, and those
    // pointers are the handles callers hold.
    return &Fake().objects.emplace_back(FakeObject{entry_});
  }

  // Without a parent this allocates fresh bytes; with one it makes a view of the parent's storage.
  // Origins add up, so a view at 256 of a view at 128 starts at byte 384. A view may end exactly
  // where its parent does, and a refused one leaves no object behind.
  FakeObject* MakeMemory(ClFlags flags, size_t size, const FakeObject* parent, size_t origin,
                         ClError* error) const {
    if (parent && (!Takes(parent) || origin % kSubBufferAlignment != 0 || origin + size > parent->size))
      return nullptr;
    FakeObject* memory = Make(error);
    if (!memory) return nullptr;
    memory->flags = flags;
    memory->size = size;
    memory->storage = parent ? parent->storage : std::make_shared<std::vector<uint8_t>>(size, kFreshByte);
    memory->origin = parent ? parent->origin + origin : 0;
    return memory;
  }

  // The code of a call that failed, or that was refused the object.
  ClError Refused() const { return fails() ? status() : kClInvalidValue; }

  // A failed release leaves the object unmarked, so it can be tried again. There is no reference
  // count: a second successful release is noted as misuse.
  ClError Release(FakeObject* object) const {
    if (!Takes(object)) return Refused();
    object->released = true;
    return kClSuccess;
  }

  void* Map(FakeObject* memory, ClError* error) const {
    if (!Takes(memory)) {
      *error = Refused();
      return nullptr;
    }
    Expect(!memory->mapped, "mapped twice");
    memory->mapped = true;
    *error = kClSuccess;
    return memory->bytes();
  }

  ClError Copy(void* to, const void* from, size_t size, const FakeObject* buffer) const {
    if (!Takes(buffer)) return Refused();
    if (size > buffer->size) return kClInvalidValue;
    std::memcpy(to, from, size);
    return kClSuccess;
  }

  // Serves OpenCL's two-step query: a null `out` gets just the size, and a second call fetches the
  // value. Too little room fails before anything is written, for example 4 bytes for an 8-byte
  // answer.
  ClError Answer(const void* answer, size_t size, size_t room, void* out, size_t* out_size) const {
    if (fails()) return status();
    if (out && room < size) return kClInvalidValue;
    if (out) std::memcpy(out, answer, size);
    if (out_size) *out_size = size;
    return kClSuccess;
  }

 private:
  Entered entered_;
  std::lock_guard<std::mutex> lock_{g_mutex};
  const char* entry_;
  bool succeeds_;
};

template <class Property>
std::vector<Property> PropertyList(const Property* list) {
  std::vector<Property> properties;
  for (; list && *list != 0; ++list) properties.push_back(*list);
  return properties;
}

// A texel has four channels of 2 or 4 bytes, and the row is rounded up to pitch_alignment, which
// must not be zero. Three float texels take 48 bytes, which the default alignment makes 64.
size_t RowPitch(const ClImageFormat& format, size_t width) {
  const size_t bytes = width * 4 * (format.channel_type == kClHalfFloat ? 2 : 4);
  return (bytes + Fake().pitch_alignment - 1) / Fake().pitch_alignment * Fake().pitch_alignment;
}

// A spare row follows each layer.
size_t SlicePitch(const ClImageFormat& format, size_t width, size_t height) {
  return RowPitch(format, width) * (height + 1);
}

ClError ListOne(const Call& call, void** list, uint32_t* count) {
  if (call.fails()) return call.status();
  if (list) list[0] = &Fake();
  if (count) *count = 1;
  return kClSuccess;
}

// Finds memory from clSVMAlloc by its start address, since the caller holds no handle for it.
// Released objects keep their storage, so the allocator cannot give the same address to a later
// one.
FakeObject* SharedMemoryAt(const void* address) {
  const auto found = std::ranges::find_if(Fake().objects, [address](const FakeObject& object) {
    return object.storage && object.bytes() == address;
  });
  return found == Fake().objects.end() ? nullptr : &*found;
}

}  // namespace

// Entries that nothing calls are left out. Trailing arguments that mean nothing here are too.
#pragma GCC visibility push(default)
extern "C" {

ClError clGetPlatformIDs(uint32_t, void** platforms, uint32_t* count) {
  return ListOne(Call(__func__), platforms, count);
}

ClError clGetDeviceIDs(void*, ClFlags type, uint32_t, void** devices, uint32_t* count) {
  const Call call(__func__);
  return type == kClDeviceTypeGpu && !Fake().is_gpu ? kClDeviceNotFound : ListOne(call, devices, count);
}

ClError clGetDeviceInfo(void*, ClQuery query, size_t room, void* out, size_t* size) {
  const Call call(__func__);
  static constexpr size_t kGroupSize = 64;
  static constexpr uint32_t kDimensions = 3;
  static constexpr size_t kItemSizes[] = {16, 16, 2};
  if (query == kClDeviceMaxWorkGroupSize)
    return call.Answer(&kGroupSize, sizeof(kGroupSize), room, out, size);
  if (query == kClDeviceMaxWorkItemDimensions)
    return call.Answer(&kDimensions, sizeof(kDimensions), room, out, size);
  if (query == kClDeviceMaxWorkItemSizes) return call.Answer(kItemSizes, sizeof(kItemSizes), room, out, size);
  const std::map<ClQuery, std::string> texts = {{kClDeviceVendor, Fake().vendor},
                                                {kClDeviceName, Fake().name},
                                                {kClDeviceVersion, Fake().version},
                                                {kClDriverVersion, Fake().driver_version},
                                                {kClDeviceExtensions, Fake().extensions}};
  return call.Answer(texts.at(query).c_str(), texts.at(query).size() + 1, room, out, size);
}

FakeObject* clCreateContext(const intptr_t* properties, uint32_t, void*, void*, void*, ClError* error) {
  const Call call(__func__);
  Fake().context_properties = PropertyList(properties);
  return call.Make(error);
}

FakeObject* clCreateCommandQueue(void*, void*, ClFlags, ClError* error) { return Call(__func__).Make(error); }

FakeObject* clCreateCommandQueueWithProperties(void*, void*, const uint64_t* properties, ClError* error) {
  const Call call(__func__);
  Fake().queue_properties = PropertyList(properties);
  return call.Make(error);
}

FakeObject* clCreateProgramWithSource(void*, uint32_t, const char** source, void*, ClError* error) {
  const Call call(__func__);
  FakeObject* program = call.Make(error);
  if (program) program->text = source[0];
  return program;
}

FakeObject* clCreateProgramWithBinary(void*, uint32_t, void*, const size_t* size, const char** binary, void*,
                                      ClError* error) {
  const Call call(__func__);
  FakeObject* program = call.Make(error);
  if (program) program->text.assign(binary[0], size[0]);
  return program;
}

ClError clBuildProgram(FakeObject* program, uint32_t, void*, const char* options) {
  const Call call(__func__);
  Fake().build_options = options ? options : "";
  return call.Takes(program) ? kClSuccess : call.Refused();
}

FakeObject* clCreateKernel(FakeObject* program, const char* name, ClError* error) {
  const Call call(__func__);
  // A failing call makes nothing, and reports its code through Make.
  FakeObject* kernel = call.Takes(program) || call.fails() ? call.Make(error) : nullptr;
  if (kernel) kernel->text = name;
  return kernel;
}

ClError clSetKernelArg(FakeObject* kernel, uint32_t index, size_t size, const uint8_t* value) {
  const Call call(__func__);
  // A launch points at its kernel and copies no arguments, so after several launches of one kernel
  // the arguments seen through any of them are the latest set.
  if (call.Takes(kernel)) kernel->arguments[index].assign(value, value + size);
  return call.status();
}

ClError clSetKernelArgSVMPointer() { return Call(__func__).status(); }

ClError clEnqueueNDRangeKernel(void*, FakeObject* kernel, uint32_t, void*, const size_t* global,
                               const size_t* local, uint32_t, void*, FakeObject** event) {
  const Call call(__func__);
  if (!call.Takes(kernel)) return call.Refused();
  FakeLaunch& launch =
      Fake().launches.emplace_back(FakeLaunch{kernel, {global[0], global[1], global[2]}, {}});
  if (local) launch.local = {local[0], local[1], local[2]};
  // Takes has already required success, so Make cannot return null here. The time is fixed now, so
  // `duration` must be set before the launch.
  if (event) {
    *event = call.Make(nullptr);
    (*event)->nanoseconds = Fake().duration ? Fake().duration(launch.local) : 0;
  }
  return kClSuccess;
}

FakeObject* clCreateBuffer(void*, ClFlags flags, size_t size, void*, ClError* error) {
  return Call(__func__).MakeMemory(flags, size, nullptr, 0, error);
}

FakeObject* clCreateSubBuffer(FakeObject* parent, ClFlags flags, uint32_t, const ClRegion* region,
                              ClError* error) {
  const Call call(__func__);
  // A null parent must stop here, because MakeMemory would take it as a request for fresh storage.
  return parent ? call.MakeMemory(flags, region->size, parent, region->origin, error) : nullptr;
}

FakeObject* clCreateImage(void*, ClFlags flags, const ClImageFormat* format,
                          const ClImageDescription* description, void*, ClError* error) {
  const Call call(__func__);
  ClImageDescription image = *description;
  image.row_pitch = RowPitch(*format, image.width);
  image.slice_pitch = image.layers > 0 ? SlicePitch(*format, image.width, image.height) : 0;
  // The caller leaves the pitch at 0, except over a buffer, where it must state the row pitch
  // computed here.
  call.Expect(description->row_pitch == (image.buffer ? image.row_pitch : 0), "a wrong pitch");
  // Float images of 3 by 4 texels in 8 layers take 64 * 5 * 8 = 2560 bytes, while one of 9 by 8
  // without layers takes 192 * 8 = 1536, with no spare row.
  const size_t size = image.layers > 0 ? image.slice_pitch * image.layers : image.row_pitch * image.height;
  FakeObject* memory = call.MakeMemory(flags, size, reinterpret_cast<FakeObject*>(image.buffer), 0, error);
  if (!memory) return nullptr;
  memory->format = *format;
  memory->image = image;
  return memory;
}

FakeObject* clCreateBufferFromImageQCOM(FakeObject* image, ClFlags flags, ClError* error) {
  return Call(__func__).MakeMemory(flags, image->size, image, 0, error);
}

ClError clGetDeviceImageInfoQCOM(void*, size_t width, size_t height, const ClImageFormat* format,
                                 ClQuery query, size_t room, void* out, size_t* size) {
  const Call call(__func__);
  const size_t pitch =
      query == kClImageRowPitchQcom ? RowPitch(*format, width) : SlicePitch(*format, width, height);
  return call.Answer(&pitch, sizeof(pitch), room, out, size);
}

void* clEnqueueMapBuffer(void*, FakeObject* buffer, ClBool, ClFlags, size_t, size_t, uint32_t, void*, void*,
                         ClError* error) {
  return Call(__func__).Map(buffer, error);
}

void* clEnqueueMapImage(void*, FakeObject* image, ClBool, ClFlags, void*, void*, size_t* row_pitch,
                        size_t* slice_pitch, uint32_t, void*, void*, ClError* error) {
  const Call call(__func__);
  void* mapped = call.Map(image, error);
  if (!mapped) return nullptr;
  *row_pitch = image->image.row_pitch;
  *slice_pitch = image->image.slice_pitch;
  return mapped;
}

ClError clEnqueueUnmapMemObject(void*, FakeObject* memory) {
  const Call call(__func__);
  if (!call.Takes(memory)) return call.Refused();
  call.Expect(memory->mapped, "not mapped");
  memory->mapped = false;
  return kClSuccess;
}

ClError clEnqueueWriteBuffer(void*, FakeObject* buffer, ClBool, size_t, size_t size, const void* host) {
  return Call(__func__).Copy(buffer->bytes(), host, size, buffer);
}

ClError clEnqueueReadBuffer(void*, FakeObject* buffer, ClBool, size_t, size_t size, void* host) {
  return Call(__func__).Copy(host, buffer->bytes(), size, buffer);
}

void* clSVMAlloc(void*, ClFlags flags, size_t size) {
  const FakeObject* memory = Call(__func__).MakeMemory(flags, size, nullptr, 0, nullptr);
  return memory ? memory->bytes() : nullptr;
}

// The Call is built before its argument is evaluated, so the search through `objects` runs under
// the lock. An unknown address gives null, which Release refuses.
void clSVMFree(void*, void* address) { Call(__func__).Release(SharedMemoryAt(address)); }
ClError clEnqueueSVMMap() { return Call(__func__).status(); }
ClError clEnqueueSVMUnmap() { return Call(__func__).status(); }

ClError clGetEventProfilingInfo(FakeObject* event, ClQuery query, size_t room, void* out, size_t* size) {
  const Call call(__func__);
  constexpr uint64_t kStart = 5000;
  // A launch of 700 nanoseconds starts at 5000 and ends at 5700; queries other than the end get
  // the start.
  const uint64_t time = kStart + (query == kClProfilingCommandEnd ? event->nanoseconds : 0);
  return Fake().duration ? call.Answer(&time, sizeof(time), room, out, size) : kClInvalidValue;
}

ClError clGetKernelWorkGroupInfo(void*, void*, ClQuery, size_t room, void* out, size_t* size) {
  static constexpr size_t kGroupSize = 32;
  return Call(__func__).Answer(&kGroupSize, sizeof(kGroupSize), room, out, size);
}

// The enqueue entries above have done their work by the time they return, so waiting, flushing and
// finishing just record the call.
ClError clWaitForEvents() { return Call(__func__).status(); }
ClError clFlush() { return Call(__func__).status(); }
ClError clFinish() { return Call(__func__).status(); }

ClError clReleaseContext(FakeObject* object) { return Call(__func__).Release(object); }
ClError clReleaseCommandQueue(FakeObject* object) { return Call(__func__).Release(object); }
ClError clReleaseProgram(FakeObject* object) { return Call(__func__).Release(object); }
ClError clReleaseKernel(FakeObject* object) { return Call(__func__).Release(object); }
ClError clReleaseMemObject(FakeObject* object) { return Call(__func__).Release(object); }
ClError clReleaseEvent(FakeObject* object) { return Call(__func__).Release(object); }
}
#pragma GCC visibility pop

}  // namespace zeltora::test
