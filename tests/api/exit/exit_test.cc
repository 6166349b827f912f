// A camera process may end by returning from main with an instance still working. Its threads then run
// while the exit handlers do theirs: nothing that they read may be gone, and nothing may hang or report.
// Each case ends child processes in the middle of a depth computation, or while the depth machinery starts
// and builds the network on the GPU, several times over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "api/exit/child/exit_codes.h"
#include "api/filmed_scene.h"

namespace zeltora {
namespace {

using test::FilmedScene;
using test::Road;

using test::kExitCode;
constexpr int kNoDepthExitCode = test::kNoMoment;
constexpr int kLives = 4;

// A camera's thread feeds frames, and main returns once they come out blurred, so that depth is being
// computed, or `stall` later. The feeding goes on while the process ends.
[[noreturn]] void ExitWhileWorking(const Road& road, std::chrono::milliseconds stall) {
  // A camera process has exit handlers of its own, which take their time. This one is registered before the
  // library's first static exists, so it runs after the handlers that would destroy them.
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });

  // Never destroyed, as the thread uses it while the process ends.
  static const FilmedScene& camera = *new FilmedScene(road);
  static std::atomic<bool> blurred = false;
  std::thread([] {
    ZeltoraHandle handle = nullptr;
    QVX_ZELT_Init(&handle, 0);
    camera.SetUp(handle);
    test::TestImage output = FilmedScene::Output();
    for (;;) {
      camera.Process(handle, output);
      if (camera.IsBlurred(output)) blurred = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();

  // Without its kernels in the driver's cache, the network builds for 15 s, 30 s under the address sanitizer.
  for (int wait = 0; wait < 9000 && !blurred; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!blurred) std::exit(kNoDepthExitCode);
  std::this_thread::sleep_for(stall);
  std::exit(kExitCode);
}

// The output of a child process, and how it ended.
struct Ended {
  std::string output;
  int status = 0;
  bool timed_out = false;
};

// Runs `program` with `arguments`, its standard error read as its output, for at most `limit`.
Ended RunChild(const char* program, std::vector<std::string> arguments, std::chrono::seconds limit) {
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {"no pipe", -1};
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // with the processes that it forks, to be ended together
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execv(program, argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd readable = {pipe_ends[0], POLLIN, 0};
  for (char buffer[4096];;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ended.timed_out = true;
      kill(-child, SIGKILL);
      break;
    }
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t read_bytes = read(pipe_ends[0], buffer, sizeof buffer);
    if (read_bytes <= 0) break;
    ended.output.append(buffer, static_cast<size_t>(read_bytes));
  }
  close(pipe_ends[0]);
  waitpid(child, &ended.status, 0);
  return ended;
}

class ChildProcesses : public testing::Test {
 protected:
  void SetUp() override {
    // What an instance holds is left to the system at such an exit, and the leak checker, which cannot see
    // the pointers that a network keeps unaligned in its image, would report it. Errors are what count here.
    const auto add = [](const char* variable, const char* option) {
      const char* options = std::getenv(variable);
      setenv(variable, (std::string(options ? options : "") + option).c_str(), 1);
    };
    add("ASAN_OPTIONS", ":detect_leaks=0");
    // Nor are the instance's threads joined, and a handler of a signal may end the process.
    add("TSAN_OPTIONS", ":report_thread_leaks=0:report_signal_unsafe=0");
  }
};

class ExitWithInstanceAlive : public ChildProcesses, public testing::WithParamInterface<Road> {};

TEST_P(ExitWithInstanceAlive, EndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs anew, with the environment as set here
  for (int life = 0; life < kLives; ++life) {
    const std::chrono::milliseconds stall(life * 4);
    // A sanitizer's report may still be on its way when the process ends, so its first line is looked for.
    EXPECT_EXIT(ExitWhileWorking(GetParam(), stall), testing::ExitedWithCode(kExitCode),
                testing::Not(testing::ContainsRegex("Sanitizer|runtime error")))
        << "life " << life;
  }
}

// Delays after the first frames, from the engines' creation to past the network's build. With the kernels
// in the driver's cache the depth machinery has started after some 0.9 s here, 1 s under the address
// sanitizer; without them the build takes 15 to 30 s, and every delay falls within it.
constexpr int kStartingDelays[] = {0, 20, 50, 100, 150, 200, 300, 400, 500, 700, 1000};
// The longest an exit may wait, as the documentation gives it.
constexpr std::chrono::milliseconds kLongestExitWait(30000);
constexpr std::string_view kTook = "exit took ";

// The numbers that follow each `label` in a child's output, in order.
std::vector<long long> NumbersAfter(const std::string& output, std::string_view label) {
  std::vector<long long> numbers;
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1))
    numbers.push_back(std::atoll(output.c_str() + at + label.size()));
  return numbers;
}

// The longest of the waits that a child tells as "<what> took <n> ms"; none when it tells none.
std::optional<std::chrono::milliseconds> LongestWait(const std::string& output) {
  const std::vector<long long> waits = NumbersAfter(output, " took ");
  if (waits.empty()) return std::nullopt;
  return std::chrono::milliseconds(std::ranges::max(waits));
}

TEST_P(ExitWithInstanceAlive, EndsCleanlyWhileStarting) {
  std::chrono::milliseconds longest(0);
  int with_depth = 0;
  for (const int delay : kStartingDelays) {
    SCOPED_TRACE(testing::Message() << "exit " << delay << " ms after the first frames");
    const Ended ended = RunChild(ZELTORA_EXIT_WHILE_STARTING, {GetParam().name, std::to_string(delay)},
                                 std::chrono::seconds(60));
    ASSERT_FALSE(ended.timed_out) << ended.output;
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << "status " << ended.status << "\n"
        << ended.output;
    EXPECT_THAT(ended.output, testing::Not(testing::ContainsRegex("Sanitizer|runtime error")));
    const size_t took = ended.output.find(kTook);
    ASSERT_NE(took, std::string::npos) << ended.output;
    const std::chrono::milliseconds waited(std::atoll(ended.output.c_str() + took + kTook.size()));
    EXPECT_LT(waited, kLongestExitWait);
    longest = std::max(longest, waited);
    with_depth += ended.output.find("depth yes") != std::string::npos;
  }
  std::printf("%s road: %zu exits, %d of them after depth came; the longest took %lld ms\n", GetParam().name,
              std::size(kStartingDelays), with_depth, static_cast<long long>(longest.count()));
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ExitWithInstanceAlive,
                         testing::Values(test::kStereoRoad, test::kSegmentationRoad), test::RoadName);

// Every way for a process to end, at the moments that matter, on each road: the first depth computation
// loads the network on both. The stand-in OpenCL library makes them last: the driver's load and the second
// program's build 1 s, the first and the second map of an image 14 s. Each child ends as it meant to, with
// no report, and no exit waits as long as the documentation's limit.
constexpr const char* kPaths[] = {"thread", "signal", "return", "pthread_exit", "fork"};
constexpr const char* kMoments[] = {"load", "build", "long_first_call", "long_call", "depth"};

// What the library cannot see in time, as the documentation says: an exit from a thread that is neither the
// main thread nor one of the library's while the driver makes statics, as it loads and in the first call of
// an entry. Their exit handlers come before the gate's.
bool IsOpenWindow(std::string_view path, std::string_view moment) {
  return path == "thread" && (moment == "load" || moment == "long_first_call");
}

std::chrono::seconds LimitOf(std::string_view moment) {
  // Up to the moment, a network's build in a cold cache under a sanitizer; then the call, and the wait.
  constexpr std::chrono::seconds kToTheMoment(120);
  return kToTheMoment + std::chrono::seconds(moment.starts_with("long") ? 14 : 1) +
         std::chrono::duration_cast<std::chrono::seconds>(kLongestExitWait);
}

using PathOfRoad = std::tuple<Road, const char*>;

class ExitPaths : public ChildProcesses, public testing::WithParamInterface<PathOfRoad> {};

TEST_P(ExitPaths, EndAsMeantAtEveryMoment) {
  const auto& [road, path] = GetParam();
  std::chrono::milliseconds longest(0);
  std::string tried;
  for (const std::string moment : kMoments) {
    if (IsOpenWindow(path, moment)) continue;
    SCOPED_TRACE(testing::Message() << road.name << " road, " << path << " at " << moment);
    const Ended ended = RunChild(ZELTORA_EXIT_PATHS, {road.name, path, moment}, LimitOf(moment));
    ASSERT_FALSE(ended.timed_out) << ended.output;
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == kExitCode)
        << "status " << ended.status << "\n"
        << ended.output;
    EXPECT_THAT(ended.output, testing::Not(testing::ContainsRegex("Sanitizer|runtime error")));
    const auto waited = LongestWait(ended.output);
    ASSERT_TRUE(waited) << ended.output;
    EXPECT_LT(*waited, kLongestExitWait) << ended.output;
    longest = std::max(longest, *waited);
    tried += " " + moment;
  }
  std::printf("%s road, %s: exits at%s; the longest wait %lld ms\n", road.name, path, tried.c_str(),
              static_cast<long long>(longest.count()));
}

std::string PathName(const testing::TestParamInfo<PathOfRoad>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ExitPaths,
                         testing::Combine(testing::Values(test::kStereoRoad, test::kSegmentationRoad),
                                          testing::ValuesIn(kPaths)),
                         PathName);

// The exit handlers that the library registers, counted by the child: after one camera session on the
// segmentation road, after ten, and after 1,000 frames on a GPU short of memory, where each depth
// computation tries to load the network again. They are as many after all three.
using ExitHandlers = ChildProcesses;

TEST_F(ExitHandlers, AreRegisteredABoundedNumberOfTimes) {
  const Ended ended = RunChild(ZELTORA_COUNT_EXIT_HANDLERS, {}, std::chrono::seconds(600));
  ASSERT_FALSE(ended.timed_out) << ended.output;
  ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.output;
  const std::vector<long long> counts = NumbersAfter(ended.output, "exit handlers: ");
  ASSERT_EQ(counts.size(), 3u) << ended.output;
  EXPECT_GT(counts[0], 0) << ended.output;
  EXPECT_EQ(counts[1], counts[0]) << ended.output;
  EXPECT_EQ(counts[2], counts[0]) << ended.output;
  std::printf("%s", ended.output.c_str());
}

}  // namespace
}  // namespace zeltora
