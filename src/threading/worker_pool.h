// A fixed set of threads that take tasks in posting order. The poster waits for a task by its id.
#pragma once

#include <cstdint>
#include <memory>

#include "hostkit/hostkit.h"

namespace zeltora {

struct WorkerPool;
using WorkerFunction = void (*)(void* argument);

inline constexpr int kMaxPoolThreads = 16;

// How many tasks can be pending, and how many finished ones can be waiting to be claimed.
inline constexpr int kPoolRingSize = 32;

inline constexpr int32_t kNoPool = -1;
inline constexpr int32_t kPoolStopping = -3;
inline constexpr int32_t kPoolFull = -4;

// A count of 0 asks for one thread per online processor; any other is limited to the processors there
// are. The pool lives on `heap`, or on the standard heap if that is null. Null on failure.
WorkerPool* WorkerPool_Create(HostMemHandle heap, int32_t thread_count);

// Returns the task's id, which is never negative, or kNoPool or kPoolFull.
int32_t WorkerPool_Post(WorkerPool* pool, WorkerFunction function, void* argument);

// Returns 0 once the task has finished, or kNoPool. Wait for every posted id, once: when kPoolRingSize
// finished ids are unclaimed the next is lost, and waiting for an id that will not come never ends.
int32_t WorkerPool_Wait(WorkerPool* pool, int32_t id);

// Running tasks complete, pending ones are discarded. Returns 0, kNoPool or kPoolStopping.
int32_t WorkerPool_Destroy(WorkerPool* pool);

int32_t WorkerPool_ThreadCount(const WorkerPool* pool);

struct DestroyWorkerPool {
  void operator()(WorkerPool* pool) const { WorkerPool_Destroy(pool); }
};
using WorkerPoolPtr = std::unique_ptr<WorkerPool, DestroyWorkerPool>;

}  // namespace zeltora
