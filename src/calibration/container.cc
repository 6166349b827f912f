#include "calibration/container.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace zeltora {
namespace {

constexpr size_t kMaxEntries = 200;
constexpr uint8_t kFillerMask = 0x5A;
constexpr std::array<uint8_t, 8> kEndMark = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint16_t, 8> kAcceptedTags = {kTagModuleB,  0xFFB2,       kTagModuleC, 0xFFC2,
                                                   kTagModuleC3, kTagValues55, kTagCounted, 0xFFE1};

class BigEndian16 {
 public:
  BigEndian16() = default;
  BigEndian16(size_t value) : high_(static_cast<uint8_t>(value >> 8)), low_(static_cast<uint8_t>(value)) {}
  operator size_t() const { return high_ * 256u + low_; }

 private:
  uint8_t high_;
  uint8_t low_;
};

struct DirectoryEntry {
  BigEndian16 tag;
  BigEndian16 offset;
  BigEndian16 length;
  BigEndian16 checksum;
};

struct Trailer {
  std::array<uint8_t, 5> zero;
  uint8_t byte_order;  // bit 0: big-endian payloads
  BigEndian16 count;
  std::array<uint8_t, 8> end_mark;
};

static_assert(sizeof(DirectoryEntry) == 8 && sizeof(Trailer) == 16 && offsetof(Trailer, count) == 6);

// A block with its stored transformation undone.
class LogicalBlock {
 public:
  LogicalBlock() = default;
  explicit LogicalBlock(ByteView stored) : size_(stored.size()) {
    const uint8_t inversion = size_ == kLargeContainerSize ? 0xFF : 0;
    std::transform(stored.rbegin(), stored.rend(), bytes_.begin(),
                   [inversion](uint8_t byte) { return byte ^ inversion; });
  }

  size_t size() const { return size_; }
  size_t TrailerAt() const { return size_ - sizeof(Trailer); }
  size_t EntryAt(size_t index) const { return TrailerAt() - (index + 1) * sizeof(DirectoryEntry); }

  Trailer trailer() const { return Get<Trailer>(TrailerAt()); }
  DirectoryEntry entry(size_t index) const { return Get<DirectoryEntry>(EntryAt(index)); }
  ByteView Bytes(size_t offset, size_t length) const { return ByteView(bytes_).subspan(offset, length); }

  template <class T>
  void Put(size_t offset, const T& record) {
    std::memcpy(&bytes_[offset], &record, sizeof(T));
  }
  void PutBytes(size_t offset, ByteView bytes) { std::ranges::copy(bytes, &bytes_[offset]); }

 private:
  template <class T>
  T Get(size_t offset) const {
    T record;
    std::memcpy(&record, &bytes_[offset], sizeof(T));
    return record;
  }

  std::array<uint8_t, kLargeContainerSize> bytes_{};
  size_t size_ = kContainerSize;
};

bool IsSound(const LogicalBlock& block, const DirectoryEntry& entry) {
  return std::ranges::find(kAcceptedTags, size_t{entry.tag}) != kAcceptedTags.end() && entry.length != 0 &&
         entry.offset + entry.length < block.size() &&
         CalibContainer_Checksum(block.Bytes(entry.offset, entry.length)) == entry.checksum;
}

bool IsSound(const LogicalBlock& block) {
  const Trailer trailer = block.trailer();
  if (trailer.end_mark != kEndMark || trailer.count > kMaxEntries) return false;
  for (size_t i = 0; i < trailer.count; ++i) {
    if (!IsSound(block, block.entry(i))) return false;
  }
  return true;
}

void CopyWhatFits(ByteView bytes, std::span<uint8_t> output) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), output.size()), output.begin());
}

StatusCode CheckEntriesToWrite(std::span<const EntryToWrite> entries) {
  if (entries.empty() || entries.size() > kMaxEntries) return kInvalidArgument;
  size_t used = sizeof(Trailer);
  for (const EntryToWrite& entry : entries) {
    if (!entry.payload.data() || entry.payload.empty()) return kInvalidArgument;
    used += sizeof(DirectoryEntry) + entry.payload.size();
  }
  return used > kContainerSize ? kContainerFull : kOk;
}

}  // namespace

struct CalibrationContainer {
  LogicalBlock block;
};

void Calib_Swap8(uint8_t* bytes, size_t groups) {
  for (size_t i = 0; i < groups; ++i) std::reverse(bytes + 8 * i, bytes + 8 * (i + 1));
}

uint16_t CalibContainer_Checksum(ByteView bytes) {
  return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

void CalibContainer_Close(CalibrationContainer* container) { delete container; }

StatusCode CalibContainer_ReadV2(ByteView stored, ContainerPtr& container) {
  container.reset();
  if (!stored.data() || (stored.size() != kContainerSize && stored.size() != kLargeContainerSize)) {
    return kInvalidArgument;
  }
  const LogicalBlock block(stored);
  if (!IsSound(block)) return kInvalidArgument;
  container.reset(new (std::nothrow) CalibrationContainer{block});
  return container ? kOk : kOutOfMemory;
}

StatusCode CalibContainer_ReadV1(ByteView stored, ContainerPtr& container) {
  return CalibContainer_ReadV2(stored.first(std::min(stored.size(), kContainerSize)), container);
}

bool CalibContainer_GetByteOrderFlag(const CalibrationContainer& container) {
  return container.block.trailer().byte_order & 1;
}

int CalibContainer_GetCount(const CalibrationContainer& container) {
  return static_cast<int>(container.block.trailer().count);
}

StatusCode CalibContainer_GetEntryInfo(const CalibrationContainer& container, int index, EntryInfo& info) {
  if (index < 0 || index >= CalibContainer_GetCount(container)) return kInvalidArgument;
  const DirectoryEntry entry = container.block.entry(index);
  info = {static_cast<uint16_t>(entry.tag), entry.length};
  return kOk;
}

StatusCode CalibContainer_CopyEntry(const CalibrationContainer& container, int index,
                                    std::span<uint8_t> output) {
  EntryInfo info;
  if (!output.data() || CalibContainer_GetEntryInfo(container, index, info) != kOk) return kInvalidArgument;
  CopyWhatFits(container.block.Bytes(container.block.entry(index).offset, info.length), output);
  return kOk;
}

StatusCode CalibContainer_ReadEntryV2(ByteView stored, int index, std::span<uint8_t> output,
                                      EntryInfo* info) {
  ContainerPtr container;
  if (const StatusCode status = CalibContainer_ReadV2(stored, container); status != kOk) return status;
  EntryInfo entry;
  if (CalibContainer_GetEntryInfo(*container, index, entry) != kOk) return kNoSuchEntry;
  if (output.size() < entry.length) return kEntryTooLong;

  CalibContainer_CopyEntry(*container, index, output);
  if (CalibContainer_GetByteOrderFlag(*container) != Calib_HostIsBigEndian()) {
    Calib_Swap8(output.data(), entry.length / 8);
  }
  if (info) *info = entry;
  return kOk;
}

StatusCode CalibContainer_ReadFirstRaw(std::span<const uint8_t, kContainerSize> stored,
                                       std::span<uint8_t> output) {
  const LogicalBlock block(stored);
  const size_t length = block.entry(0).length;
  if (length == 0) return kPreconditionFailed;
  CopyWhatFits(block.Bytes(0, std::min(length, block.size())), output);
  return kOk;
}

StatusCode CalibContainer_Write(std::span<const EntryToWrite> entries, uint8_t* output) {
  if (!output) return kInvalidArgument;
  if (const StatusCode status = CheckEntriesToWrite(entries); status != kOk) return status;

  LogicalBlock block;
  block.Put(block.TrailerAt(), Trailer{{}, Calib_HostIsBigEndian(), entries.size(), kEndMark});
  size_t offset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [tag, payload] = entries[i];
    block.Put(block.EntryAt(i),
              DirectoryEntry{tag, offset, payload.size(), CalibContainer_Checksum(payload)});
    block.PutBytes(offset, payload);
    offset += payload.size();
  }
  const ByteView pattern = entries[0].payload;
  for (size_t j = 0; offset + j < block.EntryAt(entries.size() - 1); ++j) {
    block.Put<uint8_t>(offset + j, pattern[j % pattern.size()] ^ kFillerMask);
  }
  std::ranges::reverse_copy(block.Bytes(0, kContainerSize), output);
  return kOk;
}

StatusCode CalibContainer_WriteOne(uint16_t tag, const void* payload, int32_t length, uint8_t* output) {
  if (!payload || length < 1) return kInvalidArgument;
  const EntryToWrite entry = {tag, {static_cast<const uint8_t*>(payload), static_cast<size_t>(length)}};
  return CalibContainer_Write({&entry, 1}, output);
}

}  // namespace zeltora
