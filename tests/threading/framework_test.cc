/*
 * Runs pooled items, the queue node that processes them, and a one-shot task thread through their
 * normal and failing paths. An item goes from the pool through a node's queue to a handler and
 * back to the pool, so several tests end by acquiring it again. Where a second thread takes part,
 * the outcome is the same whichever side comes first, or the test waits for the state it needs.
 */
#include <gmock/gmock.h>

#include <future>
#include <vector>

#include "support/faults.h"
#include "threading/item_pool.h"
#include "threading/queue_node.h"
#include "threading/thread.h"

namespace zeltora {
namespace {

using testing::ElementsAre;

class PoolOfTwo : public testing::Test {
 protected:
  PoolOfTwo() { pool_->AddItemVector({new PooledItem(pool_.get()), new PooledItem(pool_.get())}); }
  ~PoolOfTwo() override { pool_->Clear(); }

  RefPtr<ItemPool> pool_ = Retain(new ItemPool);
};

TEST_F(PoolOfTwo, AnItemIsFreeOnceOnlyThePoolRefersToIt) {
  PooledItem* first = pool_->Acquire(false);
  PooledItem* second = pool_->Acquire(false);
  EXPECT_EQ(first->id(), 1);
  EXPECT_EQ(second->GetTag(), 0);

  // The second item stays out, so the null below shows that returning an item somebody still
  // refers to does not free it. It takes another Return after the reference is dropped.
  first->AddRef();
  pool_->Return(first, Wake::kOne);
  EXPECT_EQ(pool_->Acquire(false), nullptr);
  first->Release();
  pool_->Return(first, Wake::kOne);
  EXPECT_EQ(pool_->Acquire(false), first);
  EXPECT_EQ(pool_->Acquire(false), nullptr);
}

TEST_F(PoolOfTwo, AcquireWaitsForAReturnOrAStop) {
  PooledItem* item = pool_->Acquire(true);
  // Takes the other item, so the waiter can only get the one returned below.
  pool_->Acquire(true);
  const auto acquire = [this] { return pool_->Acquire(true); };

  auto waiter = std::async(std::launch::async, acquire);
  pool_->Return(item, Wake::kAll);
  EXPECT_EQ(waiter.get(), item);

  waiter = std::async(std::launch::async, acquire);
  // A stop ends the wait with null, and an item returned afterwards is not handed out again.
  pool_->Stop(Wake::kAll);
  EXPECT_EQ(waiter.get(), nullptr);
  EXPECT_TRUE(item->IsAborted());
  pool_->Return(item, Wake::kAll);
  EXPECT_EQ(pool_->Acquire(false), nullptr);
}

TEST(PoolItem, HoldsItsPayloadUntilReplacedOrDeleted) {
  const RefPtr<RefCounter> payload = Retain(new RefCounter);
  RefPtr<PoolItem> item = Retain(new PoolItem);
  item->SetTag(7, payload.get());
  // The count stays at 2, one for the test and one for the item, because the second SetTag lets go
  // of the reference that the first one took.
  item->SetTag(8, payload.get());
  EXPECT_EQ(payload->RefCount(), 2);
  item.reset();
  EXPECT_EQ(payload->RefCount(), 1);
}

struct TagRecorder final : IItemHandler {
  int32_t Handle(PoolItem* item) override {
    tags.push_back(item->GetTag());
    return 0;
  }
  std::vector<int32_t> tags;
};

TEST_F(PoolOfTwo, ANodeProcessesInEitherOrderAndReturnsItemsToThePool) {
  for (const bool fifo : {true, false}) {
    TagRecorder recorder;
    const RefPtr<QueueNode> node = Retain(new QueueNode(&recorder));
    node->SetFifo(fifo);
    PooledItem* items[] = {pool_->Acquire(false), pool_->Acquire(false)};
    // Both items are queued before the node starts, so the order depends on the queue alone and
    // not on a race with its thread.
    for (PooledItem* item : items) ASSERT_TRUE(node->Push(item));
    ASSERT_TRUE(node->Start());
    for (PooledItem* item : items) item->WaitDone();
    node->Stop();
    // Once the node's thread has ended, its tags can be read without a lock and both items can be
    // acquired for the next round.
    node->Join();
    // For fifo this expects items[0], items[1]; otherwise items[1], items[0].
    EXPECT_THAT(recorder.tags, ElementsAre(items[!fifo]->id(), items[fifo]->id()));
  }
}

TEST_F(PoolOfTwo, DroppingAQueuedItemEndsTheWaitForIt) {
  const RefPtr<QueueNode> node = Retain(new QueueNode);
  PooledItem* item = pool_->Acquire(false);
  // The node is never started, so the item stays queued until it is cleared. Clearing before it is
  // queued would leave the waiter blocked.
  auto waiter = std::async(std::launch::async, [&] { return node->PushAndWait(item); });
  while (node->IsQueueEmpty()) std::this_thread::yield();
  node->ClearQueue();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(pool_->Acquire(false), item);
  EXPECT_FALSE(node->PushAndWait(nullptr));
}

int64_t SumWidths(const PlanarImage& a, const PlanarImage& b, const PlanarImage& c, int32_t argument, void*,
                  int64_t word) {
  if (argument < 0) throw std::bad_alloc();
  // Gives -1 if the image arrives with its pixel pointer. The expected 323 is 3 * 100 + 20 + 3, so
  // the task sees the sizes without the planes.
  return a.plane[0] ? -1 : a.width + b.width + c.width + argument + word;
}

TEST(TaskThread, IsDoneWhetherItRanRanOutOfMemoryOrCouldNotStart) {
  uint8_t pixel = 0;
  const PlanarImage image = {.width = 100, .plane = {&pixel}};
  for (const auto& [argument, expected] :
       {std::pair<int32_t, int64_t>{20, 323}, {-1, TaskThread::kNoResult}}) {
    TaskThread task(SumWidths, image, image, image, argument, nullptr, 3);
    EXPECT_FALSE(task.IsDone());
    ASSERT_TRUE(task.Start());
    task.Join();
    EXPECT_TRUE(task.IsDone());
    EXPECT_EQ(task.Result(), expected);
  }

  const test::NoNewThreads no_threads;
  TaskThread task(SumWidths, image, image, image, 0, nullptr, 0);
  EXPECT_FALSE(task.Start());
  task.Join();
  EXPECT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), TaskThread::kNoResult);
}

}  // namespace
}  // namespace zeltora
