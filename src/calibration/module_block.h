// The blocks of values that calibration layouts are made of. Inside a container they are doubles, in the raw
// layouts floats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "calibration/calibration_record.h"
#include "calibration/rotation.h"

namespace zeltora {

template <class To, class From, size_t N>
std::array<To, N> Converted(const std::array<From, N>& values) {
  std::array<To, N> converted;
  for (size_t i = 0; i < N; ++i) converted[i] = static_cast<To>(values[i]);
  return converted;
}

template <class T>
Vector3<T> Negated(const Vector3<T>& v) {
  return {-v[0], -v[1], -v[2]};
}

template <class T>
struct CameraBlock {
  T fx, fy, cx, cy;
  T unused;
  Vector3<T> lens;  // terms 1 to 3
  T packed_width;   // width x 100 + term 4
  T packed_height;  // height x 100 + term 5
};

template <class T>
struct ModuleBlock {
  CameraBlock<T> main;
  CameraBlock<T> aux;
  Vector3<T> rotation;  // as a rotation vector
  Vector3<T> degrees;   // the same rotation as three angles
  Vector3<T> translation;
  T spare;
  T first_id;  // one of the two holds the layout id, the other 0
  T second_id;
};

inline constexpr uint32_t kValues55Count = 55;

struct Values55Block {
  double count;
  double version;
  double layout_id;
  CameraBlock<double> main;
  CameraBlock<double> aux;
  Matrix3<double> rotation;  // not read; the angles count
  Vector3<double> degrees;
  Vector3<double> translation;
  std::array<double, 26> further;
};

static_assert(sizeof(ModuleBlock<float>) == 128 && sizeof(ModuleBlock<double>) == 256);
static_assert(offsetof(ModuleBlock<double>, translation) == 26 * sizeof(double));
static_assert(sizeof(Values55Block) == 512 && offsetof(Values55Block, degrees) == 32 * sizeof(double));

// What a CalibrationRecord takes from a module block, in the record's order: all but the further lens terms.
template <class T>
using ModuleValues = std::array<T, 24>;

template <class T>
ModuleValues<T> ToModuleValues(const ModuleBlock<T>& block) {
  const CameraBlock<T>& main = block.main;
  const CameraBlock<T>& aux = block.aux;
  // clang-format off
  return {block.rotation[0], block.rotation[1], block.rotation[2],
          block.translation[0], block.translation[1], block.translation[2],
          main.lens[0], main.lens[1], main.packed_width, main.packed_height, main.lens[2],
          aux.lens[0], aux.lens[1], aux.packed_width, aux.packed_height, aux.lens[2],
          main.fx, main.fy, main.cx, main.cy,
          aux.fx, aux.fy, aux.cx, aux.cy};
  // clang-format on
}

// Leaves the record's further lens terms as they are.
template <class T>
void StoreModuleValues(const ModuleValues<T>& values, CalibrationRecord& record) {
  auto next = [value = values.begin()]() mutable { return static_cast<float>(*value++); };
  record.rotation = {next(), next(), next()};
  record.translation = {next(), next(), next()};
  for (LensTerms* lens : {&record.main_lens, &record.aux_lens}) {
    *lens = {next(), next(), next(), next(), next(), lens->further};
  }
  record.main_intrinsics = {next(), next(), next(), next()};
  record.aux_intrinsics = {next(), next(), next(), next()};
}

// Sets the block's angles, and its rotation vector from them.
template <class T>
void SetXyzAngles(ModuleBlock<T>& block, const Vector3<T>& degrees) {
  block.degrees = degrees;
  block.rotation = Converted<T>(Calib_EulerXyzToRotationVector(Converted<double>(degrees)));
}

// Makes the auxiliary camera the main one.
template <class T>
void Calib_SwapCameras(ModuleBlock<T>& block) {
  std::swap(block.main, block.aux);
  SetXyzAngles(block, Negated(block.degrees));
  block.translation = Negated(block.translation);
}

}  // namespace zeltora
