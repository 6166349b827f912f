// count_exit_handlers: how many exit handlers the library registers, counted as it registers them. Prints
// "exit handlers: <n>, after <what>" after one camera session on the segmentation road (open, frames until
// they come out blurred, close), after ten, and after 1,000 frames on a GPU short of memory, which the
// stand-in OpenCL library plays: every buffer's creation fails. Ends with 0, or 1 when depth did not come.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/filmed_scene.h"
#include "support/opencl_stand_in/opencl_stand_in.h"

namespace {

std::atomic<int> g_handlers{0};

bool IsTheLibrary(void* dso) {
  Dl_info info;
  return dso && dladdr(dso, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libzeltora");
}

}  // namespace

// Every exit handler of a shared library, its statics' and those of atexit, is registered through it; a
// library built with the thread sanitizer calls the sanitizer's atexit instead, below.
extern "C" [[gnu::visibility("default")]] int __cxa_atexit(void (*handler)(void*), void* argument,
                                                           void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (IsTheLibrary(dso)) ++g_handlers;
  return next(handler, argument, dso);
}

extern "C" [[gnu::visibility("default")]] int atexit(void (*handler)()) {
  using Register = int (*)(void (*)());
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "atexit"));
  if (IsTheLibrary(__builtin_extract_return_addr(__builtin_return_address(0)))) ++g_handlers;
  return next ? next(handler) : __cxa_atexit(reinterpret_cast<void (*)(void*)>(handler), nullptr, nullptr);
}

namespace {

using zeltora::test::FilmedScene;

// Frames until they come out blurred, or `frames` of them; whether they did.
bool Session(const FilmedScene& camera, int frames, bool until_blurred) {
  ZeltoraHandle handle = nullptr;
  QVX_ZELT_Init(&handle, 0);
  camera.SetUp(handle);
  zeltora::test::TestImage output = FilmedScene::Output();
  bool blurred = false;
  for (int frame = 0; frame < frames && !(until_blurred && blurred); ++frame) {
    camera.Process(handle, output);
    blurred = camera.IsBlurred(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(until_blurred ? 10 : 2));
  }
  QVX_ZELT_Uninit(&handle);
  return blurred;
}

void Tell(const char* after) {
  std::fprintf(stderr, "exit handlers: %d, after %s\n", g_handlers.load(), after);
}

}  // namespace

int main() {
  // A network's build in a cold cache under a sanitizer takes up to a minute.
  constexpr int kFramesForDepth = 12000;
  const FilmedScene camera(zeltora::test::kSegmentationRoad);
  for (int session = 1; session <= 10; ++session) {
    if (!Session(camera, kFramesForDepth, true)) return 1;
    if (session == 1) Tell("1 session");
  }
  Tell("10 sessions");
  zeltora::test::FailInStandIn("clCreateBuffer", zeltora::test::kAlways);
  Session(camera, 1000, false);
  Tell("1,000 frames short of memory");
  return 0;
}
