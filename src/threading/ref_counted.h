// Objects that are made with new and delete themselves with their last reference. A count starts at 0:
// the creator takes the first reference itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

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

// The count is kept under a recursive mutex, which a release holds while it tells others of the new count.
class RefCounter : public IRefCounted {
 public:
  int32_t AddRef() override {
    const std::lock_guard lock(count_mutex_);
    return ++count_;
  }

  int32_t Release() override {
    return ReleaseAndTell([](int32_t) {});
  }

  int32_t RefCount() const {
    const std::lock_guard lock(count_mutex_);
    return count_;
  }

 protected:
  // Calls tell(count) with the new count while the count's mutex is still held, unless it is 0; at 0 the
  // object deletes itself once the mutex has been let go.
  template <class Tell>
  int32_t ReleaseAndTell(Tell tell) {
    int32_t count;
    {
      const std::lock_guard lock(count_mutex_);
      count = --count_;
      if (count > 0) tell(count);
    }
    if (count == 0) delete this;
    return count;
  }

 private:
  int32_t count_ = 0;
  mutable std::recursive_mutex count_mutex_;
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
