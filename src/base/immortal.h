// An object that lives until the process is gone and is never destroyed.
//
// A caller may return from main while an instance's threads still run. The exit handlers then destroy every
// static that has a destructor, and a thread that reads one afterwards reads freed memory. So whatever the
// engines' threads can reach is made once, behind the guard of a function-local static, and never torn
// down: `static Immortal<Table> table(...);`.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace zeltora {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace zeltora
