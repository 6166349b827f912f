/*
 * Checks how calibration bytes become a record of 30 floats, for tagged containers and for the
 * layouts of raw module blocks. Inputs are numbered from 100, so a value in the record tells which
 * input index it came from. Parse fills the record with kEarlier beforehand, which separates a
 * field that was set to zero from one that was left alone.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>

#include "calibration/calibration.h"
#include "calibration/layout_header.h"
#include "calibration/module_decoder.h"
#include "support/calibration_fixture.h"

namespace zeltora {
namespace {

using test::AsBytes;
using test::Bytes;
using test::ContainerOf;
using testing::FloatNear;
using testing::Pointwise;
using Record = std::array<float, 30>;
using Marks = std::map<int, double>;

// Differs from every value the tests expect to be decoded, so finding it means the field was not
// written.
constexpr float kEarlier = -7;

struct Parsed {
  StatusCode status;
  Record record;
};

Parsed Parse(const Bytes& bytes, CalibLayout layout, uint32_t flags = 0) {
  Record earlier;
  earlier.fill(kEarlier);
  // The cast requires CalibrationRecord to have exactly the size of 30 floats. It lets the tests
  // address fields by index.
  auto record = std::bit_cast<CalibrationRecord>(earlier);
  const CalibrationData data = test::AsCalibrationData(bytes);
  const StatusCode status = Frontend_ParseCalibration(&data, layout, record, flags);
  return {status, std::bit_cast<Record>(record)};
}

// Value i is 100 + i, unless it is marked.
template <class T = double>
std::vector<T> Numbered(int count, const Marks& marks = {}) {
  std::vector<T> values(count);
  std::iota(values.begin(), values.end(), 100);
  for (const auto& [index, value] : marks) values[index] = static_cast<T>(value);
  return values;
}

// The record of a numbered module block that starts at value `first`.
Record NumberedRecord(int first, float further) {
  // Entry i is the place in the block that fills record[i]; -1 marks the six further terms, which
  // such a block does not contain. With first = 3, record[0] is 100 + 3 + 20 = 123.
  constexpr int kSource[] = {20, 21, 22, 26, 27, 28, 5,  6, 8, 9, 7, -1, -1, -1, 15,
                             16, 18, 19, 17, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13};
  Record record;
  for (int i = 0; i < 30; ++i) record[i] = kSource[i] < 0 ? further : 100 + first + kSource[i];
  return record;
}

TEST(TaggedLayout, IdealPairGivesTheWorkedExample) {
  const Bytes stored = test::IdealPair().Container();
  // The stored form runs backwards: from the entry count 1, the bytes lead on to the sum 0x1166,
  // the length 0x0100 (32 doubles), the offset 0 and the tag 0xFFB1. The payload therefore ends
  // the block, and its first double, 1500, has its high byte first.
  EXPECT_EQ(Bytes(&stored[8], &stored[24]),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0x66, 0x11, 0, 1, 0, 0, 0xB1, 0xFF}));
  EXPECT_EQ(Bytes(stored.end() - 8, stored.end()), (Bytes{0x40, 0x97, 0x70, 0, 0, 0, 0, 0}));
  const auto [status, record] = Parse(stored, CalibLayout::kTagged);
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(record,
            (Record{0, 0,      0,      -12, 0, 0, 0, 0,    192000, 108000, 0,   0,    0,    0,   0,
                    0, 192000, 108000, 0,   0, 0, 0, 1500, 1500,   960,    540, 1500, 1500, 960, 540}));
}

TEST(TaggedLayout, EveryValueReachesItsIndex) {
  // The marks identify the layout and sit at indexes from which no expected value is read.
  // block_at is where the numbered block starts. further_at is where six further terms start, or 0
  // if the layout has none.
  const struct {
    int count;
    Marks marks;
    int block_at, further_at;
  } layouts[] = {
      {32, {{31, 666632710}}, 0, 0},
      {32, {{30, 32032}}, 0, 0},
      {38, {{31, 138710}}, 0, 32},
      {39, {{31, 138710}, {32, 1}}, 0, 33},
      {39, {{31, 138710}, {32, 0x51565811}}, 0, 33},
      {82, {{0, 0x51565812}, {1, 81}}, 2, 34},
  };
  for (const auto& [count, marks, block_at, further_at] : layouts) {
    Record expected = NumberedRecord(block_at, 0);
    if (further_at) {
      // With further_at = 32, record[11] to record[13] are 132 to 134 and record[19] to record[21]
      // are 135 to 137.
      std::iota(&expected[11], &expected[14], 100 + further_at);
      std::iota(&expected[19], &expected[22], 103 + further_at);
    }
    for (size_t size : {2048, 4096}) {
      const auto [status, record] = Parse(ContainerOf(Numbered(count, marks), size), CalibLayout::kTagged);
      EXPECT_EQ(status, kOk) << count;
      EXPECT_EQ(record, expected) << count;
    }
  }
}

TEST(TaggedLayout, FiftyFiveValuesGiveTheirRotationAsAngles) {
  Record expected = NumberedRecord(3, 0);
  // The angles 0, 0, 90 at index 32 give a rotation of minus a quarter turn about z. The
  // translation comes from indexes 35 to 37. The numbers at 23 to 31, where the converters put a
  // matrix, have no influence on the result.
  std::ranges::copy(std::array{0.0f, 0.0f, -1.5707963f, 135.0f, 136.0f, 137.0f}, expected.begin());
  for (double id : {9405, 9738}) {
    const auto values = Numbered(55, {{0, 55}, {2, id}, {32, 0}, {33, 0}, {34, 90}});
    EXPECT_THAT(Parse(ContainerOf(values), CalibLayout::kTagged).record,
                Pointwise(FloatNear(1e-6), expected));
  }
}

TEST(TaggedLayout, RefusalsLeaveZeros) {
  std::vector<uint32_t> counted = {79, 0, 999, 0, 2, 1, 64};
  counted.resize(79);
  // The oversized entry has 257 * 8 = 2056 bytes, more than a block of 2048, and gets 0x8001, the
  // status the container reader gives for an output that is too short.
  const std::pair<Bytes, StatusCode> cases[] = {
      {Bytes(2047), 2},
      {ContainerOf(Numbered(32)), 2},
      {ContainerOf(Numbered(82, {{0, 0x51565812}, {1, 80}})), 3},
      {ContainerOf(Numbered(39, {{31, 132710}, {32, 1}})), 3},
      {ContainerOf(Numbered(55, {{0, 55}, {2, 12345}})), 3},
      {ContainerOf(Numbered(257, {{31, 666632710}}), 4096), 0x8001},
      {test::Stored(test::LogicalContainer({{0xFFD2, AsBytes(counted)}})), 0x8002},
  };
  for (const auto& [bytes, expected] : cases) {
    const auto [status, record] = Parse(bytes, CalibLayout::kTagged);
    EXPECT_EQ(status, expected);
    // Zeros rather than kEarlier: a refused tagged container clears the record.
    EXPECT_EQ(record, Record{});
  }
  // A layout number that is not handled leaves the record untouched.
  EXPECT_THAT(Parse(test::IdealPair().Container(), CalibLayout{6}).record, testing::Each(kEarlier));
}

TEST(LayoutHeader, RulesAreTriedInOrderAndFloatsFirst) {
  const auto header_of = [](const Marks& floats, const Marks& doubles) {
    Bytes entry(400);
    // Floats and doubles share the same bytes, and the floats are written last. Float 31 is at
    // byte 124 and double 31 at byte 248, so those two marks do not collide.
    for (const auto& [i, value] : doubles) std::ranges::copy(AsBytes<double>({value}), &entry[8 * i]);
    for (const auto& [i, value] : floats) std::ranges::copy(AsBytes<float>({float(value)}), &entry[4 * i]);
    CalibLayoutHeader header;
    Calib_ReadLayoutHeader(test::Stored(test::LogicalContainer({{0xFFB1, entry}})), header);
    return header;
  };
  using Header = CalibLayoutHeader;
  EXPECT_EQ(header_of({{31, 38710}, {32, 1}}, {{31, 32710}}), (Header{38710, 1, 39}));
  // A double at index 31 wins over a float at index 30, so the index decides first. The lines
  // around it show that at the same index the float wins.
  EXPECT_EQ(header_of({{30, 38032}}, {{31, 32710}}), (Header{32710, 0, 32}));
  EXPECT_EQ(header_of({{30, 38032}}, {{30, 32710}}), (Header{38032, 0, 38}));
  EXPECT_EQ(header_of({{0, 55}, {2, 9738}}, {}), (Header{9738, 0, 55}));
  EXPECT_EQ(header_of({}, {{0, 38}, {2, 1299999}}), (Header{1299999, 0, 38}));
  // 1e30 does not fit the 32-bit count, which is held at its largest value.
  EXPECT_EQ(header_of({}, {{0, 1e30}, {2, 512999}}), (Header{512999, 0, 0xFFFFFFFF}));
  // 1299999 is accepted above, so 1300000 is the first id out of range.
  EXPECT_EQ(header_of({}, {{0, 38}, {2, 1300000}}), Header{});
  // The counted pattern comes before the rule for index 31, which would also match. One wrong
  // number, 78 for 79, breaks the pattern in the next case.
  EXPECT_EQ(header_of({{0, 79}, {2, 7}, {4, 2}, {5, 1}, {6, 64}}, {{31, 32710}}), (Header{7, 0, 79, true}));
  EXPECT_EQ(header_of({{0, 78}, {2, 7}, {4, 2}, {5, 1}, {6, 64}}, {}), Header{});
}

TEST(ModuleLayouts, RawBlocksKeepTheFurtherTerms) {
  const Record expected = NumberedRecord(0, kEarlier);
  for (int size : {200, 388, 512}) {
    EXPECT_EQ(Parse(AsBytes(Numbered<float>(size / 4)), CalibLayout::kRaw).record, expected) << size;
  }
  EXPECT_EQ(Parse(ContainerOf(Numbered(32)), CalibLayout::kRaw).record, expected);
  // 1028 floats make a block that starts one value later, as the prefixed layout does for the
  // counts tried below.
  EXPECT_EQ(Parse(AsBytes(Numbered<float>(1028)), CalibLayout::kRaw).record, NumberedRecord(1, kEarlier));
  for (int count : {30, 1028, 2000}) {
    EXPECT_EQ(Parse(AsBytes(Numbered<float>(count)), CalibLayout::kPrefixedRaw).record,
              NumberedRecord(1, kEarlier));
  }
}

TEST(ModuleLayouts, FailuresStoreWhatWasDelivered) {
  const auto [status, record] = Parse(AsBytes(Numbered<float>(128, {{0, 9}})), CalibLayout::kRaw);
  EXPECT_EQ(status, kInvalidArgument);
  // record[22] is filled from index 0 of the block, so the bad value is stored in spite of the
  // error status.
  EXPECT_EQ(record[22], 9);

  // With a size that is not accepted, the fields a block would fill become zero and the six
  // further terms keep their earlier values.
  Record zeroed = NumberedRecord(0, kEarlier);
  std::ranges::replace_if(
      zeroed, [](float value) { return value != kEarlier; }, 0);
  for (uint32_t layout : {1, 2, 4, 5}) EXPECT_EQ(Parse(Bytes(201, 1), CalibLayout{layout}).record, zeroed);
}

TEST(ModuleLayouts, SwappingExchangesTheCamerasAndReversesThePose) {
  const Marks angles = {{23, 0}, {24, 0}, {25, 90}};
  // The translation changes sign and the 90 degrees give plus a quarter turn, where the unswapped
  // pose gives minus. The camera groups at 6 to 10 and 14 to 18 change places, as do 22 to 25 and
  // 26 to 29.
  const Record expected = {0,   0,  1.5707963, -126, -127, -128, 115, 116, 118, 119,
                           117, -7, -7,        -7,   105,  106,  108, 109, 107, -7,
                           -7,  -7, 110,       111,  112,  113,  100, 101, 102, 103};
  for (const Bytes& bytes : {AsBytes(Numbered<float>(50, angles)), ContainerOf(Numbered(32, angles))}) {
    EXPECT_THAT(Parse(bytes, CalibLayout::kRaw, kSwapCameras).record, Pointwise(FloatNear(1e-6), expected));
  }
}

TEST(ModuleLayouts, BlockIsFoundByTagAndClassifiedByItsId) {
  // An id at index 30 makes the block 0xFFB1 and one at index 31 makes it 0xFFC1, whatever its own
  // tag says. Without an id the tag stands. 0xFFC3 is found but not decoded, and 0xFFD2 is not
  // even found.
  const struct {
    uint16_t tag;
    double first_id, second_id;
    uint16_t found_tag;
    StatusCode decoded;
  } cases[] = {{0xFFD1, 5, 0, 0xFFB1, 0},
               {0xFFB1, 0, 5, 0xFFC1, 0},
               {0xFFC1, 0, 0, 0xFFC1, 0},
               {0xFFC3, 0, 0, 0xFFC3, 2},
               {0xFFD2, 0, 5, 0, 2}};
  for (const auto& [tag, first_id, second_id, found_tag, decoded] : cases) {
    const Bytes block = AsBytes(Numbered(32, {{30, first_id}, {31, second_id}}));
    // The small entry in front makes the search go past the first entry.
    const Bytes stored = test::Stored(test::LogicalContainer({{0xFFE1, {1}}, {tag, block}}));
    FoundModuleBlock found;
    Calib_FindModuleBlock(std::span(stored).first<2048>(), found);
    EXPECT_EQ(found.tag, found_tag);
    EXPECT_EQ(Parse(stored, CalibLayout::kRaw).status, decoded);
  }
}

TEST(ModuleLayouts, BigEndianAndDamagedContainersStillDecode) {
  Bytes swapped = AsBytes(Numbered(32));
  for (auto value = swapped.begin(); value != swapped.end(); value += 8) std::reverse(value, value + 8);
  Bytes big_endian = test::LogicalContainer({{0xFFB1, swapped}});
  // This byte marks a big-endian writer, so the decoder turns each double round again.
  big_endian[2037] = 1;
  Bytes damaged = test::LogicalContainer({{0xFFB1, AsBytes(Numbered(32))}});
  // The length becomes 0xFF00, or 65280 bytes, yet the raw layout still decodes the block.
  damaged[2028] = 0xFF;  // a length beyond the block
  for (const Bytes& logical : {big_endian, damaged}) {
    EXPECT_EQ(Parse(test::Stored(logical), CalibLayout::kRaw).record, NumberedRecord(0, kEarlier));
  }
  EXPECT_EQ(Parse(Bytes(2048), CalibLayout::kRaw).status, 1);
}

}  // namespace
}  // namespace zeltora
