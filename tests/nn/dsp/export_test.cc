#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/float16.h"
#include "dsp_nets.h"
#include "nn/engine/engine.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
namespace standin = fastrpc_standin;

constexpr uint32_t kEntryTable = 128;

// A block of words and data at byte offsets from its start, which lies `misalignment` bytes past a
// 128-byte boundary.
class Block {
 public:
  Block(size_t size, size_t misalignment) : storage_(size + 256), size_(size) {
    const auto address = std::bit_cast<uintptr_t>(storage_.data());
    start_ = storage_.data() + ((128 - address % 128) % 128) + misalignment;
  }

  std::byte* data() const { return start_; }
  size_t size() const { return size_; }
  std::span<const std::byte> bytes() const { return {start_, size_}; }

  template <class T>
  void Put(uint64_t offset, T value) {
    std::memcpy(start_ + offset, &value, sizeof(T));
  }
  void Word(uint64_t record, uint32_t index, uint32_t value) { Put(record + 4 * index, value); }

  template <class T>
  T Get(uint64_t offset) const {
    T value;
    std::memcpy(&value, start_ + offset, sizeof(T));
    return value;
  }

 private:
  std::vector<std::byte> storage_;
  std::byte* start_;
  size_t size_;
};

struct SourceEntry {
  DataTypeCode type = DataTypeCode::kUint8;
  float a_scale = 1;
  int32_t a_zero_point = 0;
  float b_scale = 1;
  std::vector<uint16_t> a;
  std::vector<float> b;  // padded to groups of 32
};

// Entry e lies at 256 + 16e, its records at 1024 + 256e and 1152 + 256e. Its data regions begin where the
// block's address, not the offset, reaches a 128-byte boundary: A's near 8192 (e + 1), B's 4096 further.
Block WriteSource(const std::vector<SourceEntry>& entries, size_t misalignment = 64) {
  Block block(8192 + 8192 * entries.size(), misalignment);
  block.Word(0, 16, static_cast<uint32_t>(entries.size()));
  block.Word(0, 17, kEntryTable);
  for (uint32_t e = 0; e < entries.size(); ++e) {
    const SourceEntry& s = entries[e];
    const uint32_t entry = 256 + 16 * e, a = 1024 + 256 * e, b = a + 128;
    // Rounding the offsets up would give 8192 (e + 1).
    const uint32_t a_region = 8192 * (e + 1) - static_cast<uint32_t>(misalignment),
                   b_region = a_region + 4096;
    block.Word(kEntryTable, e, entry);
    block.Word(entry, 0, static_cast<uint32_t>(s.a.size()));
    block.Word(entry, 2, a);
    block.Word(entry, 3, b);
    block.Word(a, 2, a_region - 32);
    block.Word(a, 12, static_cast<uint32_t>(s.type));
    block.Put(a + 64, s.a_scale);
    block.Put(a + 68, s.a_zero_point);
    block.Word(b, 2, b_region - 32);
    block.Put(b + 64, s.b_scale);
    for (size_t i = 0; i < s.a.size(); ++i) block.Put(a_region + 2 * i, s.a[i]);
    for (size_t i = 0; i < s.b.size(); ++i) block.Put(b_region + 4 * i, s.b[i]);
  }
  return block;
}

struct TargetEntry {
  uint32_t count;
  DataTypeCode a_type = DataTypeCode::kFloat32, b_type = DataTypeCode::kFloat32;
};

// Data offsets are rounded up to 128 bytes: entry e's A data lies at 4096 (e + 1), its B data 2048 further.
Block WriteTarget(const std::vector<TargetEntry>& entries, uint32_t device = 3) {
  Block block(4096 * (entries.size() + 1), 0);
  block.Word(0, 10, static_cast<uint32_t>(block.size()));
  block.Word(0, 11, device);
  block.Word(0, 16, static_cast<uint32_t>(entries.size()));
  block.Word(0, 17, kEntryTable);
  for (uint32_t e = 0; e < entries.size(); ++e) {
    const uint32_t entry = 256 + 16 * e, a = 1024 + 256 * e, b = a + 128;
    block.Word(kEntryTable, e, entry);
    block.Word(entry, 0, entries[e].count);
    block.Word(entry, 2, a);
    block.Word(entry, 3, b);
    block.Word(a, 2, 4096 * (e + 1) - 127);
    block.Word(a, 4, static_cast<uint32_t>(entries[e].a_type));
    block.Word(b, 2, 4096 * (e + 1) + 2048 - 127);
    block.Word(b, 4, static_cast<uint32_t>(entries[e].b_type));
  }
  return block;
}

uint64_t TargetA(uint32_t e) { return 4096 * (e + 1); }
uint64_t TargetB(uint32_t e) { return 4096 * (e + 1) + 2048; }

class DspExport : public ::testing::Test {
 protected:
  DspExport() {
    standin::Reset();
    WritePooledNet(written_, 1, 1);
    dsp_ = std::make_unique<LoadedNet>(written_, DspTarget());
  }
  ~DspExport() override { standin::Reset(); }

  // The DSP fills the registered buffer with `source`.
  KivoStatus Export(const Block& source, Block& target, uint32_t registered_length = 0) {
    Block registered(source.size(), 64);
    const uint32_t length = registered_length ? registered_length : static_cast<uint32_t>(source.size());
    EXPECT_EQ(mf_Kivo_SetExternalData(dsp_->handle(), registered.data(), length), KivoStatus::kOk);
    standin::SupplyExportBlock(source.bytes());
    return mf_Kivo_ExportExternalData(dsp_->handle(), target.data());
  }

  NetWriter written_;
  std::unique_ptr<LoadedNet> dsp_;
};

std::vector<float> Values(float first, size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i);
  return values;
}

TEST_F(DspExport, DequantisesA) {
  const Block source = WriteSource({{DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, Values(1, 32)},
                                    {DataTypeCode::kUint16, 0.5f, 1, 1, {512, 256}, Values(1, 32)}});
  Block target = WriteTarget({{2}, {2}});
  ASSERT_EQ(Export(source, target), KivoStatus::kOk);
  EXPECT_EQ(target.Get<float>(TargetA(0)), 0.5f);  // (512 / 256 - 1) * 0.5, in double
  EXPECT_EQ(target.Get<float>(TargetA(0) + 4), 0.0f);
  EXPECT_EQ(target.Get<float>(TargetA(1)), 255.5f);  // 0.5 * 511
  EXPECT_EQ(target.Get<float>(TargetA(1) + 4), 127.5f);
}

// B holds groups of 32: the even elements from the first 16 values, the odd ones from the next 16.
TEST_F(DspExport, TakesReciprocalsOfBInItsGroupOrder) {
  const Block source =
      WriteSource({{DataTypeCode::kUint8, 1, 0, 0.5f, std::vector<uint16_t>(40), Values(1, 64)}});
  Block target = WriteTarget({{40}});
  ASSERT_EQ(Export(source, target), KivoStatus::kOk);
  const auto b = [&](int i) { return target.Get<float>(TargetB(0) + 4 * i); };
  const auto reciprocal = [](int value_index) { return 1.0f / (0.5f * static_cast<float>(value_index + 1)); };
  EXPECT_EQ(b(0), reciprocal(0));
  EXPECT_EQ(b(1), reciprocal(16));
  EXPECT_EQ(b(2), reciprocal(1));
  EXPECT_EQ(b(31), reciprocal(31));
  EXPECT_EQ(b(32), reciprocal(32));
  EXPECT_EQ(b(33), reciprocal(48));
  EXPECT_EQ(b(39), reciprocal(51));
  EXPECT_EQ(target.Get<float>(TargetB(0) + 4 * 40), 0.0f);  // nothing beyond the entry
}

TEST_F(DspExport, WritesHalvesWhenBothTargetsAskForThem) {
  std::vector<float> b = Values(1, 32);
  b[0] = 0;  // an infinite reciprocal
  const Block source = WriteSource({{DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, b}});
  Block target = WriteTarget({{2, DataTypeCode::kFloat16, DataTypeCode::kFloat16}});
  ASSERT_EQ(Export(source, target), KivoStatus::kOk);
  EXPECT_EQ(target.Get<uint16_t>(TargetA(0)), 0x3800);  // 0.5
  EXPECT_EQ(target.Get<uint16_t>(TargetB(0)), 0x7C00);
  EXPECT_EQ(target.Get<uint16_t>(TargetB(0) + 2), FloatToHalf(1.0f / 17));

  Block floats = WriteTarget({{2}});
  ASSERT_EQ(Export(source, floats), KivoStatus::kOk);
  EXPECT_EQ(floats.Get<float>(TargetB(0)), std::numeric_limits<float>::infinity());
}

// Each case is refused, and converts nothing of the entries named.
TEST_F(DspExport, RefusesBlocksThatDoNotMatch) {
  const SourceEntry two = {DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, Values(1, 32)};
  const SourceEntry unknown = {DataTypeCode::kInt16, 0.5f, 1, 1, {512, 256}, Values(1, 32)};
  struct Case {
    const char* what;
    std::vector<SourceEntry> source;
    std::vector<TargetEntry> target;
    uint32_t device = 3;
    KivoStatus status;
  };
  const Case cases[] = {
      {"targets of two types",
       {two},
       {{2, DataTypeCode::kFloat32, DataTypeCode::kFloat16}},
       3,
       KivoStatus::kUnsupported},
      {"a source type of neither kind", {unknown}, {{2}}, 3, KivoStatus::kUnsupported},
      {"a target for the DSP", {two}, {{2}}, 4, KivoStatus::kUnsupported},
      {"more entries in the target", {two}, {{2}, {2}}, 3, KivoStatus::kUnsupported},
      {"another element count", {two}, {{3}}, 3, KivoStatus::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block target = WriteTarget(c.target, c.device);
    EXPECT_EQ(Export(WriteSource(c.source), target), c.status);
    EXPECT_EQ(target.Get<uint32_t>(TargetA(0)), 0u);
  }
}

TEST_F(DspExport, KeepsEntriesConvertedBeforeAMismatch) {
  const SourceEntry two = {DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, Values(1, 32)};
  Block target = WriteTarget({{2}, {3}});
  EXPECT_EQ(Export(WriteSource({two, two}), target), KivoStatus::kBadArgument);
  EXPECT_EQ(target.Get<float>(TargetA(0)), 0.5f);
}

// The DSP writes the source, so none of its offsets is trusted; nor the target's beyond its stated size.
TEST_F(DspExport, StaysInsideBothBlocks) {
  const SourceEntry entry = {DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, Values(1, 32)};
  Block source = WriteSource({entry});
  Block target = WriteTarget({{2}});
  EXPECT_EQ(Export(source, target, 8192 + 4096), KivoStatus::kBadArgument);  // B's data lies beyond
  EXPECT_EQ(Export(source, target, 1024), KivoStatus::kBadArgument);         // the records lie beyond
  EXPECT_EQ(Export(source, target, 64), KivoStatus::kBadArgument);           // the header lies beyond

  source.Word(kEntryTable, 0, 0xFFFFFFF0);
  EXPECT_EQ(Export(source, target), KivoStatus::kBadArgument);
  source = WriteSource({entry});
  target.Word(0, 10, 4096 + 2048);  // B' lies beyond
  EXPECT_EQ(Export(source, target), KivoStatus::kBadArgument);
  EXPECT_EQ(target.Get<uint32_t>(TargetB(0)), 0u);
}

TEST_F(DspExport, RefusesANullTargetAfterTheReadBack) {
  Block registered(256, 0);
  ASSERT_EQ(mf_Kivo_SetExternalData(dsp_->handle(), registered.data(), 256), KivoStatus::kOk);
  standin::FailNthCall(1);
  EXPECT_EQ(mf_Kivo_ExportExternalData(dsp_->handle(), nullptr), static_cast<KivoStatus>(standin::kFault));
  standin::SupplyExportBlock(
      WriteSource({{DataTypeCode::kUint8, 0.5f, 1, 1, {512, 256}, Values(1, 32)}}).bytes());
  EXPECT_EQ(mf_Kivo_ExportExternalData(dsp_->handle(), nullptr), KivoStatus::kBadArgument);
}

TEST_F(DspExport, PassesOnAFailedReadBack) {
  Block target = WriteTarget({{2}});
  Block registered(256, 0);
  ASSERT_EQ(mf_Kivo_SetExternalData(dsp_->handle(), registered.data(), 256), KivoStatus::kOk);
  standin::FailNthCall(1);
  EXPECT_EQ(mf_Kivo_ExportExternalData(dsp_->handle(), target.data()),
            static_cast<KivoStatus>(standin::kFault));
}

}  // namespace
}  // namespace zeltora::nn
