// exit_paths <road> <path> <moment>: a camera process whose main thread makes an instance, which a camera
// thread then feeds a frame every 10 ms, and which ends at the moment by the path, with the instance alive.
//
// Paths:
//   thread        exit from a thread of the process's own, started at the moment
//   signal        a signal handler's exit, the signal sent to one of the library's threads (LibraryThread)
//   return        main returns
//   pthread_exit  main ends with pthread_exit; the camera thread takes 30 more frames, which on the
//                 segmentation road must come out unblurred once main has ended, and exits
//   fork          a child forked at the moment exits; the parent then ends with _exit, with the child's code
// Moments: "depth" (frames come out blurred), and, with the stand-in OpenCL library, "load", "build",
// "long_first_call" and "long_call": while the stand-in is loaded, while the second program builds, and
// during the first and the second map of an image, which it makes last 14 s; the first makes a static of
// the driver's, as the real ones compile the network then. The network loads on both roads, in the first
// depth computation.
//
// Ends with kExitCode; prints "exit took <n> ms" for each wait of an exit, from its start to its end.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "api/exit/child/exit_codes.h"
#include "api/filmed_scene.h"
#include "support/opencl_stand_in/opencl_stand_in.h"

namespace {

using namespace zeltora::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int64_t> g_began{0};  // the start of the exit, in steady-clock milliseconds
std::atomic<bool> g_blurred{false};
std::atomic<bool> g_main_ends{false};
bool g_segmentation = false;

int64_t Now() { return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count(); }

void TellWait(const char* what) {
  std::fprintf(stderr, "%s took %lld ms\n", what, static_cast<long long>(Now() - g_began.load()));
}

// Registered before the library exists, so it runs after every exit handler of the library and of what the
// library loads.
void ReportExit() {
  TellWait("exit");
  // A camera process has more to tear down, which takes its time: the instance's threads run on meanwhile,
  // and a call that the exit left inside the driver returns to find what the exit destroyed.
  constexpr milliseconds kTearDown(200), kLongestCall(20000);
  const auto end = Clock::now() + kLongestCall;
  void* stand_in = dlopen("libOpenCL.so", RTLD_NOW | RTLD_NOLOAD);
  if (auto* inside = stand_in ? reinterpret_cast<decltype(&OpenClStandIn_CallsInsideOthers)>(
                                    dlsym(stand_in, "OpenClStandIn_CallsInsideOthers"))
                              : nullptr) {
    while (inside() > 0 && Clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(kTearDown);
}

[[noreturn]] void BeginExit() {
  g_began = Now();
  std::exit(kExitCode);
}

std::set<long> Threads() {
  std::set<long> threads;
  if (DIR* folder = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') threads.insert(std::atol(entry->d_name));
    closedir(folder);
  }
  return threads;
}

bool MainHasEnded() {
  std::ifstream stat("/proc/self/task/" + std::to_string(getpid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] == 'Z';
}

// After main's pthread_exit: the frames after its end come out unblurred, the first few aside, which the
// depth computed before may still blur.
[[noreturn]] void ExitAfterMain(ZeltoraHandle handle, const FilmedScene& camera, TestImage& output) {
  while (!MainHasEnded()) std::this_thread::sleep_for(milliseconds(1));
  TellWait("main's end");
  constexpr int kFrames = 30, kLeeway = 10;
  int blurred = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    camera.Process(handle, output);
    blurred += frame >= kLeeway && camera.IsBlurred(output);
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (g_segmentation && blurred > 0) {
    std::fprintf(stderr, "%d of the last %d frames after main's end blurred\n", blurred, kFrames - kLeeway);
    std::_Exit(kBlurredAfterTheEnd);
  }
  BeginExit();
}

void Feed(ZeltoraHandle handle, const FilmedScene& camera) {
  TestImage output = FilmedScene::Output();
  for (;;) {
    if (g_main_ends) ExitAfterMain(handle, camera, output);
    camera.Process(handle, output);
    if (camera.IsBlurred(output)) g_blurred = true;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// The stand-in's delay for the moment, and the pipe through which it tells that it has begun.
int AskForMoment(std::string_view moment) {
  const char* delay = moment == "load"              ? "load:1:1000"
                      : moment == "build"           ? "clBuildProgram:2:1000"
                      : moment == "long_first_call" ? "clEnqueueMapImage:1:14000"
                      : moment == "long_call"       ? "clEnqueueMapImage:2:14000"
                                                    : nullptr;
  if (!delay) return -1;
  int notice[2];
  if (pipe(notice) != 0) std::_Exit(kNoMoment);
  setenv(kStandInDelay, delay, 1);
  setenv(kStandInNoticeFd, std::to_string(notice[1]).c_str(), 1);
  return notice[0];
}

bool AwaitMoment(std::string_view moment, int notice) {
  constexpr milliseconds kLongest(120000);  // a network's build without the driver's cache, sanitized
  const auto deadline = Clock::now() + kLongest;
  if (notice >= 0) {
    char byte;
    return read(notice, &byte, 1) == 1;
  }
  while (moment == "depth" && !g_blurred && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  return g_blurred;
}

// Of the library's threads that Init made, the oldest: the bokeh engine's pool, which waits for work. The
// thread sanitizer holds a signal back while its thread waits on a condition: under it, the newest, the depth
// worker, which may be inside the driver itself.
long LibraryThread(const std::set<long>& before) {
  long chosen = 0;
  for (const long thread : Threads()) {
    if (before.contains(thread)) continue;
#ifdef __SANITIZE_THREAD__
    chosen = thread;
#else
    return thread;
#endif
  }
  return chosen;
}

[[noreturn]] void ForkAndExit() {
  g_began = Now();
  const pid_t child = fork();
  if (child == 0) std::exit(kExitCode);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitCode) std::_Exit(kExitCode);
  std::fprintf(stderr, "the forked child ended with status %d\n", status);
  std::_Exit(kForkedChildFailed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return kUsage;
  const std::string_view path = argv[2], moment = argv[3];
  std::atexit(ReportExit);
  struct sigaction exit_on_signal = {};
  exit_on_signal.sa_handler = [](int) { std::exit(kExitCode); };
  sigaction(SIGTERM, &exit_on_signal, nullptr);
  const int notice = AskForMoment(moment);

  // Never destroyed: the instance's threads may read the frames while the process ends.
  g_segmentation = std::strcmp(argv[1], "segmentation") == 0;
  const auto& camera = *new FilmedScene(g_segmentation ? kSegmentationRoad : kStereoRoad);
  const std::set<long> before = Threads();
  ZeltoraHandle handle = nullptr;
  QVX_ZELT_Init(&handle, 0);
  const long library_thread = LibraryThread(before);
  camera.SetUp(handle);
  std::thread(Feed, handle, std::cref(camera)).detach();
  if (!AwaitMoment(moment, notice)) return kNoMoment;

  if (path == "thread") {
    std::thread(BeginExit).detach();
  } else if (path == "signal") {
    g_began = Now();
    syscall(SYS_tgkill, getpid(), library_thread, SIGTERM);
  } else if (path == "return") {
    g_began = Now();
    return kExitCode;
  } else if (path == "pthread_exit") {
    g_began = Now();
    g_main_ends = true;
    pthread_exit(nullptr);
  } else if (path == "fork") {
    ForkAndExit();
  } else {
    return kUsage;
  }
  for (;;) pause();
}
