// An OpenCL library that poses as any GPU, fails on request and records what it is asked. Its memory objects
// are real, of exact size and with padded pitches; its kernels compute nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nn/gpu/opencl/types.h"

namespace zeltora::test {

struct FakeObject {
  std::string made_by;  // the entry
  bool released = false;
  std::string text;  // a program's source or binary, a kernel's name

  uint64_t flags = 0;
  std::shared_ptr<std::vector<uint8_t>> storage;  // shared with its parent
  size_t origin = 0;
  size_t size = 0;
  bool mapped = false;
  nn::gpu::ClImageFormat format = {};
  nn::gpu::ClImageDescription image = {};  // with its pitches

  std::map<uint32_t, std::vector<uint8_t>> arguments;  // of a kernel
  uint64_t nanoseconds = 0;                            // of an event

  uint8_t* bytes() const { return storage->data() + origin; }
};

struct FakeLaunch {
  const FakeObject* kernel;
  std::array<size_t, 3> global;
  std::array<size_t, 3> local;  // zeros: the driver's choice
};

struct FakeOpenCl {
  std::string vendor = "QUALCOMM";
  std::string name = "QUALCOMM Adreno(TM)";
  std::string version = "OpenCL 2.0 Adreno(TM) 642L";
  std::string driver_version = "1.0";
  std::string extensions;
  bool is_gpu = true;
  size_t pitch_alignment = 64;  // bytes
  // With it, events tell how long a launch of this local size takes.
  uint64_t (*duration)(const std::array<size_t, 3>& local) = nullptr;

  // So many further calls of an entry fail. A failing creation leaves its error code unwritten, as a missing
  // entry does.
  std::map<std::string, int> failures;
  // With it, a failing call reports this code (a failing creation writes it) in place of the above.
  nn::gpu::ClError failure_code = nn::gpu::kClSuccess;
  size_t failing_call = SIZE_MAX;  // an index into `calls`

  std::vector<std::string> calls;
  std::vector<std::string> misuse;  // what a real driver would not survive
  std::deque<FakeObject> objects;
  std::vector<FakeLaunch> launches;
  std::vector<intptr_t> context_properties;
  std::vector<uint64_t> queue_properties;
  std::string build_options;
};

[[gnu::visibility("default")]] FakeOpenCl& Fake();

// Records a call, and tells whether it is to succeed.
[[gnu::visibility("default")]] bool FakeCall(const char* entry);

// Whether the calling thread is inside one of the library's entries.
[[gnu::visibility("default")]] bool FakeIsBusy();

}  // namespace zeltora::test
