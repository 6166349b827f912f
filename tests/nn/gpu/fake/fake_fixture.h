// Tests against the fake OpenCL library. Each starts with a fresh one, a Qualcomm GPU, and must leave nothing
// behind: every object released exactly once.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nn/gpu/fake/library/fake_opencl.h"
#include "nn/gpu/opencl/runtime.h"

namespace zeltora::test {

inline void ExpectAllReleased() {
  EXPECT_THAT(Fake().misuse, testing::IsEmpty());
  for (const FakeObject& object : Fake().objects)
    EXPECT_TRUE(object.released) << "left over from " << object.made_by;
}

inline void ResetFake() {
  ExpectAllReleased();
  Fake() = {};
}

inline int CallsOf(const std::string& entry) {
  return static_cast<int>(std::ranges::count(Fake().calls, entry));
}

inline std::vector<std::string> TakeCalls() { return std::exchange(Fake().calls, {}); }

inline const FakeObject& ObjectOf(nn::gpu::ClMem handle) {
  return *reinterpret_cast<const FakeObject*>(handle);
}

class OnFakeGpu : public testing::Test {
 protected:
  void TearDown() override { ResetFake(); }
};

// One user of the runtime.
class RuntimeUser {
 public:
  RuntimeUser() : started_(runtime().Init()) {}
  RuntimeUser(const RuntimeUser&) = delete;
  RuntimeUser& operator=(const RuntimeUser&) = delete;
  ~RuntimeUser() { runtime().Release(); }

  static nn::gpu::OclRuntime& runtime() { return nn::gpu::OclRuntime::Instance(); }
  bool started() const { return started_; }

 private:
  bool started_;
};

}  // namespace zeltora::test
