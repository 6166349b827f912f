#include "stereo/motion.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr int kBorder = 10;
constexpr int kSampleSpacing = 2;
constexpr int kMaxRefinements = 15;
constexpr float kSettledStep = 0.03f;
constexpr float kMinDeterminant = 100;

// A pixel of the previous plane.
struct Sample {
  int16_t x;
  int16_t y;
  int8_t gradient_x;
  int8_t gradient_y;
  uint8_t value;
};

// Sums of the products of the gradients with each other, and with the error e.
struct Sums {
  float xx = 0, yy = 0, xy = 0;
  float xe = 0, ye = 0;
};

float Sum(Plane<const uint8_t> plane) {
  return std::accumulate(Flat(plane).begin(), Flat(plane).end(), 0.0f);
}

size_t CollectSamples(Plane<const uint8_t> previous, Plane<const uint8_t> depth, float depth_limit,
                      Sample* samples) {
  size_t count = 0;
  for (int y = kBorder; y < previous.height - kBorder; y += kSampleSpacing) {
    for (int x = kBorder; x < previous.width - kBorder; x += kSampleSpacing) {
      if (!(depth.at(x, y) < depth_limit)) continue;
      samples[count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<int8_t>((previous.at(x + 1, y) - previous.at(x - 1, y)) / 2),
                          static_cast<int8_t>((previous.at(x, y + 1) - previous.at(x, y - 1)) / 2),
                          previous.at(x, y)};
    }
  }
  return count;
}

// Over the samples that the shift leaves inside the current plane.
Sums Compare(std::span<const Sample> samples, Plane<const uint8_t> current, Shift shift, float brightening) {
  Sums sums;
  for (const Sample& sample : samples) {
    const float x = sample.x + shift.x;
    const float y = sample.y + shift.y;
    if (!(x > -1 && x < current.width - 1 && y > -1 && y < current.height - 1)) continue;
    const int column = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const uint8_t* above = &current.at(column, row);
    const uint8_t* below = above + current.pitch;
    const float top = above[0] + (x - column) * (above[1] - above[0]);
    const float bottom = below[0] + (x - column) * (below[1] - below[0]);
    const int error = static_cast<int>(brightening + sample.value - (top + (y - row) * (bottom - top)));
    sums.xx += sample.gradient_x * sample.gradient_x;
    sums.yy += sample.gradient_y * sample.gradient_y;
    sums.xy += sample.gradient_x * sample.gradient_y;
    sums.xe += sample.gradient_x * error;
    sums.ye += sample.gradient_y * error;
  }
  return sums;
}

}  // namespace

void Stereo_EstimateShift(HostHeap heap, Plane<const uint8_t> previous, Plane<const uint8_t> current,
                          Plane<const uint8_t> depth, Shift& shift, float mask_scale) {
  HostBuffer<Sample> memory;
  if (!memory.Allocate((previous.width / kSampleSpacing) * (previous.height / kSampleSpacing), heap)) return;
  const auto pixels = static_cast<float>(Flat(previous).size());
  const float brightening = (Sum(current) - Sum(previous)) / pixels;
  const std::span<const Sample> samples =
      memory.span().first(CollectSamples(previous, depth, mask_scale * Sum(depth) / pixels, memory.data()));

  // The normal matrix of the first pass serves them all.
  const Sums first = Compare(samples, current, shift, brightening);
  const float determinant = first.xx * first.yy - first.xy * first.xy;
  if (std::abs(determinant) < kMinDeterminant) return;
  for (int pass = 0; pass <= kMaxRefinements; ++pass) {
    const Sums now = pass == 0 ? first : Compare(samples, current, shift, brightening);
    const Shift step = {(first.yy * now.xe - first.xy * now.ye) / determinant,
                        (first.xx * now.ye - first.xy * now.xe) / determinant};
    shift = {shift.x + step.x, shift.y + step.y};
    if (pass > 0 && std::abs(step.x) < kSettledStep && std::abs(step.y) < kSettledStep) break;
  }
}

float MotionWeight(Shift shift) {
  constexpr float kWeightPerPixel = 0.125f;
  return std::clamp((std::abs(shift.x) + std::abs(shift.y)) * kWeightPerPixel, kMinMotionWeight,
                    kMaxMotionWeight);
}

}  // namespace zeltora
