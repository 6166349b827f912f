/*
 * Starts a pthread on an object's Run and lets its owner join it. Thread_Entry calls Run, keeps
 * memory exhaustion from leaving the thread, and then calls OnExit. TaskThread stores its
 * function's result in Run and marks itself done in OnExit.
 */
#include "threading/thread.h"

#include <algorithm>

#include "threading/exit_gate.h"

namespace zeltora {

bool Thread::Start() {
  pthread_t handle;
  if (pthread_create(&handle, nullptr, Thread_Entry, this) != 0) return false;
  // pthread_t has no portable null value, so the optional is filled only on success, and Join
  // tests that.
  handle_ = handle;
  return true;
}

void Thread::Join() {
  if (handle_) pthread_join(*handle_, nullptr);
  handle_.reset();
}

void* Thread::Thread_Entry(void* thread) {
  auto* self = static_cast<Thread*>(thread);
  const LibraryThreadWatch watch;
  RunCatchingBadAlloc([self] { self->Run(); });
  self->OnExit();
  return nullptr;
}

TaskThread::TaskThread(Function function, const PlanarImage& first, const PlanarImage& second,
                       const PlanarImage& third, int32_t argument, void* user, int64_t user_word)
    : function_(function),
      images_{first, second, third},
      argument_(argument),
      user_(user),
      user_word_(user_word) {
  for (PlanarImage& image : images_) std::ranges::fill(image.plane, nullptr);
}

bool TaskThread::Start() {
  const bool started = Thread::Start();
  if (!started) OnExit();
  return started;
}

void TaskThread::Run() {
  if (function_) result_ = function_(images_[0], images_[1], images_[2], argument_, user_, user_word_);
}

}  // namespace zeltora
