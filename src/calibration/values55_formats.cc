// The formats that become a block of 55 values.
#include <bit>

#include "calibration/module_formats.h"

namespace zeltora {
namespace {

// Each run gives the first value to fill, the byte offset of its floats and their number. The
// targets follow on, 1 + 2 = 3 and 3 + 8 = 11, up to 21 + 2 = 23; the nine values 23 to 31 are
// left for the rotation matrix.
constexpr FieldRun kFloatRecordRuns[] = {{1, 4, 2},    {3, 76, 8},  {11, 116, 10}, {21, 164, 2}, {32, 184, 8},
                                         {40, 220, 2}, {42, 28, 2}, {44, 216},     {45, 72},     {46, 52, 2}};
constexpr size_t kFloatRecordRotationVector = 172;

constexpr DumpOffsets kDumpOffsets = {.main = 1580, .aux = 63, .pose = 3662};
constexpr double kDumpVersion = 1000;
constexpr std::array<double, 26> kDumpFurtherValues = {0, 0, 0, 0, 5000};

}  // namespace

Values55Block Values55FromFloatRecord(const ByteReader& input) {
  // Value 0, the count, is set here because no run covers it; the others start at zero.
  std::array<double, sizeof(Values55Block) / sizeof(double)> values = {kValues55Count};
  CopyRuns<float>(input, kFloatRecordRuns, values.data());
  auto block = std::bit_cast<Values55Block>(values);
  block.rotation =
      Calib_RotationVectorToMatrix(Converted<double>(input.At<Vector3<float>>(kFloatRecordRotationVector)));
  return block;
}

// The sizes are not packed and the id is 0, so the tagged decoder does not recognise this block.
Values55Block Values55FromDump(const ByteReader& input) {
  const auto [main, aux, pose] = ReadDump(input, kDumpOffsets);
  // A negated rotation vector turns the other way about the same axis, so `rotation` is the
  // transpose of the pose's own matrix, while `degrees` is taken from the vector as it stands.
  return {.count = kValues55Count,
          .version = kDumpVersion,
          .layout_id = 0,
          .main = main.ToBlock(main.width, main.height),
          .aux = aux.ToBlock(aux.width, aux.height),
          .rotation = Calib_RotationVectorToMatrix(Negated(Converted<double>(pose.rotation))),
          .degrees = ToDegrees(pose.rotation),
          .translation = Negated(Converted<double>(pose.translation)),
          .further = kDumpFurtherValues};
}

}  // namespace zeltora
