// The loader's map of which record owns which bytes of a stored image. Nothing is read before it has been
// claimed here, and no two records overlap, so whatever a run writes into one cannot change another.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

class ImageAudit {
 public:
  // A record may be claimed again as the same kind and size, unless it is kExclusive.
  enum class Kind : uint8_t { kExclusive, kNode, kOpEnv, kActivation, kConstant, kTable, kPlanBlock };

  // Records may lie in [begin, end).
  ImageAudit(NetImage net, uint32_t begin, uint32_t end);

  // False when there was no memory for the map.
  explicit operator bool() const { return static_cast<bool>(owners_); }

  // Only to be read.
  NetImage net() const { return net_; }

  [[nodiscard]] bool ClaimBytes(uint32_t offset, uint64_t bytes, Kind kind);

  // Claiming none succeeds.
  template <class T>
  [[nodiscard]] bool Claim(Ref<T> first, uint32_t count = 1, Kind kind = Kind::kTable) {
    return ClaimBytes(first.offset, uint64_t{count} * sizeof(T), kind);
  }

  // These claim the container's array.
  [[nodiscard]] bool Claim(const OffsetList& list);
  [[nodiscard]] bool Claim(const U32Array& array);
  [[nodiscard]] bool Claim(const OffsetHeap& heap);

  // Whether a record of this kind was claimed at `offset`.
  bool Holds(uint32_t offset, Kind kind) const;

 private:
  NetImage net_;
  uint32_t begin_;
  uint32_t end_;
  HeapBuffer<uint8_t> owners_;
};

}  // namespace zeltora::nn
