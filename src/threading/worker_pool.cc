/*
 * Runs posted functions on a fixed set of pthreads. Post queues a task under the task mutex; a
 * worker takes it out, runs it unlocked and files its id under the done mutex, where Wait claims
 * it. Destroy sets the stopping flag, wakes and joins the workers, and only then frees the memory
 * they share.
 */
#include "threading/worker_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

#include "threading/exit_gate.h"
#include "threading/thread.h"

namespace zeltora {
namespace {

struct WorkerTask {
  WorkerFunction function;
  void* argument;
  int32_t id;
};

template <class T>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kPoolRingSize; }

  // The caller makes sure there is room: with 32 entries this would overwrite the oldest. With
  // head_ at 30 and 5 entries, the new one goes to slot 35 % 32 = 3.
  void Push(T entry) { entries_[(head_ + count_++) % kPoolRingSize] = entry; }

  T Pop() {
    const T entry = entries_[head_];
    head_ = (head_ + 1) % kPoolRingSize;
    --count_;
    return entry;
  }

  // Takes `wanted` out if it is there. The entries before it move to the back.
  bool Remove(T wanted) {
    // Popping before each push keeps even a full ring within its size. Looking for 7 in 5, 7, 9
    // moves 5 to the back, takes 7 out and leaves 9, 5.
    for (int left = count_; left > 0; --left) {
      const T entry = Pop();
      if (entry == wanted) return true;
      Push(entry);
    }
    return false;
  }

 private:
  std::array<T, kPoolRingSize> entries_{};
  int head_ = 0;
  int count_ = 0;
};

}  // namespace

// The two mutexes are never held together, and neither while a task runs.
struct WorkerPool {
  HostMemHandle heap = nullptr;
  std::array<pthread_t, kMaxPoolThreads> threads{};
  int thread_count = 0;

  std::mutex task_mutex;
  std::condition_variable work;
  Ring<WorkerTask> tasks;
  int32_t next_id = 0;
  bool stopping = false;

  std::mutex done_mutex;
  std::condition_variable done;
  Ring<int32_t> done_ids;
};

namespace {

int ChooseThreadCount(int32_t requested) {
  // With 8 processors configured, 64 becomes 8. A negative count, or the -1 of a failed sysconf,
  // becomes 1.
  const long wanted = requested == 0 ? sysconf(_SC_NPROCESSORS_ONLN)
                                     : std::min<long>(requested, sysconf(_SC_NPROCESSORS_CONF));
  return static_cast<int>(std::clamp<long>(wanted, 1, kMaxPoolThreads));
}

// False when the pool is stopping.
bool TakeTask(WorkerPool& pool, WorkerTask& task) {
  std::unique_lock lock(pool.task_mutex);
  pool.work.wait(lock, [&] { return pool.stopping || !pool.tasks.empty(); });
  if (pool.stopping) return false;
  task = pool.tasks.Pop();
  return true;
}

void RecordFinished(WorkerPool& pool, int32_t id) {
  {
    const std::lock_guard lock(pool.done_mutex);
    if (pool.done_ids.full()) {
      std::puts("Task lost");
    } else {
      pool.done_ids.Push(id);
    }
  }
  // Each waiter looks for its own id, so all of them must wake and check.
  pool.done.notify_all();
}

void* WorkerPool_ThreadMain(void* argument) {
  WorkerPool& pool = *static_cast<WorkerPool*>(argument);
  const LibraryThreadWatch watch;
  for (WorkerTask task{}; TakeTask(pool, task);) {
    RunCatchingBadAlloc([&] { task.function(task.argument); });
    RecordFinished(pool, task.id);
  }
  return nullptr;
}

}  // namespace

WorkerPool* WorkerPool_Create(HostMemHandle heap, int32_t thread_count) {
  void* block = heap ? HostMemAlloc(heap, sizeof(WorkerPool)) : std::malloc(sizeof(WorkerPool));
  if (!block) return nullptr;
  WorkerPoolPtr pool(new (block) WorkerPool);
  pool->heap = heap;
  for (const int wanted = ChooseThreadCount(thread_count); pool->thread_count < wanted;
       ++pool->thread_count) {
    pthread_t& thread = pool->threads[pool->thread_count];
    // thread_count covers only the threads already started, so the deleter that runs on this
    // return joins just those.
    if (pthread_create(&thread, nullptr, WorkerPool_ThreadMain, pool.get()) != 0) return nullptr;
  }
  return pool.release();
}

int32_t WorkerPool_Post(WorkerPool* pool, WorkerFunction function, void* argument) {
  if (!pool) return kNoPool;
  std::unique_lock lock(pool->task_mutex);
  if (pool->tasks.full()) return kPoolFull;
  // Starting over at 0 before the increment could overflow keeps ids non-negative and apart from
  // the error codes.
  if (pool->next_id == std::numeric_limits<int32_t>::max()) pool->next_id = 0;
  const int32_t id = pool->next_id++;
  pool->tasks.Push({function, argument, id});
  lock.unlock();
  pool->work.notify_all();
  return id;
}

int32_t WorkerPool_Wait(WorkerPool* pool, int32_t id) {
  if (!pool) return kNoPool;
  std::unique_lock lock(pool->done_mutex);
  // The predicate has an effect: the check that finds the id also takes it out of the ring.
  pool->done.wait(lock, [&] { return pool->done_ids.Remove(id); });
  return 0;
}

int32_t WorkerPool_Destroy(WorkerPool* pool) {
  if (!pool) return kNoPool;
  {
    const std::lock_guard lock(pool->task_mutex);
    if (pool->stopping) return kPoolStopping;
    pool->stopping = true;
  }
  pool->work.notify_all();
  for (int i = 0; i < pool->thread_count; ++i) pthread_join(pool->threads[i], nullptr);

  // Copied first, because the pool's members are gone after the destructor, and the block must go
  // back to where it came from.
  HostMemHandle heap = pool->heap;
  pool->~WorkerPool();
  heap ? HostMemFree(heap, pool) : std::free(pool);
  return 0;
}

int32_t WorkerPool_ThreadCount(const WorkerPool* pool) { return pool ? pool->thread_count : 0; }

}  // namespace zeltora
