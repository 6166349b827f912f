// The formats that become a module block.
#include <algorithm>
#include <bit>
#include <utility>

#include "base/numeric.h"
#include "calibration/module_formats.h"

namespace zeltora {
namespace {

// By the rule for stamped ids this reads as 32 values of kind 710; a ModuleBlock has 32 elements.
constexpr double kLayoutId = 666632710;

enum class Sign { kPlus, kMinus };
using enum Sign;

Vector3<double> Signed(Sign sign, const Vector3<double>& v) { return sign == kMinus ? Negated(v) : v; }

// How a dump of one exact size is read. The signs apply separately to the rotation vector, the
// degrees and the translation.
struct DumpLayout {
  size_t size;
  DumpOffsets offsets;
  Sign rotation, degrees, translation;
  double layout_id;
  bool packs_in_single_precision = false;
};

constexpr size_t kPrefix = 128;

// Sizes must be unique, as the lookup takes the first match. The offsets are main, aux and pose;
// main lies behind aux in the first three rows. A prefixed row shifts all three by 128 but keeps
// the id of the plain layout. The id 0 leaves the block unstamped.
constexpr DumpLayout kDumpLayouts[] = {
    {1675, {1580, 63, 1647}, kMinus, kPlus, kMinus, 167532710},
    {2450, {1580, 63, 2422}, kPlus, kMinus, kPlus, 245032710},
    {kPrefix + 2450, {kPrefix + 1580, kPrefix + 63, kPrefix + 2422}, kPlus, kMinus, kPlus, 245032710},
    {3102, {63, 1580, 3074}, kPlus, kMinus, kPlus, 310232710},
    {kPrefix + 3102, {kPrefix + 63, kPrefix + 1580, kPrefix + 3074}, kPlus, kMinus, kPlus, 310232710},
    {3690, {63, 1580, 3662}, kPlus, kPlus, kMinus, 369032710},
    {3946, {63, 1580, 3918}, kPlus, kMinus, kPlus, 394632710},
    {4257, {33, 2135, 4216}, kPlus, kMinus, kPlus, 425732710},
    {7988, {26, 4230, 7861}, kPlus, kMinus, kPlus, 0, true},
};

const DumpLayout* FindDumpLayout(size_t size) {
  const auto found = std::ranges::find(kDumpLayouts, size, &DumpLayout::size);
  return found == std::end(kDumpLayouts) ? nullptr : found;
}

// Width 4000 with term 0.01 gives 400000.01 in double precision. Floats of this size lie 1/32
// apart, so in single precision the term is lost and the result is 400000.
CameraBlock<double> PackDumpCamera(const DumpCamera& camera, const DumpLayout& layout) {
  const auto pack = [&](uint32_t size, float term) -> double {
    const uint32_t hundredfold = size * 100u;
    if (layout.packs_in_single_precision) return static_cast<float>(hundredfold) + term;
    return static_cast<double>(hundredfold) + term;
  };
  return camera.ToBlock(pack(camera.width, camera.term4), pack(camera.height, camera.term5));
}

// The formats of doubles: two cameras and a pose.
struct DoublesCamera {
  CameraBlock<double> values;  // with bare terms 4 and 5 in place of the packed sizes
  std::array<double, 4> unused;
  double sensor_width;  // in the unit of the focal lengths, where that is not pixels
  double width, height;
  std::array<double, 11> more_unused;

  CameraBlock<double> Packed() const {
    CameraBlock<double> block = values;
    block.packed_width += 100 * width;
    block.packed_height += 100 * height;
    return block;
  }
};

struct DoublesRecord {
  DoublesCamera main, aux;
  Vector3<double> angles, translation;

  // Without its rotation vector and id.
  ModuleBlock<double> ToBlock() const {
    return {.main = main.Packed(), .aux = aux.Packed(), .degrees = angles, .translation = translation};
  }
};
static_assert(offsetof(DoublesCamera, width) == 15 * sizeof(double) &&
              offsetof(DoublesRecord, angles) == 56 * sizeof(double));

// The point (x, y) moves to (y, width - x): with width 4000, (1900, 1500) becomes (1500, 2100).
// `width` is the plain width from before the turn, as the packed one includes term 4. Terms 4 and
// 5 change places along with the sizes.
void TurnQuarter(CameraBlock<double>& camera, double width) {
  std::swap(camera.fx, camera.fy);
  camera.cx = std::exchange(camera.cy, width - camera.cx);
  std::swap(camera.packed_width, camera.packed_height);
}

Vector3<double> TurnedQuarter(const Vector3<double>& v) { return {v[1], -v[0], v[2]}; }

// The principal point is given from the image's centre.
void ToPixels(CameraBlock<double>& camera, const DoublesCamera& source) {
  // One pitch serves both axes. A sensor width of 6 over 4000 pixels gives 0.0015, so a focal
  // length of 4.5 becomes 3000 and a cx of 0.03 becomes 20 + 2000 = 2020.
  const double pixel_pitch = source.sensor_width / SaturateCast<int32_t>(source.width);
  camera.fx /= pixel_pitch;
  camera.fy /= pixel_pitch;
  camera.cx = camera.cx / pixel_pitch + source.width / 2;
  camera.cy = camera.cy / pixel_pitch + source.height / 2;
}

// Byte offsets in the type-2 layout.
struct Type2Camera {
  size_t focal_length, principal_point, height_and_width, lens;
};
constexpr Type2Camera kType2CameraA = {12, 16, 184, 216};
constexpr Type2Camera kType2CameraB = {40, 44, 188, 228};
constexpr size_t kType2Angles = 160;  // the second angle comes first
constexpr size_t kType2Translation = 172;

// One focal length serves both axes, and height is stored before width. No terms 4 and 5 are
// added, so the packed sizes are plain multiples of 100, which a float holds exactly even for
// 32767.
CameraBlock<float> ReadType2Camera(const ByteReader& input, const Type2Camera& at) {
  const auto pair_at = [&](size_t offset) {
    return Converted<float>(input.At<std::array<int16_t, 2>>(offset));
  };
  const float focal_length = input.At<float>(at.focal_length);
  const auto [cx, cy] = pair_at(at.principal_point);
  const auto [height, width] = pair_at(at.height_and_width);
  return {focal_length, focal_length, cx, cy, 0, input.At<Vector3<float>>(at.lens),
          100 * width,  100 * height};
}

}  // namespace

bool IsDumpSize(size_t size) { return FindDumpLayout(size) != nullptr; }

ModuleBlock<double> BlockFromDump(const ByteReader& input) {
  const DumpLayout& layout = *FindDumpLayout(input.size());
  const Dump dump = ReadDump(input, layout.offsets);
  return {.main = PackDumpCamera(dump.main, layout),
          .aux = PackDumpCamera(dump.aux, layout),
          .rotation = Signed(layout.rotation, Converted<double>(dump.pose.rotation)),
          .degrees = Signed(layout.degrees, ToDegrees(dump.pose.rotation)),
          .translation = Signed(layout.translation, Converted<double>(dump.pose.translation)),
          .second_id = layout.layout_id};
}

ModuleBlock<double> BlockFromDoubles(const ByteReader& input) {
  ModuleBlock<double> block = input.At<DoublesRecord>(0).ToBlock();
  // EulerXyzMatrix transposes its product, so the negation yields the vector of the untransposed
  // one.
  block.rotation = Negated(Calib_EulerXyzToRotationVector(block.degrees));
  block.second_id = kLayoutId;
  return block;
}

// The record starts after one leading double, and its three angles are already a rotation vector.
// They move to `rotation`, which leaves the degrees zero.
ModuleBlock<double> BlockFromDoublesWithRotationVector(const ByteReader& input) {
  ModuleBlock<double> block = input.At<DoublesRecord>(sizeof(double)).ToBlock();
  block.rotation = std::exchange(block.degrees, {});
  block.second_id = kLayoutId;
  return block;
}

ModuleBlock<double> BlockFromDoublesTurned(const ByteReader& input) {
  const auto record = input.At<DoublesRecord>(0);
  ModuleBlock<double> block = record.ToBlock();
  TurnQuarter(block.main, record.main.width);
  TurnQuarter(block.aux, record.aux.width);
  // The vector is made from the stored angles and turned afterwards: turning the angles first
  // would tie them to other axes of the Z, Y, X order.
  block.rotation = TurnedQuarter(Calib_EulerZyxToRotationVector(record.angles));
  block.degrees = TurnedQuarter(record.angles);
  block.translation = TurnedQuarter(record.translation);
  return block;
}

ModuleBlock<double> BlockFromDoublesInMillimetres(const ByteReader& input) {
  const auto record = input.At<DoublesRecord>(0);
  ModuleBlock<double> block = record.ToBlock();
  ToPixels(block.main, record.main);
  ToPixels(block.aux, record.aux);
  // The third angle changes sign before the call, so that the degrees and the rotation vector made
  // from them agree.
  SetXyzAngles(block, {record.angles[0], record.angles[1], -record.angles[2]});
  block.translation = Negated(record.translation);
  block.second_id = kLayoutId;
  return block;
}

// Built in single precision, which also rounds the id: the tagged decoder does not recognise this block.
ModuleBlock<double> BlockFromType2(const ByteReader& input, Type2Mode mode) {
  ModuleBlock<float> block = {.main = ReadType2Camera(input, kType2CameraA),
                              .aux = ReadType2Camera(input, kType2CameraB),
                              .translation = input.At<Vector3<float>>(kType2Translation),
                              .second_id = static_cast<float>(kLayoutId)};
  auto angles = input.At<Vector3<float>>(kType2Angles);
  std::swap(angles[0], angles[1]);
  SetXyzAngles(block, Converted<float>(ToDegrees(angles)));
  // The swap must follow SetXyzAngles, because it negates the degrees and makes the rotation
  // vector anew from them.
  if (mode == Type2Mode::kCameraBIsMain) Calib_SwapCameras(block);

  using Floats = std::array<float, sizeof(block) / sizeof(float)>;
  // Each of the 32 floats is widened by itself, which works because the block consists of T alone.
  // The id arrives as 666632704.
  return std::bit_cast<ModuleBlock<double>>(Converted<double>(std::bit_cast<Floats>(block)));
}

}  // namespace zeltora
