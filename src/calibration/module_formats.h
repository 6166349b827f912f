// What the converters are made of: one builder for each format of a camera module. None checks a size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "calibration/byte_reader.h"
#include "calibration/converters.h"
#include "calibration/module_block.h"

namespace zeltora {

template <class T>
Vector3<double> ToDegrees(const Vector3<T>& radians) {
  Vector3<double> angles = Converted<double>(radians);
  for (double& angle : angles) angle = angle / std::numbers::pi * 180;
  return angles;
}

// `count` consecutive fields from byte `offset` on go to the elements from `destination` on.
struct FieldRun {
  size_t destination;
  size_t offset;
  size_t count = 1;
};

template <class Field, class Element>
void CopyRuns(const ByteReader& input, std::span<const FieldRun> runs, Element* elements) {
  for (const FieldRun& run : runs) {
    const ByteReader fields = input.From(run.offset);
    for (size_t i = 0; i < run.count; ++i) elements[run.destination + i] = fields.Element<Field>(i);
  }
}

// A dump of a module's memory holds two camera records and a pose, at places that its size tells.
struct DumpCamera {
  uint32_t height, width;
  float fx, fy, cx, cy;
  Vector3<float> lens;  // terms 1 to 3
  float unused;
  float term4, term5;

  // The block that has the given values in place of the packed sizes.
  CameraBlock<double> ToBlock(double packed_width, double packed_height) const {
    return {fx, fy, cx, cy, 0, Converted<double>(lens), packed_width, packed_height};
  }
};
static_assert(sizeof(DumpCamera) == 48 && offsetof(DumpCamera, fx) == 8);

struct DumpPose {
  Vector3<float> rotation;  // radians
  Vector3<float> translation;
};

struct Dump {
  DumpCamera main;
  DumpCamera aux;
  DumpPose pose;
};

// Where the focal lengths of the two cameras, and the pose, start.
struct DumpOffsets {
  size_t main, aux, pose;
};

inline Dump ReadDump(const ByteReader& input, const DumpOffsets& offsets) {
  constexpr size_t kLead = offsetof(DumpCamera, fx);
  return {input.At<DumpCamera>(offsets.main - kLead), input.At<DumpCamera>(offsets.aux - kLead),
          input.At<DumpPose>(offsets.pose)};
}

bool IsDumpSize(size_t size);
ModuleBlock<double> BlockFromDump(const ByteReader& input);  // of a size that IsDumpSize accepts
ModuleBlock<double> BlockFromDoubles(const ByteReader& input);
ModuleBlock<double> BlockFromDoublesWithRotationVector(const ByteReader& input);
ModuleBlock<double> BlockFromDoublesTurned(const ByteReader& input);
ModuleBlock<double> BlockFromDoublesInMillimetres(const ByteReader& input);
ModuleBlock<double> BlockFromType2(const ByteReader& input, Type2Mode mode);

Values55Block Values55FromFloatRecord(const ByteReader& input);
Values55Block Values55FromDump(const ByteReader& input);

using ShortCountedBlock = std::array<uint32_t, 79>;
using LongCountedBlock = std::array<uint32_t, 111>;
ShortCountedBlock CountedFromDump(const ByteReader& input);
ShortCountedBlock CountedFromShortRecord(const ByteReader& input);
LongCountedBlock CountedFromLongRecord(const ByteReader& input);

}  // namespace zeltora
