/*
 * Lends out items by id: a stack of free ids says what can be handed out, and the item list turns
 * an id back into its item. AddItems fills both, Acquire pops an id, and an item's Release leads
 * through Return, which lists the id again once a single reference remains. Stop and Clear end the
 * lending.
 */
#include "threading/item_pool.h"

#include <algorithm>

namespace zeltora {

int32_t PooledItem::Release() {
  return ReleaseAndTell([this](int32_t) {
    if (owner_) owner_->Return(this, Wake::kAll);
  });
}

bool ItemPool::AddItems(int32_t count, PooledItem* const* items) {
  if (count <= 0 || !items) return false;
  // With room for every id, Return never allocates.
  items_.reserve(items_.size() + count);
  free_ids_.reserve(next_id_ + count);
  for (int32_t i = 0; i < count; ++i) {
    PooledItem* item = items[i];
    if (!item) return false;
    item->AddRef();
    item->id_ = next_id_++;
    item->SetTag(item->id_, nullptr);
    items_.push_back(item);
    free_ids_.push_back(item->id_);
  }
  return true;
}

bool ItemPool::AddItemVector(const std::vector<PooledItem*>& items) {
  return AddItems(static_cast<int32_t>(items.size()), items.data());
}

PooledItem* ItemPool::Acquire(bool wait) {
  std::unique_lock lock(free_mutex_);
  if (wait) free_changed_.wait(lock, [this] { return IsStopped() || !free_ids_.empty(); });
  if (IsStopped() || free_ids_.empty()) return nullptr;
  const int32_t id = free_ids_.back();
  free_ids_.pop_back();
  lock.unlock();
  return Find(id);
}

void ItemPool::Return(PooledItem* item, Wake wake) {
  if (!item || IsStopped() || item->RefCount() != 1 || item->id() < 0) return;
  const std::lock_guard lock(free_mutex_);
  // An item that is already free can come back again, for example when it is retained and released
  // while listed. A second entry would lend it twice and outgrow the reserved room.
  if (std::ranges::find(free_ids_, item->id()) == free_ids_.end()) free_ids_.push_back(item->id());
  Notify(free_changed_, wake);
}

int32_t ItemPool::Count() const {
  const std::lock_guard lock(items_mutex_);
  return static_cast<int32_t>(items_.size());
}

void ItemPool::Stop(Wake wake) {
  {
    const std::lock_guard lock(items_mutex_);
    for (PooledItem* item : items_) item->Abort();
  }
  stopped_.Set(1);
  // Locked after the flag is set, so a waiter has either seen the flag or is already waiting when
  // the notification goes out.
  const std::lock_guard lock(free_mutex_);
  Notify(free_changed_, wake);
}

void ItemPool::Clear() {
  Stop(Wake::kOne);
  const std::lock_guard lock(items_mutex_);
  for (PooledItem* item : items_) item->Release();
  items_.clear();
}

PooledItem* ItemPool::Find(int32_t id) const {
  const std::lock_guard lock(items_mutex_);
  const auto found = std::ranges::find(items_, id, &PooledItem::id);
  return found == items_.end() ? nullptr : *found;
}

}  // namespace zeltora
