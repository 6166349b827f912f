// A worker thread with a queue of items.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "threading/item_pool.h"
#include "threading/ref_counted.h"
#include "threading/sync.h"
#include "threading/thread.h"

namespace zeltora {

class IItemHandler {
 public:
  virtual int32_t Handle(PoolItem* item) = 0;

 protected:
  ~IItemHandler() = default;
};

// The queue holds a reference to each item until it has been processed or dropped; either way the item is
// marked done first. Any thread may call these functions. Items are processed with no lock held.
class QueueNode : public Thread, public RefCounter {
 public:
  static constexpr int32_t kNoHandler = -1;

  explicit QueueNode(IItemHandler* handler = nullptr) : handler_(handler) {}
  ~QueueNode() override { ClearQueue(); }

  // Oldest item first, which is the default, or newest first.
  void SetFifo(bool fifo) { fifo_ = fifo; }

  // Both give false for a null item.
  bool Push(PoolItem* item);
  bool PushAndWait(PoolItem* item);

  // The queue's reference passes to the caller. Null when the queue is empty.
  PoolItem* Pop(bool from_front);

  // Drops the items that have not been started.
  void ClearQueue();

  int32_t QueueSize() const;
  bool IsQueueEmpty() const { return QueueSize() == 0; }

  // Ends the thread after the item in hand.
  void Stop();
  bool IsStopped() const { return stopped_.Get() != 0; }

 protected:
  virtual int32_t Process(PoolItem* item) { return handler_ ? handler_->Handle(item) : kNoHandler; }

 private:
  void Run() override;

  std::atomic<bool> fifo_ = true;
  mutable std::recursive_mutex queue_mutex_;
  std::vector<PoolItem*> queue_;  // a few items at most; unlike a deque it stops allocating
  SyncEvent work_{SyncEvent::Mode::kAutoReset};
  GuardedValue stopped_;
  IItemHandler* const handler_;
};

}  // namespace zeltora
