/*
 * Checks the reader and writer of calibration containers against containers built by hand. Most
 * tests build a logical block, change some of its bytes if needed, and pass it through Stored to
 * get the form that the readers take. The writer is checked the other way round, by comparing its
 * output with such a block.
 */
#include "calibration/container.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "support/calibration_fixture.h"
#include "support/random.h"

namespace zeltora {
namespace {

using test::Bytes;
using test::LogicalContainer;
using test::Stored;

const Bytes kAbc = {'a', 'b', 'c'};

TEST(Container, ReadsEveryEntryOfBothSizes) {
  const Bytes second = test::Random().Bytes(700);  // its sum overflows 16 bits
  // The checksum is the plain sum of the bytes: 97 + 98 + 99 = 294.
  EXPECT_EQ(CalibContainer_Checksum(kAbc), 294);
  for (size_t size : {2048, 4096}) {
    const Bytes stored = Stored(LogicalContainer({{0xFFE1, kAbc}, {0xFFC2, second}}, size));
    Bytes output(700);
    EntryInfo info;
    ASSERT_EQ(CalibContainer_ReadEntryV2(stored, 1, output, &info), kOk);
    EXPECT_EQ(output, second);
    EXPECT_EQ(info.tag, 0xFFC2);
    EXPECT_EQ(info.length, 700u);
    // One byte less than the entry needs is refused with 0x8001, while an index outside 0 to 1
    // gives 0x8000.
    EXPECT_EQ(CalibContainer_ReadEntryV2(stored, 1, std::span(output).first(699), nullptr), 0x8001);
    for (int index : {-1, 2}) EXPECT_EQ(CalibContainer_ReadEntryV2(stored, index, output, nullptr), 0x8000);

    ContainerPtr container;
    EXPECT_EQ(CalibContainer_ReadV1(stored, container), size == 2048 ? kOk : kInvalidArgument);
  }
  Bytes output(8);
  EXPECT_EQ(CalibContainer_ReadEntryV2(Stored(LogicalContainer({})), 0, output, nullptr), 0x8000);
}

TEST(Container, RefusesDamage) {
  // The offsets are those of the logical block. Entry records of eight bytes run downwards from
  // 2032: the first is at 2024 and the second at 2016, each with tag, offset, length and sum, high
  // byte first.
  const std::pair<const char*, std::function<void(Bytes&)>> damages[] = {
      {"end mark", [](Bytes& b) { b[2040] = 0xFE; }},
      {"201 entries", [](Bytes& b) { b[2039] = 201; }},
      {"tag of the second entry", [](Bytes& b) { b[2017] = 0xB3; }},
      {"offset beyond the block", [](Bytes& b) { b[2026] = 0xFF; }},
      {"no length", [](Bytes& b) { std::fill_n(&b[2028], 4, 0); }},
      {"payload up to the last byte",
       [](Bytes& b) {
         // Offset 0x07FF, length 1 and sum 0x00FF: the entry would consist of byte 2047 alone.
         std::ranges::copy(Bytes{0x07, 0xFF, 0, 1, 0, 0xFF}, &b[2026]);
       }},
      {"payload", [](Bytes& b) { ++b[1]; }},
      {"size", [](Bytes& b) { b.erase(b.begin() + 100); }},
  };
  for (const auto& [name, damage] : damages) {
    Bytes logical = LogicalContainer({{0xFFB1, kAbc}, {0xFFB2, kAbc}});
    ContainerPtr container;
    // This read fills the container, so the last check of the loop shows that a failed read also
    // drops an earlier result.
    ASSERT_EQ(CalibContainer_ReadV2(Stored(logical), container), kOk);
    damage(logical);
    EXPECT_EQ(CalibContainer_ReadV2(Stored(logical), container), kInvalidArgument) << name;
    EXPECT_FALSE(container) << name;
  }
}

TEST(Container, SwapsWholeValuesOfABigEndianWriter) {
  Bytes logical = LogicalContainer({{0xFFB1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
  logical[2037] = 1;
  Bytes output(12, 99);
  ASSERT_EQ(CalibContainer_ReadEntryV2(Stored(logical), 0, output, nullptr), kOk);
  // The first eight bytes are reversed as one value. The remaining two do not make a whole value
  // and keep their order, and the output beyond the entry keeps its 99s.
  EXPECT_EQ(output, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 9, 10, 99, 99}));
}

TEST(Container, WriterGivesTheHandBuiltBytes) {
  const Bytes second(100, 7);
  Bytes expected = LogicalContainer({{0xFFD1, kAbc}, {0xFFC3, second}});
  // The payloads end at 3 + 100 = 103 and the two entry records start at 2032 - 16 = 2016. The
  // writer fills the gap with the first payload, repeated and XORed with 0x5A.
  for (int at = 103; at < 2016; ++at) expected[at] = kAbc[(at - 103) % 3] ^ 0x5A;
  const EntryToWrite entries[] = {{0xFFD1, kAbc}, {0xFFC3, second}};
  Bytes written(2048);
  ASSERT_EQ(CalibContainer_Write(entries, written.data()), kOk);
  EXPECT_EQ(written, Stored(expected));
}

TEST(Container, WriterRefusesWhatCannotBeStored) {
  // One byte too many: a single entry record starts at 2024, so 2024 bytes of payload are the most
  // that fit.
  const Bytes payload(2025, 1);
  Bytes output(2048);
  EXPECT_EQ(CalibContainer_WriteOne(0xFFB1, payload.data(), 2025, output.data()), 9);
  for (int length : {0, -1})
    EXPECT_EQ(CalibContainer_WriteOne(0xFFB1, payload.data(), length, output.data()), 2);
  for (int count : {0, 201}) {
    EXPECT_EQ(CalibContainer_Write(std::vector<EntryToWrite>(count, {0xFFB1, kAbc}), output.data()), 2);
  }
  const EntryToWrite empty_second[] = {{0xFFB1, kAbc}, {0xFFB1, {}}};
  EXPECT_EQ(CalibContainer_Write(empty_second, output.data()), 2);
  // The refusals above must leave the output as it was, all zeros.
  EXPECT_EQ(output, Bytes(2048));

  ASSERT_EQ(CalibContainer_WriteOne(0xFFB1, payload.data(), 2024, output.data()), kOk);
  EXPECT_EQ(output, Stored(LogicalContainer({{0xFFB1, Bytes(2024, 1)}})));
}

}  // namespace
}  // namespace zeltora
