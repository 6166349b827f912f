// The formats that become a counted block. The library only passes these words on, so most have no names.
#include <algorithm>
#include <bit>

#include "calibration/module_formats.h"

namespace zeltora {
namespace {

// Word positions in a short block.
constexpr size_t kMainCamera = 19;
constexpr size_t kAuxCamera = 31;
constexpr size_t kRadians = 43;
constexpr size_t kDegrees = 46;
constexpr size_t kTranslation = 49;

constexpr DumpOffsets kDumpOffsets = {.main = 1580, .aux = 63, .pose = 3074};
constexpr ShortCountedBlock kDumpConstants = {79, 12021, 999, 5105, 2, 1, 64, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};

constexpr ShortCountedBlock kShortRecordConstants = {79, 0, 999, 0, 2, 1, 64};
constexpr size_t kShortRecordRadians = 240;
// clang-format off
constexpr FieldRun kShortRecordRuns[] = {
    {3, 0}, {7, 272, 2}, {9, 8}, {10, 60, 2}, {12, 124}, {13, 176, 2}, {15, 8}, {16, 124}, {17, 56}, {18, 172},
    {kMainCamera, 12, 10}, {kMainCamera + 10, 72, 2},
    {kAuxCamera, 128, 10}, {kAuxCamera + 10, 188, 2},
    {kRadians, kShortRecordRadians, 3}, {kTranslation, 252, 3},
    {54, 52}, {57, 32, 3}, {63, 148, 3}};

constexpr std::array<float, 6> kLongRecordConstants = {111, 0, 0, 0, 2, 1};
constexpr size_t kLongRecordDegrees = 292;
constexpr size_t kLongBlockRadians = 86;
constexpr FieldRun kLongRecordRuns[] = {
    {1, 4, 3}, {6, 24}, {7, 550, 2}, {9, 36}, {10, 558, 2}, {12, 48}, {13, 566, 2}, {15, 60, 2}, {17, 574, 2},
    {19, 76, 35}, {54, 586}, {55, 220, 14},
    {73, 92}, {74, 108, 2}, {80, 140}, {81, 156, 2},
    {83, kLongRecordDegrees, 3}, {89, 304, 3}, {92, 208, 2}};
// clang-format on
constexpr FieldRun kLongRecordHalfWordRuns[] = {{69, 276, 4}, {76, 284, 4}};

template <class T, size_t N>
void PutFloats(const std::array<T, N>& values, uint32_t* words) {
  for (const T value : values) *words++ = std::bit_cast<uint32_t>(static_cast<float>(value));
}

void PutCamera(const DumpCamera& camera, uint32_t* words) {
  PutFloats(std::array{camera.fx, camera.fy, camera.cx, camera.cy, 0.0f, camera.lens[0], camera.lens[1],
                       camera.lens[2], camera.term4, camera.term5, static_cast<float>(camera.width),
                       static_cast<float>(camera.height)},
            words);
}

}  // namespace

ShortCountedBlock CountedFromDump(const ByteReader& input) {
  const auto [main, aux, pose] = ReadDump(input, kDumpOffsets);
  ShortCountedBlock words = kDumpConstants;
  PutCamera(main, &words[kMainCamera]);
  PutCamera(aux, &words[kAuxCamera]);
  PutFloats(pose.rotation, &words[kRadians]);
  PutFloats(Negated(ToDegrees(pose.rotation)), &words[kDegrees]);
  PutFloats(pose.translation, &words[kTranslation]);
  return words;
}

ShortCountedBlock CountedFromShortRecord(const ByteReader& input) {
  ShortCountedBlock words = kShortRecordConstants;
  CopyRuns<uint32_t>(input, kShortRecordRuns, words.data());
  PutFloats(ToDegrees(input.At<Vector3<float>>(kShortRecordRadians)), &words[kDegrees]);
  return words;
}

LongCountedBlock CountedFromLongRecord(const ByteReader& input) {
  std::array<float, LongCountedBlock().size()> computed{};
  std::ranges::copy(kLongRecordConstants, computed.begin());
  CopyRuns<uint16_t>(input, kLongRecordHalfWordRuns, computed.data());
  const auto degrees = input.At<Vector3<float>>(kLongRecordDegrees);
  std::ranges::transform(degrees, &computed[kLongBlockRadians],
                         [](float angle) { return static_cast<float>(angle * std::numbers::pi / 180); });

  auto words = std::bit_cast<LongCountedBlock>(computed);
  CopyRuns<uint32_t>(input, kLongRecordRuns, words.data());
  return words;
}

}  // namespace zeltora
