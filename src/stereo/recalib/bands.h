// Spreads a few independent pieces of work over a pool, if there is one.
#pragma once

#include <array>

#include "threading/worker_pool.h"

namespace zeltora {

// Calls work(0) .. work(kCount - 1) and returns when all are done. What no pool takes runs on this thread.
template <int kCount, class Work>
void RunTasks(WorkerPool* pool, const Work& work) {
  struct Task {
    const Work* work;
    int index;
    int32_t id;

    static void Run(void* task) { (*static_cast<Task*>(task)->work)(static_cast<Task*>(task)->index); }
  };
  std::array<Task, kCount> tasks;
  for (int i = 0; i < kCount; ++i) {
    tasks[i] = {&work, i, kNoPool};
    tasks[i].id = WorkerPool_Post(pool, Task::Run, &tasks[i]);
    if (tasks[i].id < 0) work(i);
  }
  for (const Task& task : tasks) {
    if (task.id >= 0) WorkerPool_Wait(pool, task.id);
  }
}

inline constexpr int kBands = 4;

// Items [first, end) of a larger job.
struct Band {
  int index;
  int first;
  int end;
};

// Covers `count` items with kBands bands on a pool, the last taking the remainder; without one, with a
// single.
template <class Work>
void ForEachBand(WorkerPool* pool, int count, const Work& work) {
  if (!pool) return work(Band{0, 0, count});
  const int share = count / kBands;
  RunTasks<kBands>(pool, [&](int i) { work(Band{i, i * share, i == kBands - 1 ? count : (i + 1) * share}); });
}

}  // namespace zeltora
