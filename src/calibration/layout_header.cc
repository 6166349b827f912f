/*
 * Finds the value layout of a container's first entry by trying tests in a fixed order. The entry
 * is read into a local buffer and first tested for a counted header. If that fails, numbers at six
 * fixed indexes are read both as floats and as doubles, and a list of rules runs over the two
 * readings. The first match fills the result.
 */
#include "calibration/layout_header.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "base/numeric.h"
#include "calibration/byte_reader.h"
#include "calibration/module_block.h"

namespace zeltora {
namespace {

constexpr size_t kShortestCountedBlock = 316;
constexpr size_t kHeaderWords = sizeof(CountedHeader) / sizeof(uint32_t);

constexpr bool Within(uint32_t value, uint32_t low, uint32_t high) { return low <= value && value <= high; }

// The ranges are checked first, so the sum in the last condition works on small numbers and cannot
// wrap. With 2 cameras and 1 pair of 64 words it is 9 + 6 + 64 = 79 words, the 316 bytes of
// kShortestCountedBlock.
bool IsConsistent(const CountedHeader& header) {
  return Within(header.word_count, 1, 1024) && Within(header.cameras, 2, 10) && Within(header.pairs, 1, 16) &&
         (header.words_per_pair == 64 || header.words_per_pair == 96) &&
         header.word_count >= kHeaderWords + 3 * header.cameras + header.words_per_pair * header.pairs;
}

// The places at which a layout may identify itself, as whole numbers.
struct Marks {
  uint32_t at0, at1, at2, at30, at31, at32;
};

template <class Value>
Marks ReadMarks(const ByteReader& entry) {
  const auto at = [&](size_t index) { return SaturateCast<uint32_t>(entry.Element<Value>(index)); };
  return {at(0), at(1), at(2), at(30), at(31), at(32)};
}

// A stamped id reads, in decimal, <anything><two digits of value count><three digits of kind>.
constexpr uint32_t kStampKind = 710;
constexpr uint32_t kOlderStampKind = 32;
constexpr uint32_t KindOf(uint32_t id) { return id % 1000; }
constexpr uint32_t ValueCountOf(uint32_t id) { return id / 1000 % 100; }

using Match = std::optional<CalibLayoutHeader>;

Match LeadingMagic(const Marks& marks) {
  if (marks.at0 != kMagic82Values) return {};
  return CalibLayoutHeader{marks.at32, kMagic82Values, marks.at1 + 1};
}

Match StampAt31(const Marks& marks) {
  if (KindOf(marks.at31) != kStampKind) return {};
  // A magic or version at index 32 counts as one more value: id 666632710 gives 32, or 33 with it.
  const bool versioned = marks.at32 == kMagic39Values || marks.at32 == kVersion39Values;
  return CalibLayoutHeader{marks.at31, versioned ? marks.at32 : 0, ValueCountOf(marks.at31) + versioned};
}

Match StampAt30(const Marks& marks) {
  if (KindOf(marks.at30) != kStampKind && KindOf(marks.at30) != kOlderStampKind) return {};
  return CalibLayoutHeader{marks.at30, 0, ValueCountOf(marks.at30)};
}

Match LeadingCount55(const Marks& marks) {
  if (marks.at0 != kValues55Count || !IsValues55Id(marks.at2)) return {};
  return CalibLayoutHeader{marks.at2, 0, kValues55Count};
}

// Only the id is tested and the count is taken as found, so this loose rule comes last. An id such
// as 312345 passes by its last five digits, 12345.
Match LeadingCountWithSeriesId(const Marks& marks) {
  if (!Within(marks.at2, 1'200'000, 1'299'999) && !Within(marks.at2 % 100'000, 12'000, 12'999)) return {};
  return CalibLayoutHeader{marks.at2, 0, marks.at0};
}

// The order is binding, and so is trying floats before doubles: one entry may match several times.
Match Recognise(const ByteReader& entry) {
  const std::array views = {ReadMarks<float>(entry), ReadMarks<double>(entry)};
  // A rule sees both readings before the next rule runs, so a stamp at 31 in doubles beats one at
  // 30 in floats.
  for (const auto rule : {LeadingMagic, StampAt31, StampAt30, LeadingCount55, LeadingCountWithSeriesId}) {
    for (const Marks& marks : views) {
      if (const Match match = rule(marks)) return match;
    }
  }
  return {};
}

}  // namespace

StatusCode Calib_TestCountedHeader(ByteView bytes, CountedHeader& header) {
  if (!bytes.data() || bytes.size() < kShortestCountedBlock) return kInvalidArgument;
  const ByteReader reader(bytes);
  header = reader.At<CountedHeader>(0);
  if (IsConsistent(header)) return kOk;

  // A word count written as a float fails the integer reading: 79.0f has the bits 0x429E0000, far
  // above 1024. Negative values become huge unsigned ones in the cast back, which the ranges
  // reject.
  std::array<int32_t, kHeaderWords> words;
  std::ranges::transform(reader.At<std::array<float, kHeaderWords>>(0), words.begin(),
                         SaturateCast<int32_t, float>);
  header = std::bit_cast<CountedHeader>(words);
  return IsConsistent(header) ? kOk : kInvalidArgument;
}

StatusCode Calib_ReadLayoutHeader(ByteView stored, CalibLayoutHeader& header) {
  header = {};
  std::array<uint8_t, kLargeContainerSize> buffer;
  EntryInfo info;
  if (const StatusCode status = CalibContainer_ReadEntryV2(stored, 0, buffer, &info); status != kOk) {
    return status;
  }
  const ByteView entry(buffer.data(), info.length);
  // Tested into a local, because the test leaves numbers in its output even when it fails, and
  // `header` must then stay zero.
  if (CountedHeader counted; Calib_TestCountedHeader(entry, counted) == kOk) {
    header = {.layout_id = counted.layout_id, .value_count = counted.word_count, .counted = true};
    return kOk;
  }
  const Match match = Recognise(ByteReader(entry));
  if (!match) return kInvalidArgument;
  header = *match;
  return kOk;
}

}  // namespace zeltora
