// A thread as an object, and the one that runs a single task.
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <new>
#include <optional>

#include "threading/sync.h"
#include "zeltora/zeltora.h"

namespace zeltora {

// The owner starts, joins and then destroys it.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread() = default;

  // False when the system has no thread to give.
  [[nodiscard]] bool Start();

  // Returns at once if the thread never started or was already joined.
  void Join();

 protected:
  virtual void Run() {}

  // Follows Run on the same thread, also when Run ran out of memory.
  virtual void OnExit() {}

 private:
  static void* Thread_Entry(void* thread);

  std::optional<pthread_t> handle_;
};

// Runs one function once. The function gets the formats, sizes and pitches of three images, without
// their pixels.
class TaskThread final : public Thread {
 public:
  using Function = int64_t (*)(const PlanarImage& first, const PlanarImage& second, const PlanarImage& third,
                               int32_t argument, void* user, int64_t user_word);

  // The result until the function has returned one.
  static constexpr int64_t kNoResult = 1;

  TaskThread(Function function, const PlanarImage& first, const PlanarImage& second, const PlanarImage& third,
             int32_t argument, void* user, int64_t user_word);

  // A task whose thread cannot be started is done, with kNoResult.
  bool Start();

  bool IsDone() const { return done_.IsSet(); }

  // Only once IsDone.
  int64_t Result() const { return result_; }

 private:
  void Run() override;
  void OnExit() override { done_.Set(Wake::kAll); }

  Function function_;
  std::array<PlanarImage, 3> images_;
  int32_t argument_;
  void* user_;
  int64_t user_word_;
  int64_t result_ = kNoResult;
  SyncEvent done_{SyncEvent::Mode::kManualReset};
};

// Runs `work` where no exception may get further. False if it ran out of memory.
template <class Work>
bool RunCatchingBadAlloc(Work&& work) {
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zeltora
