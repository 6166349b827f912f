// The small building blocks under the threads and pools.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zeltora {

enum class Wake { kOne, kAll };

inline void Notify(std::condition_variable& condition, Wake wake) {
  wake == Wake::kAll ? condition.notify_all() : condition.notify_one();
}

// A value that any thread may read and write. Its mutex is recursive, as are all of the framework's but the
// ones that a condition variable waits on.
class GuardedValue {
 public:
  int32_t Get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  void Set(int32_t value) {
    const std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  int32_t value_ = 0;
  mutable std::recursive_mutex mutex_;
};

// A flag to wait for. With automatic reset the waiter that it lets through clears it.
class SyncEvent {
 public:
  enum class Mode { kAutoReset, kManualReset };

  explicit SyncEvent(Mode mode) : mode_(mode) {}

  // Notifies under the lock, so a waiter may destroy the event as soon as it is through.
  void Set(Wake wake) {
    const std::lock_guard lock(mutex_);
    signalled_ = true;
    Notify(changed_, wake);
  }

  void Reset() {
    const std::lock_guard lock(mutex_);
    signalled_ = false;
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    if (mode_ == Mode::kAutoReset) signalled_ = false;
  }

  bool IsSet() const {
    const std::lock_guard lock(mutex_);
    return signalled_;
  }

 private:
  bool signalled_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const Mode mode_;
};

}  // namespace zeltora
