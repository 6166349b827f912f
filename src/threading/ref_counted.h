// Objects that are made with new and delete themselves with their last reference. A count starts at 0:
// the creator takes the first reference itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zeltora {

class IRefCounted {
 public:
  IRefCounted() = default;
  IRefCounted(const IRefCounted&) = delete;
  IRefCounted& operator=(const IRefCounted&) = delete;
  virtual ~IRefCounted() = default;

  // Both return the new count.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};

class RefCounter : public IRefCounted {
 public:
  int32_t AddRef() override { return ++count_; }

  int32_t Release() override {
    const int32_t count = --count_;
    if (count == 0) delete this;
    return count;
  }

  int32_t RefCount() const { return count_; }

 private:
  std::atomic<int32_t> count_ = 0;
};

struct ReleaseRef {
  void operator()(IRefCounted* object) const { object->Release(); }
};

// Holds one reference.
template <class T>
using RefPtr = std::unique_ptr<T, ReleaseRef>;

// Takes a new reference to `object`, which may be null.
template <class T>
RefPtr<T> Retain(T* object) {
  if (object) object->AddRef();
  return RefPtr<T>(object);
}

}  // namespace zeltora
