// Items of work, and a fixed pool that hands them out and takes them back.
//
// The pool holds one reference to each item and lends it out with Acquire. Whoever the item is passed to
// takes a reference of its own; when that is released and only the pool's is left, the item is free again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "threading/ref_counted.h"
#include "threading/sync.h"

namespace zeltora {

class PoolItem : public RefCounter {
 public:
  // Keeps a reference to `payload`, which may be null.
  void SetTag(int32_t tag, IRefCounted* payload) {
    tag_ = tag;
    payload_ = Retain(payload);
  }
  int32_t GetTag() const { return tag_; }
  IRefCounted* GetPayload() const { return payload_.get(); }

  void SetUser(int64_t user) { user_ = user; }
  int64_t GetUser() const { return user_; }

  void SetDone(bool done) { done ? done_.Set(Wake::kOne) : done_.Reset(); }
  void WaitDone() { done_.Wait(); }

  void Abort() { aborted_.Set(1); }
  bool IsAborted() const { return aborted_.Get() != 0; }

 private:
  int32_t tag_ = -1;
  RefPtr<IRefCounted> payload_;
  int64_t user_ = 0;
  GuardedValue aborted_;
  SyncEvent done_{SyncEvent::Mode::kManualReset};
};

class PooledItem;

class IItemOwner {
 public:
  virtual void Return(PooledItem* item, Wake wake) = 0;

 protected:
  ~IItemOwner() = default;
};

// Offers itself back to its owner at every release but the last. The owner must not be cleared while
// another thread releases one of its items.
class PooledItem : public PoolItem {
 public:
  explicit PooledItem(IItemOwner* owner) : owner_(owner) {}

  int32_t Release() override;
  int32_t id() const { return id_; }

 private:
  friend class ItemPool;

  int32_t id_ = -1;
  IItemOwner* const owner_;
};

class ItemPool final : public RefCounter, public IItemOwner {
 public:
  // Takes the items up to the first null one; true if that was all of them, and at least one. Not
  // while the pool is in use.
  bool AddItems(int32_t count, PooledItem* const* items);
  bool AddItemVector(const std::vector<PooledItem*>& items);

  // The item freed last, without a new reference. Null if the pool is stopped, or none is free and
  // `wait` is false.
  PooledItem* Acquire(bool wait);

  // Lists the item as free if only the pool refers to it.
  void Return(PooledItem* item, Wake wake) override;

  int32_t Count() const;

  // Aborts every item and wakes waiters. A stopped pool hands out and takes back nothing, for good.
  void Stop(Wake wake);

  // Stops the pool and releases its items. Destruction does not release them.
  void Clear();

 private:
  PooledItem* Find(int32_t id) const;

  bool IsStopped() const { return stopped_.Get() != 0; }

  // Locks nest in this order: the item list's, an item's count, the free list's, the stopped flag's.
  // Acquire lets the free list go before it looks for the item.
  mutable std::recursive_mutex items_mutex_;
  std::vector<PooledItem*> items_;
  int32_t next_id_ = 0;

  std::mutex free_mutex_;
  std::condition_variable free_changed_;
  std::vector<int32_t> free_ids_;
  GuardedValue stopped_;
};

}  // namespace zeltora
