/*
 * Checks the conversion of module data of many types into a container with tagged entries. The
 * inputs are mostly filled so that a value tells its own index or byte offset, which makes an
 * expected list a map of where each output value comes from. Convert runs a conversion that must
 * succeed, Entry reads back one entry and checks its tag, and DecodeTagged shows whether the
 * tagged decoder accepts the result. The last test covers refused input.
 */
#include "calibration/converters.h"

#include <gmock/gmock.h>

#include <bit>
#include <cstring>
#include <numbers>
#include <numeric>

#include "calibration/rotation.h"
#include "calibration/tagged_decoder.h"
#include "support/calibration_fixture.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using test::AsBytes;
using test::Bytes;
using testing::DoubleNear;
using testing::Pointwise;
using Values = std::vector<double>;

// Degrees in one radian: multiplying by it turns radians into degrees, dividing does the reverse.
constexpr double kDegrees = 180 / std::numbers::pi;

template <class T>
void Put(Bytes& bytes, size_t offset, const std::vector<T>& values) {
  // Copies bytes, because many offsets, such as 63 or 550, are not aligned for T. The values must
  // fit between the offset and the end of bytes.
  std::memcpy(&bytes[offset], values.data(), values.size() * sizeof(T));
}

Values Join(std::initializer_list<Values> pieces) {
  Values joined;
  for (const Values& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

Values Steps(double first, int count, double step = 1) {
  Values values(count);
  for (int i = 0; i < count; ++i) values[i] = first + i * step;
  return values;
}

Values Times(double factor, Values values) {
  for (double& value : values) value *= factor;
  return values;
}

template <size_t N>
Values From(const std::array<double, N>& values) {
  return {values.begin(), values.end()};
}

Bytes Convert(int type, const Bytes& input) {
  Bytes container(2048);
  EXPECT_EQ(Calib_ConvertModule(ModuleType{type}, input, container), kOk) << type;
  return container;
}

// The payload length must be a multiple of the size of T, as the vector is sized by whole values
// but the copy takes the full length.
template <class T = double>
std::vector<T> Entry(const Bytes& container, uint16_t tag, int index = 0) {
  Bytes payload(2048);
  EntryInfo info;
  EXPECT_EQ(CalibContainer_ReadEntryV2(container, index, payload, &info), kOk);
  EXPECT_EQ(info.tag, tag);
  std::vector<T> values(info.length / sizeof(T));
  std::memcpy(values.data(), payload.data(), info.length);
  return values;
}

StatusCode DecodeTagged(const Bytes& container) {
  CalibrationRecord record;
  return Calib_DecodeTagged(container, record);
}

// The float at every fourth byte is that byte's offset.
Bytes OffsetFloats(size_t size) {
  const Values offsets = Steps(0, size / 4, 4);
  return AsBytes(std::vector<float>(offsets.begin(), offsets.end()));
}

const Values kRadians = {0.125, -0.25, 0.5};
const Values kTranslation = {-12, 1, 2};

// main and aux are the offsets of ten floats, with height and width as two integers in the eight
// bytes before them. The eighth float, 99, is a filler that must not turn up in any result. pose
// is the offset of three angles in radians and a translation.
Bytes MakeDump(size_t size, size_t main, size_t aux, size_t pose) {
  Bytes dump(size);
  Put<uint32_t>(dump, main - 8, {3000, 4000});
  Put<float>(dump, main, {11, 12, 13, 14, 15, 16, 17, 99, 0x1p-10, 0.5});
  // The width times 100 is taken modulo 2^32: the top bit drops out and 80000 remains, so the
  // expected term is 80000 + 2 = 80002.
  Put<uint32_t>(dump, aux - 8, {600, 0x80000000 + 800});  // a hundred times this width wraps
  Put<float>(dump, aux, {21, 22, 23, 24, 25, 26, 27, 99, 2, 3});
  Put<float>(dump, pose, {0.125, -0.25, 0.5, -12, 1, 2});
  return dump;
}

// The size of a dump decides where its parts are and which signs the pose gets. The columns
// rotation, degrees and translation hold the factor 1 or -1 for that part of the pose.
TEST(Converters, EveryDumpSizeHasItsPlacesAndSigns) {
  const struct {
    size_t size, main, aux, pose;
    double rotation, degrees, translation, id;
  } dumps[] = {{1675, 1580, 63, 1647, -1, 1, -1, 167532710}, {2450, 1580, 63, 2422, 1, -1, 1, 245032710},
               {2578, 1708, 191, 2550, 1, -1, 1, 245032710}, {3102, 63, 1580, 3074, 1, -1, 1, 310232710},
               {3230, 191, 1708, 3202, 1, -1, 1, 310232710}, {3690, 63, 1580, 3662, 1, 1, -1, 369032710},
               {3946, 63, 1580, 3918, 1, -1, 1, 394632710},  {4257, 33, 2135, 4216, 1, -1, 1, 425732710},
               {7988, 26, 4230, 7861, 1, -1, 1, 0}};
  for (const auto& dump : dumps) {
    SCOPED_TRACE(dump.size);
    // Floats near 400000 are 1/32 apart, so adding 1/1024 there changes nothing, while a sum of
    // doubles keeps it.
    const double term4 = dump.size == 7988 ? 0 : 0x1p-10;  // lost in a single-precision sum
    // These are 32 doubles: ten for each camera, nine for the pose and three at the end. The id
    // comes last, at index 31.
    const Values expected = Join({{11, 12, 13, 14, 0, 15, 16, 17, 400000 + term4, 300000.5},
                                  {21, 22, 23, 24, 0, 25, 26, 27, 80002, 60003},
                                  Times(dump.rotation, kRadians),
                                  Times(dump.degrees * kDegrees, kRadians),
                                  Times(dump.translation, kTranslation),
                                  {0, 0, dump.id}});
    const Bytes container = Convert(4, MakeDump(dump.size, dump.main, dump.aux, dump.pose));
    EXPECT_THAT(Entry(container, 0xFFB1), Pointwise(DoubleNear(1e-9), expected));
    // The largest dump yields the id 0, which the tagged decoder does not accept.
    EXPECT_EQ(DecodeTagged(container), dump.id ? kOk : kInvalidArgument);
  }
}

TEST(Converters, BlocksOfDoubles) {
  const Bytes input = AsBytes(Steps(0, 64));
  // Two terms of each camera have a hundred times an image dimension added: 8 + 100 * 15 = 1508
  // and 36 + 100 * 43 = 4336.
  const Values cameras = Join({Steps(0, 8), {1508, 1609}, Steps(28, 8), {4336, 4437}});
  const Values xyz = From(Calib_EulerXyzToRotationVector({56, 57, 58}));
  EXPECT_EQ(Entry(Convert(0, input), 0xFFB1),
            Join({cameras, Times(-1, xyz), Steps(56, 6), {0, 0, 666632710}}));
  // Starting at -1 moves the numbers by one place, so the same expected cameras prove that this
  // type skips one leading double. Its three angles are passed on as the rotation, and zeros take
  // the place of the degrees.
  EXPECT_EQ(Entry(Convert(1, AsBytes(Steps(-1, 66))), 0xFFB1),
            Join({cameras, {56, 57, 58, 0, 0, 0, 59, 60, 61, 0, 0, 666632710}}));

  const auto zyx = Calib_EulerZyxToRotationVector({56, 57, 58});
  // Type 2 turns both cameras by a quarter: x and y change places and one centre coordinate is
  // mirrored, as in 15 - 2 = 13. The pose follows, with (x, y, z) becoming (y, -x, z), so the
  // translation 59, 60, 61 becomes 60, -59, 61.
  EXPECT_EQ(Entry(Convert(2, input), 0xFFB1), Join({{1, 0, 3, 15 - 2, 4, 5, 6, 7, 1609, 1508},
                                                    {29, 28, 31, 43 - 30, 32, 33, 34, 35, 4437, 4336},
                                                    {zyx[1], -zyx[0], zyx[2], 57, -56, 58, 60, -59, 61},
                                                    {0, 0, 0}}));
  EXPECT_EQ(DecodeTagged(Convert(2, input)), kInvalidArgument);
}

TEST(Converters, MillimetresBecomePixels) {
  Bytes input = AsBytes(Steps(0, 64));
  // A sensor 4.8 wide with 4000 pixels gives the focal length 2.4 / 4.8 * 4000 = 2000. The offsets
  // from the centre become 2000 + 100 = 2100 and 1500 - 100 = 1400.
  Put<double>(input, 0, {4.8, 2.4, 0.12, -0.12});
  Put<double>(input, 14 * 8, {4.8, 4000, 3000});
  // The width 100.5 shows where it is cut to a whole number. The scale uses 100 / 50 = 2, so 28
  // becomes 56, but the centre is 30 * 2 + 50.25 = 110.25 and the last terms start with 36 + 100 *
  // 100.5 = 10086.
  Put<double>(input, 42 * 8, {50, 100.5, 80});
  const Values expected = Join({{4000, 2000, 2100, 1400, 4, 5, 6, 7, 400008, 300009},
                                {56, 58, 110.25, 102, 32, 33, 34, 35, 10086, 8037},
                                From(Calib_EulerXyzToRotationVector({56, 57, -58})),
                                {56, 57, -58, -59, -60, -61, 0, 0, 666632710}});
  EXPECT_THAT(Entry(Convert(3, input), 0xFFB1), Pointwise(DoubleNear(1e-9), expected));
}

TEST(Converters, Type2IsBuiltInSinglePrecisionForEitherMainCamera) {
  Bytes input = OffsetFloats(512);
  Put<int16_t>(input, 16, {-1, 2});
  Put<int16_t>(input, 44, {3, 4});
  // Height comes before width for both cameras, in hundreds of pixels: 30 and 40 become 3000 and
  // 4000.
  Put<int16_t>(input, 184, {30, 40, 6, 8});
  // The first two angles are stored in the opposite order to kRadians, and the conversion has to
  // exchange them.
  Put<float>(input, 160, {-0.25, 0.125, 0.5});
  const Values a = {12, 12, -1, 2, 0, 216, 220, 224, 4000, 3000};
  const Values b = {40, 40, 3, 4, 0, 228, 232, 236, 800, 600};
  // Repeats the rounding steps in their order: the degrees become floats first, the rotation
  // vector is computed from those in double, and its result is rounded to float again. The id
  // 666632710 ends as 666632704, since floats of that size are 64 apart.
  const auto pose = [](double sign) {
    const auto angle = [&](int i) { return static_cast<float>(sign * kRadians[i] * kDegrees); };
    const Vector3<double> angles = {angle(0), angle(1), angle(2)};
    const auto rounded = Converted<double>(Converted<float>(Calib_EulerXyzToRotationVector(angles)));
    return Join({From(rounded), From(angles), Times(sign, {172, 176, 180}), {0, 0, 666632704}});
  };
  Bytes container(2048);
  ASSERT_EQ(Calib_ConvertType2(input, Type2Mode::kCameraAIsMain, container), kOk);
  EXPECT_EQ(Entry(container, 0xFFC1), Join({a, b, pose(1)}));
  EXPECT_EQ(DecodeTagged(container), kInvalidArgument);
  // With the other camera as main, the camera blocks change places and the whole pose changes
  // sign.
  EXPECT_EQ(Entry(Convert(7, input), 0xFFC1), Join({b, a, pose(-1)}));
}

TEST(Converters, BlocksOf55Values) {
  // Lists the byte offsets, relative to the start of a record, from which the values are read. The
  // entry begins with the number 55 but holds 64 doubles, the last sixteen of them zero.
  const auto from_record_at = [](double at) {
    const auto fields = [&](double offset, int count) { return Steps(at + offset, count, 4); };
    const auto matrix = Calib_RotationVectorToMatrix<double>({at + 172, at + 176, at + 180});
    return Join({{55},
                 fields(4, 2),
                 fields(76, 8),
                 fields(116, 10),
                 fields(164, 2),
                 From(matrix),
                 fields(184, 8),
                 fields(220, 2),
                 fields(28, 2),
                 {at + 216, at + 72},
                 fields(52, 2),
                 Values(16)});
  };
  EXPECT_EQ(Entry(Convert(6, OffsetFloats(512)), 0xFFD1), from_record_at(0));
  const Bytes three = Convert(5, OffsetFloats(2300));
  // The records start at 740, 1260 and 1780 and are 520 bytes long, so the third ends exactly at
  // 2300.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Entry(three, 0xFFD1, i), from_record_at(740 + 520 * i));

  // Type 99 puts the camera at 1580 first, although type 4 starts with the one at 63 for this
  // size. Image sizes are kept as plain numbers here, so the large width does not wrap.
  const Bytes from_dump = Convert(99, MakeDump(3690, 1580, 63, 3662));
  const Values expected = Join({{55, 1000, 0, 11, 12, 13, 14, 0, 15, 16, 17, 4000, 3000},
                                {21, 22, 23, 24, 0, 25, 26, 27, 0x80000000 + 800, 600},
                                From(Calib_RotationVectorToMatrix<double>({-0.125, 0.25, -0.5})),
                                Times(kDegrees, kRadians),
                                {12, -1, -2, 0, 0, 0, 0, 5000},
                                Values(21)});
  EXPECT_THAT(Entry(from_dump, 0xFFB1), Pointwise(DoubleNear(1e-9), expected));
  EXPECT_EQ(DecodeTagged(from_dump), kInvalidArgument);
}

// Every word as a number: one too small to be a normal float is an integer.
Values CountedWords(const Bytes& container) {
  EXPECT_EQ(DecodeTagged(container), kCountedLayout);
  Values values;
  for (const uint32_t word : Entry<uint32_t>(container, 0xFFD2)) {
    // 0x800000 is the bit pattern of the smallest normal positive float. Negative floats have the
    // top bit set and lie far above it, so an integer is recognised as long as it is below
    // 8388608.
    values.push_back(word < 0x800000 ? word : std::bit_cast<float>(word));
  }
  return values;
}

TEST(Converters, ShortCountedBlocks) {
  // The width 0x80000000 + 800 is stored as a float. Floats there are 256 apart, so it becomes
  // 0x80000000 + 768.
  EXPECT_THAT(CountedWords(Convert(100, MakeDump(3102, 1580, 63, 3074))),
              Pointwise(DoubleNear(1e-5), Join({{79, 12021, 999, 5105, 2, 1, 64, 0, 0, 0, 0, 0, 1, 0, 0},
                                                {0, 1, 0, 0, 11, 12, 13, 14, 0, 15, 16, 17, 0x1p-10, 0.5},
                                                {4000, 3000, 21, 22, 23, 24, 0, 25, 26, 27, 2, 3},
                                                {0x80000000 + 768, 600},
                                                kRadians,
                                                Times(-kDegrees, kRadians),
                                                kTranslation,
                                                Values(27)})));
  Bytes record = OffsetFloats(280);
  Put<uint32_t>(record, 0, {77, 1004});
  const Values expected =
      Join({{79, 0, 999, 77, 2, 1, 64, 272, 276, 8, 60, 64, 124, 176, 180, 8, 124, 56, 172},
            Steps(12, 10, 4),
            {72, 76},
            Steps(128, 10, 4),
            {188, 192, 240, 244, 248},
            Times(kDegrees, {240, 244, 248}),
            {252, 256, 260, 0, 0, 52, 0, 0, 32, 36, 40, 0, 0, 0, 148, 152, 156},
            Values(13)});
  // The angles become as large as 248 * 57.3, about 14209, where neighbouring floats are about
  // 0.001 apart; hence the wide tolerance.
  EXPECT_THAT(CountedWords(Convert(102, record)), Pointwise(DoubleNear(1e-3), expected));
}

TEST(Converters, LongCountedBlock) {
  Bytes record = OffsetFloats(760);
  Put<float>(record, 24, {96});
  // 65535 would come back as -1 if these were read as signed numbers.
  Put<uint16_t>(record, 276, {1, 2, 3, 4, 5, 6, 7, 65535});
  // These ten floats start at 550, which is not a multiple of four, so OffsetFloats cannot supply
  // them.
  Put<float>(record, 550, {550, 554, 558, 562, 566, 570, 574, 578, 582, 586});
  const Values expected =
      Join({{111, 4, 8, 12, 2, 1, 96, 550, 554, 36, 558, 562, 48, 566, 570, 60, 64, 574, 578},
            Steps(76, 35, 4),
            {586, 220, 224},
            Steps(228, 12, 4),
            {1, 2, 3, 4, 92, 108, 112, 5, 6, 7, 65535, 140, 156, 160, 292, 296, 300},
            Times(1 / kDegrees, {292, 296, 300}),
            {304, 308, 312, 208, 212},
            Values(17)});
  EXPECT_THAT(CountedWords(Convert(101, record)), Pointwise(DoubleNear(1e-6), expected));
}

TEST(Converters, RefusalsWriteNothing) {
  // Most rows miss an accepted size by one byte, such as 511 for 512 or 2451 for 2450. The status
  // for a wrong input size depends on the type, and for type 100 also on the output size.
  const struct {
    int type;
    size_t input, output;
    StatusCode status;
  } cases[] = {{50, 512, 2048, 2},  {103, 512, 2048, 2},  {-1, 512, 2048, 2},   {0, 511, 2048, 2},
               {0, 512, 2047, 2},   {4, 2451, 2048, 2},   {5, 2299, 2048, 1},   {99, 3102, 2048, 1},
               {101, 761, 2048, 1}, {100, 3101, 2048, 1}, {100, 3101, 4096, 2}, {100, 0, 2048, 2},
               {102, 280, 2048, 1}, {102, 281, 2048, 2}};
  const Bytes input(4096);
  for (const auto& [type, input_size, output_size, status] : cases) {
    // The filler 9 shows that a refusal leaves the output untouched.
    Bytes output(output_size, 9);
    EXPECT_EQ(Calib_ConvertModule(ModuleType{type}, {input.data(), input_size}, output), status) << type;
    EXPECT_EQ(output, Bytes(output_size, 9)) << type;
  }
  Bytes output(2048);
  HostMemFailNth(1);
  // 2300 zero bytes have an accepted size, so the status comes from the failed allocation.
  EXPECT_EQ(Calib_ConvertModule(ModuleType::kThreeFloatRecords, Bytes(2300), output), kOutOfMemory);
}

}  // namespace
}  // namespace zeltora
