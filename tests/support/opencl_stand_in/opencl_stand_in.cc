// Each entry is a stub of two instructions that jumps to the typed wrapper of its entry, so that the one
// template below serves all of them with their exact signatures (x86-64 only).
#include "support/opencl_stand_in/opencl_stand_in.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>

#include "nn/gpu/opencl/entries.h"

namespace zeltora::test {
namespace {

using nn::gpu::ClError;
using nn::gpu::kClOutOfHostMemory;
using nn::gpu::OclEntry;
using Clock = std::chrono::steady_clock;

#define STAND_IN_NAME(name, ...) #name,
constexpr const char* kNames[] = {ZELTORA_CL_ENTRIES(STAND_IN_NAME)};
#undef STAND_IN_NAME
constexpr size_t kEntries = std::size(kNames);
constexpr size_t kLoadSlot = kEntries;  // where "load" keeps its delay

// The state is trivially destructible: it outlives every static of the stand-in.
struct Delay {
  int call = 0;  // 1 for the first
  int milliseconds = 0;
};
// How an entry fails: the calls left to fail, and which of the calls since the setting do.
struct Failures {
  std::atomic<int> left{0};
  std::atomic<int> code{kClOutOfHostMemory};
  std::atomic<int> after{0};
  std::atomic<int> every{1};
  std::atomic<int> seen{0};

  void Set(int times, int error, int passing, int period) {
    left = 0;
    code = error;
    after = passing;
    every = period > 0 ? period : 1;
    seen = 0;
    left = times;
  }
};
constinit std::array<Failures, kEntries> g_failures{};
constinit std::array<std::atomic<int>, kEntries> g_calls{};
constinit std::array<Delay, kEntries + 1> g_delays{};
constinit std::array<std::atomic<bool>, kEntries> g_made_by_first_call{};
constinit std::atomic<bool> g_made_at_load{false};
constinit void* g_loader = nullptr;  // the system's
constinit std::atomic<int> g_calls_inside{0};
constinit thread_local int t_calls_inside = 0;
constinit int g_notice_fd = -1;
constinit int g_report_ms = -1;

int SlotOf(std::string_view name) {
  if (name == kStandInLoad) return static_cast<int>(kLoadSlot);
  for (size_t i = 0; i < kEntries; ++i)
    if (name == kNames[i]) return static_cast<int>(i);
  return -1;
}

// "<entry>:<n>[:<n>...]" into the entry's slot and up to `count` numbers; "always" is kAlways. Numbers that
// the text leaves out keep their values.
bool Parse(const char* text, int& slot, int* numbers, size_t count) {
  if (!text) return false;
  std::string_view setting(text);
  size_t colon = setting.find(':');
  slot = SlotOf(setting.substr(0, colon));
  if (slot < 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < count && colon != std::string_view::npos; ++i) {
    setting.remove_prefix(colon + 1);
    colon = setting.find(':');
    const std::string number(setting.substr(0, colon));
    numbers[i] = number.starts_with("always") ? kAlways : std::atoi(number.c_str());
  }
  return true;
}

void Notice() {
  if (g_notice_fd < 0) return;
  const char byte = 1;
  static_cast<void>(write(g_notice_fd, &byte, 1));
}

void Stop(const char* entry, const char* when) {
  std::fprintf(stderr, "opencl stand-in: %s %s after the driver's statics were destroyed\n", entry, when);
  std::fflush(stderr);
  _exit(kDestroyedUnderCall);
}

// A static of the driver's: its end is what the exit must not bring about under a call.
struct DriverStatic {
  std::atomic<bool>& alive;
  explicit DriverStatic(std::atomic<bool>& flag) : alive(flag) { alive = true; }
  ~DriverStatic() { alive = false; }
};

DriverStatic g_load_static(g_made_at_load);

struct Settings {
  Settings() {
    int slot = 0;
    int failure[] = {0, kClOutOfHostMemory, 0, 1};
    if (Parse(std::getenv(kStandInFail), slot, failure, std::size(failure)) &&
        slot < static_cast<int>(kEntries)) {
      g_failures[slot].Set(failure[0], failure[1], failure[2], failure[3]);
    }
    int delay[] = {0, 0};
    if (Parse(std::getenv(kStandInDelay), slot, delay, std::size(delay)))
      g_delays[slot] = {delay[0], delay[1]};
    if (const char* fd = std::getenv(kStandInNoticeFd)) g_notice_fd = std::atoi(fd);
    if (const char* ms = std::getenv(kStandInReportMs)) g_report_ms = std::atoi(ms);
    g_loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_GLOBAL);
    // A forked child has none of the threads that were inside.
    pthread_atfork(nullptr, nullptr, [] { g_calls_inside = 0; });
    // The load lasts longer, with its statics made.
    if (g_delays[kLoadSlot].milliseconds > 0) {
      Notice();
      std::this_thread::sleep_for(std::chrono::milliseconds(g_delays[kLoadSlot].milliseconds));
    }
  }
};
Settings g_settings;

void* Real(size_t entry) {
  static constinit std::array<std::atomic<void*>, kEntries> found{};
  void* address = found[entry].load(std::memory_order_acquire);
  if (!address && g_loader) {
    address = dlsym(g_loader, kNames[entry]);
    found[entry].store(address, std::memory_order_release);
  }
  return address;
}

bool TakeFailure(size_t entry) {
  Failures& failures = g_failures[entry];
  if (failures.left == 0) return false;
  const int seen = ++failures.seen;
  const int after = failures.after;
  if (seen <= after || (seen - after - 1) % failures.every != 0) return false;
  for (int left = failures.left.load(); left != 0;) {
    if (left == kAlways || failures.left.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// One call of an entry, from its coming in to its return.
class Pass {
 public:
  Pass(size_t entry, std::atomic<bool>& made_by_first_call)
      : entry_(entry), number_(++g_calls[entry]), made_(made_by_first_call), start_(Clock::now()) {
    ++g_calls_inside;
    ++t_calls_inside;
    CheckStatics("came in");
  }
  ~Pass() {
    --t_calls_inside;
    --g_calls_inside;
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  void Returned() {
    const Delay delay = g_delays[entry_];
    if (delay.call == number_ && delay.milliseconds > 0) {
      Notice();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay.milliseconds));
    }
    CheckStatics("returned");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    if (g_report_ms >= 0 && (took >= g_report_ms || number_ == 1))
      std::fprintf(stderr, "opencl stand-in: %s %s took %lld ms\n", number_ == 1 ? "the first" : "a",
                   kNames[entry_], static_cast<long long>(took));
  }

 private:
  void CheckStatics(const char* when) const {
    if (!g_made_at_load || !made_) Stop(kNames[entry_], when);
  }

  size_t entry_;
  int number_;
  std::atomic<bool>& made_;
  Clock::time_point start_;
};

template <class... Args>
using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;

template <size_t kEntry, class Signature>
struct Wrapper;

template <size_t kEntry, class Result, class... Args>
struct Wrapper<kEntry, Result(Args...)> {
  static Result Call(Args... args) {
    static const DriverStatic made_by_first_call(g_made_by_first_call[kEntry]);
    Pass pass(kEntry, made_by_first_call.alive);
    if (TakeFailure(kEntry)) return Fail(g_failures[kEntry].code, args...);
    auto* real = reinterpret_cast<Result (*)(Args...)>(Real(kEntry));
    if constexpr (std::is_void_v<Result>) {
      if (real) real(args...);
      pass.Returned();
    } else {
      const Result result = real ? real(args...) : Missing();
      pass.Returned();
      return result;
    }
  }

  // As the entry table of the library does for an entry that the driver lacks.
  static Result Missing() {
    if constexpr (std::is_same_v<Result, ClError>) {
      return nn::gpu::kClInvalidValue;
    } else {
      return Result();
    }
  }

  static Result Fail(ClError code, Args... args) {
    if constexpr (std::is_same_v<Result, ClError>) {
      return code;
    } else if constexpr (!std::is_void_v<Result>) {
      if constexpr (sizeof...(Args) > 0 && std::is_same_v<Last<Args...>, ClError*>) {
        if (ClError* error = std::get<sizeof...(Args) - 1>(std::tie(args...))) *error = code;
      }
      return Result();
    }
  }
};

}  // namespace
}  // namespace zeltora::test

// The stubs' targets, and the stubs.
using namespace zeltora::nn::gpu;
#define STAND_IN_TARGET(name, ...)                                                                 \
  [[gnu::visibility("hidden"), gnu::used]] void* stand_in_target_##name = reinterpret_cast<void*>( \
      &zeltora::test::Wrapper<static_cast<size_t>(OclEntry::name), __VA_ARGS__>::Call);
extern "C" {
ZELTORA_CL_ENTRIES(STAND_IN_TARGET)
}
#undef STAND_IN_TARGET

#define STAND_IN_STUB(name, ...)                                                                      \
  asm(".text\n.globl " #name "\n.type " #name ",@function\n" #name ":\n\tjmp *stand_in_target_" #name \
      "(%rip)\n.size " #name ",.-" #name "\n");
ZELTORA_CL_ENTRIES(STAND_IN_STUB)
#undef STAND_IN_STUB

extern "C" {

void OpenClStandIn_FailWith(const char* entry, int times, int code, int after, int every) {
  const int slot = zeltora::test::SlotOf(entry);
  if (slot >= 0 && slot < static_cast<int>(zeltora::test::kEntries))
    zeltora::test::g_failures[slot].Set(times, code, after, every);
}

int OpenClStandIn_CallsInsideOthers() {
  return zeltora::test::g_calls_inside - zeltora::test::t_calls_inside;
}

int OpenClStandIn_Calls(const char* entry) {
  const int slot = zeltora::test::SlotOf(entry);
  return slot >= 0 && slot < static_cast<int>(zeltora::test::kEntries) ? zeltora::test::g_calls[slot].load()
                                                                       : 0;
}
}
