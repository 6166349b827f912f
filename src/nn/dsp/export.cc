// Converts the pairs that the DSP gathers while it runs into a GPU network's external data. Both blocks
// describe themselves with byte offsets from their own start. Every entry holds two records: A, values that
// are dequantised, and B, values that become reciprocals, written as float32 or float16 as the target's
// records ask.
//
// The source is the buffer that was registered with the DSP, and the DSP fills it, so every offset in it is
// checked against the registered length; every offset in the target against the size in its header.
#include <cstring>

#include "base/float16.h"
#include "base/numeric.h"
#include "nn/dsp/dsp_net.h"
#include "nn/dsp/remote.h"

namespace zeltora::nn::dsp {
namespace {

constexpr uint64_t kRegionAlignment = 128;

// Within a group of 32 B values, the first 16 belong to the even elements and the next 16 to the odd ones.
constexpr int kGroup = 32;

constexpr int64_t SourceIndexOfB(int64_t element) {
  const int64_t within = element % kGroup;
  return element - within + within / 2 + (within % 2) * (kGroup / 2);
}

// The words that are read, by their index.
namespace word {
constexpr uint32_t kBlockSize = 10;
constexpr uint32_t kBlockDevice = 11;
constexpr uint32_t kEntryCount = 16;
constexpr uint32_t kEntryOffsets = 17;
constexpr uint32_t kElementCount = 0;
constexpr uint32_t kRecordA = 2;
constexpr uint32_t kRecordB = 3;
constexpr uint32_t kData = 2;
constexpr uint32_t kSourceType = 12;
constexpr uint32_t kScale = 16;
constexpr uint32_t kZeroPoint = 17;
constexpr uint32_t kTargetType = 4;
}  // namespace word

// A block of bytes whose reads and writes stay inside it.
class Block {
 public:
  Block(std::byte* start, uint64_t size) : start_(start), size_(size) {}

  uint64_t size() const { return size_; }

  bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  // Word `index` of the record at `record`; false when it lies outside.
  template <class T = uint32_t>
  bool Read(uint64_t record, uint32_t index, T& value) const {
    const uint64_t offset = record + 4 * uint64_t{index};
    if (!Holds(offset, sizeof(T))) return false;
    std::memcpy(&value, start_ + offset, sizeof(T));
    return true;
  }

  std::byte* at(uint64_t offset) const { return start_ + offset; }

 private:
  std::byte* start_;
  uint64_t size_;
};

struct SourceEntry {
  uint32_t count = 0;
  uint64_t a_data = 0, b_data = 0;  // offsets in the block
  DataTypeCode a_type{};
  float a_scale = 0, b_scale = 0;
  int32_t a_zero_point = 0;
};

struct TargetEntry {
  uint32_t count = 0;
  uint64_t a_data = 0, b_data = 0;
  DataTypeCode a_type{}, b_type{};
};

// Source regions begin at the first aligned address at or after the offset; target regions at the offset
// rounded up.
uint64_t SourceRegion(const Block& block, uint32_t offset) {
  const auto address = std::bit_cast<uintptr_t>(block.at(0)) + uint64_t{offset};
  return RoundUp<uint64_t>(address, kRegionAlignment) - std::bit_cast<uintptr_t>(block.at(0));
}

uint64_t TargetRegion(uint32_t offset) { return RoundUp<uint64_t>(offset, kRegionAlignment); }

bool EntryOffset(const Block& block, uint32_t entries, uint32_t index, uint32_t& entry) {
  return block.Read(entries, index, entry);
}

bool ReadSource(const Block& block, uint32_t entries, uint32_t index, SourceEntry& e) {
  uint32_t entry = 0, a = 0, b = 0, a_data = 0, b_data = 0;
  if (!EntryOffset(block, entries, index, entry) || !block.Read(entry, word::kElementCount, e.count) ||
      !block.Read(entry, word::kRecordA, a) || !block.Read(entry, word::kRecordB, b) ||
      !block.Read(a, word::kData, a_data) || !block.Read(a, word::kSourceType, e.a_type) ||
      !block.Read(a, word::kScale, e.a_scale) || !block.Read(a, word::kZeroPoint, e.a_zero_point) ||
      !block.Read(b, word::kData, b_data) || !block.Read(b, word::kScale, e.b_scale)) {
    return false;
  }
  e.a_data = SourceRegion(block, a_data);
  e.b_data = SourceRegion(block, b_data);
  return true;
}

bool ReadTarget(const Block& block, uint32_t entries, uint32_t index, TargetEntry& e) {
  uint32_t entry = 0, a = 0, b = 0, a_data = 0, b_data = 0;
  if (!EntryOffset(block, entries, index, entry) || !block.Read(entry, word::kElementCount, e.count) ||
      !block.Read(entry, word::kRecordA, a) || !block.Read(entry, word::kRecordB, b) ||
      !block.Read(a, word::kData, a_data) || !block.Read(a, word::kTargetType, e.a_type) ||
      !block.Read(b, word::kData, b_data) || !block.Read(b, word::kTargetType, e.b_type)) {
    return false;
  }
  e.a_data = TargetRegion(a_data);
  e.b_data = TargetRegion(b_data);
  return true;
}

// The regions of both entries lie in their blocks. B's last group is read padded to 32 values.
bool RegionsFit(const Block& source, const SourceEntry& s, const Block& target, const TargetEntry& t) {
  const uint64_t count = s.count;
  const uint64_t width = t.a_type == DataTypeCode::kFloat16 ? 2 : 4;
  return source.Holds(s.a_data, 2 * count) && source.Holds(s.b_data, 4 * RoundUp<uint64_t>(count, kGroup)) &&
         target.Holds(t.a_data, width * count) && target.Holds(t.b_data, width * count);
}

template <class T>
T Load(const Block& block, uint64_t region, int64_t index) {
  T value;
  std::memcpy(&value, block.at(region + sizeof(T) * index), sizeof(T));
  return value;
}

template <class T>
void Store(const Block& block, uint64_t region, int64_t index, T value) {
  std::memcpy(block.at(region + sizeof(T) * index), &value, sizeof(T));
}

enum class Form { kSkipped, kFloat32, kFloat16 };

Form FormOf(const SourceEntry& s, const TargetEntry& t) {
  const bool known = s.a_type == DataTypeCode::kUint8 || s.a_type == DataTypeCode::kUint16;
  if (!known || t.a_type != t.b_type) return Form::kSkipped;
  if (t.a_type == DataTypeCode::kFloat32) return Form::kFloat32;
  return t.a_type == DataTypeCode::kFloat16 ? Form::kFloat16 : Form::kSkipped;
}

// A uint8 source holds 8.8 fixed point and is dequantised in double; a uint16 source in float.
float DequantizeA(const SourceEntry& s, uint16_t q) {
  if (s.a_type == DataTypeCode::kUint8)
    return static_cast<float>((q * 0x1p-8 - s.a_zero_point) * static_cast<double>(s.a_scale));
  return s.a_scale * static_cast<float>(int64_t{q} - s.a_zero_point);
}

template <class Out>
void ConvertEntry(const Block& source, const SourceEntry& s, const Block& target, const TargetEntry& t,
                  Out convert) {
  for (int64_t i = 0; i < s.count; ++i) {
    Store(target, t.a_data, i, convert(DequantizeA(s, Load<uint16_t>(source, s.a_data, i))));
    const float b = Load<float>(source, s.b_data, SourceIndexOfB(i));
    Store(target, t.b_data, i, convert(1.0f / (s.b_scale * b)));
  }
}

// 0 once an entry is converted, 101 while none is; 2 at the first entry that does not match its target or
// does not fit.
KivoStatus ConvertEntries(const Block& source, uint32_t source_entries, const Block& target,
                          uint32_t target_entries, uint32_t count) {
  KivoStatus result = KivoStatus::kUnsupported;
  for (uint32_t index = 0; index < count; ++index) {
    SourceEntry s;
    TargetEntry t;
    if (!ReadSource(source, source_entries, index, s) || !ReadTarget(target, target_entries, index, t) ||
        s.count != t.count) {
      return KivoStatus::kBadArgument;
    }
    const Form form = FormOf(s, t);
    if (form == Form::kSkipped) continue;
    if (!RegionsFit(source, s, target, t)) return KivoStatus::kBadArgument;
    if (form == Form::kFloat32) {
      ConvertEntry(source, s, target, t, [](float value) { return value; });
    } else {
      ConvertEntry(source, s, target, t, [](float value) { return FloatToHalf(value); });
    }
    result = KivoStatus::kOk;
  }
  return result;
}

}  // namespace

KivoStatus mf_Kivo_DspNet_ExportExternalData(Kivo_Net handle, void* target_block, uint32_t) {
  const DspNet& dsp = NetOf(handle);
  if (dsp.external_data == 0 || dsp.external_length == 0) return KivoStatus::kUnsupported;
  auto* registered = std::bit_cast<std::byte*>(static_cast<uintptr_t>(dsp.external_data));
  uint32_t value = 0;
  if (const int result = lumo_1_1_get_buffer(dsp.remote_id, registered, dsp.external_length, &value))
    return static_cast<KivoStatus>(result);
  if (!target_block) return KivoStatus::kBadArgument;

  const Block source(registered, dsp.external_length);
  uint32_t target_size = 0;
  std::memcpy(&target_size, static_cast<std::byte*>(target_block) + 4 * word::kBlockSize,
              sizeof(target_size));
  const Block target(static_cast<std::byte*>(target_block), target_size);
  uint32_t count = 0, source_entries = 0, target_count = 0, device = 0, target_entries = 0;
  if (!source.Read(0, word::kEntryCount, count) || !source.Read(0, word::kEntryOffsets, source_entries) ||
      !target.Read(0, word::kBlockDevice, device) || !target.Read(0, word::kEntryCount, target_count) ||
      !target.Read(0, word::kEntryOffsets, target_entries)) {
    return KivoStatus::kBadArgument;
  }
  if (count == 0 || count != target_count || device != static_cast<uint32_t>(DeviceCode::kGpu))
    return KivoStatus::kUnsupported;
  return ConvertEntries(source, source_entries, target, target_entries, count);
}

}  // namespace zeltora::nn::dsp
