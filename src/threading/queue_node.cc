/*
 * Passes items from any thread to one worker loop. Push queues an item and sets an event, and Run
 * pops and processes until it is stopped. Finish ends an item's stay either way, and PushAndWait
 * sleeps until it signals.
 */
#include "threading/queue_node.h"

namespace zeltora {
namespace {

void Finish(PoolItem* item) {
  item->SetDone(true);
  item->Release();
}

}  // namespace

bool QueueNode::Push(PoolItem* item) {
  if (!item) return false;
  // Owns the new reference until push_back has succeeded, so a failed allocation does not leak it.
  RefPtr<PoolItem> reference = Retain(item);
  item->SetDone(false);
  {
    const std::lock_guard lock(queue_mutex_);
    queue_.push_back(item);
    static_cast<void>(reference.release());
  }
  work_.Set(Wake::kAll);
  return true;
}

bool QueueNode::PushAndWait(PoolItem* item) {
  if (!Push(item)) return false;
  item->WaitDone();
  return true;
}

PoolItem* QueueNode::Pop(bool from_front) {
  const std::lock_guard lock(queue_mutex_);
  if (queue_.empty()) return nullptr;
  const auto position = from_front ? queue_.begin() : queue_.end() - 1;
  PoolItem* item = *position;
  queue_.erase(position);
  return item;
}

void QueueNode::ClearQueue() {
  const std::lock_guard lock(queue_mutex_);
  while (PoolItem* item = Pop(true)) Finish(item);
}

int32_t QueueNode::QueueSize() const {
  const std::lock_guard lock(queue_mutex_);
  return static_cast<int32_t>(queue_.size());
}

void QueueNode::Stop() {
  stopped_.Set(1);
  work_.Set(Wake::kAll);
}

void QueueNode::Run() {
  while (!IsStopped()) {
    PoolItem* item = Pop(fifo_);
    if (!item) {
      // An item pushed since the empty Pop has left the event set, so this returns at once.
      work_.Wait();
      continue;
    }
    if (!IsStopped()) RunCatchingBadAlloc([&] { Process(item); });
    Finish(item);
  }
}

}  // namespace zeltora
