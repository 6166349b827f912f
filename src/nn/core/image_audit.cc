#include "nn/core/image_audit.h"

#include <algorithm>

namespace zeltora::nn {
namespace {

// The map has a byte for each of the image: a record's first holds its kind, the others kInterior.
constexpr uint8_t kUnclaimed = 0;
constexpr uint8_t kInterior = 0xFF;

constexpr uint8_t StartMark(ImageAudit::Kind kind) { return static_cast<uint8_t>(kind) + 1; }

}  // namespace

ImageAudit::ImageAudit(NetImage net, uint32_t begin, uint32_t end) : net_(net), begin_(begin), end_(end) {
  // One byte more ends the last record. Failure shows in operator bool.
  static_cast<void>(owners_.AllocateZeroed(size_t{end} + 1));
}

bool ImageAudit::ClaimBytes(uint32_t offset, uint64_t bytes, Kind kind) {
  if (bytes == 0) return true;
  if (offset < begin_ || offset > end_ || bytes > end_ - offset) return false;
  uint8_t* const first = &owners_[offset];
  uint8_t* const last = first + bytes;
  if (kind != Kind::kExclusive && *first == StartMark(kind)) {
    return std::find_if(first + 1, last + 1, [](uint8_t mark) { return mark != kInterior; }) == last;
  }
  if (std::any_of(first, last, [](uint8_t mark) { return mark != kUnclaimed; })) return false;
  std::fill(first, last, kInterior);
  *first = StartMark(kind);
  return true;
}

bool ImageAudit::Claim(const OffsetList& list) {
  return list.count == 1 || Claim(Ref<Field<uint32_t>>{list.first}, list.count);
}

bool ImageAudit::Claim(const U32Array& array) {
  return array.count <= array.capacity && Claim(array.values, array.capacity, Kind::kExclusive);
}

bool ImageAudit::Claim(const OffsetHeap& heap) {
  return heap.count <= heap.capacity && Claim(heap.ranges, heap.capacity, Kind::kExclusive);
}

bool ImageAudit::Holds(uint32_t offset, Kind kind) const {
  return offset < end_ && owners_[offset] == StartMark(kind);
}

}  // namespace zeltora::nn
