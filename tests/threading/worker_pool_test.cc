/*
 * Posts small tasks to worker pools and checks the ids, the waits, the limits of the queue and the
 * error codes. Tasks that block on a latch hold the single worker in place, which makes the number
 * of queued tasks exact. The failure cases make memory or threads run out while a pool is being
 * created.
 */
#include "threading/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <latch>

#include "support/faults.h"

namespace zeltora {
namespace {

void Increment(void* counter) { ++*static_cast<int*>(counter); }

// A task that keeps its thread until it is let go.
struct Gate {
  static void Hold(void* gate) {
    // Tells the test that a worker has taken the task before blocking that worker.
    static_cast<Gate*>(gate)->entered.count_down();
    static_cast<Gate*>(gate)->open.wait();
  }

  std::latch entered{1};
  std::latch open{1};
};

TEST(WorkerPool, ThreadCountIsBoundedByTheProcessors) {
  const auto threads = [](int requested) {
    return WorkerPool_ThreadCount(WorkerPoolPtr(WorkerPool_Create(nullptr, requested)).get());
  };
  EXPECT_EQ(threads(1), 1);
  EXPECT_EQ(threads(-5), 1);
  EXPECT_EQ(threads(40), std::min(sysconf(_SC_NPROCESSORS_CONF), 16L));
  EXPECT_EQ(threads(0), std::min(sysconf(_SC_NPROCESSORS_ONLN), 16L));
}

TEST(WorkerPool, EveryWaiterFindsItsTaskInAnyOrder) {
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 3));
  const auto post_and_wait = [&] {
    for (int round = 0; round < 200; ++round) {
      std::array<int, 4> counters{};
      std::array<int32_t, 4> ids;
      for (int i = 0; i < 4; ++i) ids[i] = WorkerPool_Post(pool.get(), Increment, &counters[i]);
      // Waits in the reverse order of posting, while another thread posts to the same pool, so
      // results must be matched by id and not by order of completion.
      for (int i = 3; i >= 0; --i) {
        ASSERT_EQ(WorkerPool_Wait(pool.get(), ids[i]), 0);
        ASSERT_EQ(counters[i], 1);
      }
    }
  };
  auto other = std::async(std::launch::async, post_and_wait);
  post_and_wait();
}

TEST(WorkerPool, BothRingsHoldThirtyTwo) {
  WorkerPoolPtr pool(WorkerPool_Create(nullptr, 1));
  Gate first;
  Gate last;
  int count = 0;
  EXPECT_EQ(WorkerPool_Post(pool.get(), Gate::Hold, &first), 0);
  // With task 0 out of the queue, ids 1 to 32 fill its 32 places and the next post is refused.
  first.entered.wait();
  for (int id = 1; id < 32; ++id) EXPECT_EQ(WorkerPool_Post(pool.get(), Increment, &count), id);
  EXPECT_EQ(WorkerPool_Post(pool.get(), Gate::Hold, &last), 32);
  EXPECT_EQ(WorkerPool_Post(pool.get(), Increment, &count), kPoolFull);

  // Captures before the worker is let go. 33 tasks then finish with nobody waiting, one more than
  // 32 results, hence a single message.
  testing::internal::CaptureStdout();
  first.open.count_down();
  last.entered.wait();
  last.open.count_down();
  pool.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task lost\n");
  EXPECT_EQ(count, 31);
}

TEST(WorkerPool, FailedCreationLeavesNothingBehind) {
  int heap = 0;
  const test::HostMemWatch watch;
  HostMemFailNth(1);
  EXPECT_EQ(WorkerPool_Create(&heap, 2), nullptr);
  // Now memory is available but threads are not, so the blocks already allocated must be given
  // back.
  const test::NoNewThreads no_threads;
  EXPECT_EQ(WorkerPool_Create(&heap, 2), nullptr);
  EXPECT_EQ(watch.live_blocks(), 0);

  EXPECT_EQ(WorkerPool_Post(nullptr, Increment, nullptr), kNoPool);
  EXPECT_EQ(WorkerPool_Wait(nullptr, 0), kNoPool);
  EXPECT_EQ(WorkerPool_Destroy(nullptr), kNoPool);
}

}  // namespace
}  // namespace zeltora
