#include "stereo/segmentation.h"

#include <algorithm>

#include "base/buffer.h"
#include "base/numeric.h"
#include "image/image.h"
#include "nn/core/codes.h"
#include "runner/model_runner.h"
#include "stereo/stereo.h"
#include "threading/thread.h"

namespace zeltora {
namespace {

constexpr uint8_t kSubjectLabel = 1;
constexpr int kInputChannels = 3;

// A clockwise turn of the frame, and what it does to the frame's axes.
struct Turn {
  int32_t degrees = 0;
  bool transposed = false;  // x runs along the labels' columns
  bool x_reversed = false;
  bool y_reversed = false;
};

// How the camera is held, as the first focus region's value tells; any other value is upright.
enum Pose : int32_t { kQuarterTurn = 2, kThreeQuarterTurn = 3, kHalfTurn = 4 };

Turn TurnFor(int32_t pose) {
  switch (pose) {
    case kQuarterTurn:
      return {.degrees = 90, .transposed = true, .y_reversed = true};
    case kThreeQuarterTurn:
      return {.degrees = 270, .transposed = true, .x_reversed = true};
    case kHalfTurn:
      return {.degrees = 180, .x_reversed = true, .y_reversed = true};
    default:
      return {};
  }
}

// One axis of the map, on the axis of the labels that it runs along.
struct Axis {
  static constexpr ptrdiff_t kOutside = -1;

  // How far the nearest label lies from the first, in bytes.
  ptrdiff_t Offset(int position) const {
    const float place =
        static_cast<float>(position) / (static_cast<float>(map_size) / static_cast<float>(label_size));
    const int index =
        SaturateCast<int>((reversed ? static_cast<float>(label_size - 1) - place : place) + 0.5);
    return index >= 0 && index < label_size ? index * label_step : kOutside;
  }

  int map_size;
  int label_size;
  ptrdiff_t label_step;
  bool reversed;
};

// Marks the subject in a map that is all background.
void MarkSubject(Plane<const uint8_t> labels, const Turn& turn, Plane<uint8_t> map) {
  const auto axis = [&labels](int map_size, bool along_rows, bool reversed) {
    return along_rows ? Axis{map_size, labels.width, 1, reversed}
                      : Axis{map_size, labels.height, labels.pitch, reversed};
  };
  const Axis x_axis = axis(map.width, !turn.transposed, turn.x_reversed);
  const Axis y_axis = axis(map.height, turn.transposed, turn.y_reversed);
  HeapBuffer<ptrdiff_t> x_offsets;
  if (!x_offsets.Allocate(map.width)) return;
  for (int x = 0; x < map.width; ++x) x_offsets[x] = x_axis.Offset(x);

  for (int y = 0; y < map.height; ++y) {
    const ptrdiff_t y_offset = y_axis.Offset(y);
    if (y_offset == Axis::kOutside) continue;
    uint8_t* code = map.row(y);
    for (const ptrdiff_t x_offset : x_offsets) {
      if (x_offset != Axis::kOutside && labels.data[y_offset + x_offset] == kSubjectLabel)
        *code = kSubjectDepthCode;
      ++code;
    }
  }
}

// The runner does not take YV12. Makes `frame` an NV21 record of the same luma and the new `chroma`; the pair
// of an odd width's last column repeats the one before it.
bool InterleaveChroma(PlanarImage& frame, PlaneBuffer<uint8_t, StandardHeap>& chroma) {
  const Plane<const uint8_t> v = Image_Plane(frame, 1);
  const Plane<const uint8_t> u = Image_Plane(frame, 2);
  const PlanarImage interleaved = {kNv21, frame.width, frame.height, {frame.plane[0]}, {frame.pitch[0]}};
  const Plane<uint8_t> shape = Image_Plane(interleaved, 1);
  if (v.empty() || !chroma.Allocate(shape.width, shape.height)) return false;
  const Plane<uint8_t> pairs = chroma.view();
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < pairs.width / 2; ++x) {
      const int column = std::min(x, v.width - 1);
      pairs.at(2 * x, y) = v.at(column, y);
      pairs.at(2 * x + 1, y) = u.at(column, y);
    }
  }
  frame = interleaved;
  frame.plane[1] = pairs.data;
  frame.pitch[1] = pairs.width;
  return true;
}

// The runner's own status for it, or the inference engine's, which the runner passes on.
bool LacksMemory(StatusCode status) {
  return status == kOutOfMemory || status == static_cast<StatusCode>(nn::KivoStatus::kNoMemory);
}

}  // namespace

Segmenter::~Segmenter() {
  if (model_) ModelRunner_Destroy(&model_);
}

StatusCode Segmenter::CreateModel(uint32_t model_id) {
  if (model_) return kOk;
  ModelInstance* model = nullptr;
  StatusCode status = kOutOfMemory;
  RunCatchingBadAlloc([&] { status = ModelRunner_Create(nullptr, static_cast<int32_t>(model_id), &model); });
  if (LacksMemory(status)) {
    ModelRunner_Destroy(&model);
    return kOutOfMemory;
  }
  model_ = model;
  uint32_t classes = 0;
  if (model_) ModelRunner_GetSizes(model_, &label_width_, &label_height_, &classes);
  return kOk;
}

StatusCode Segmenter::WriteDepthMap(const PlanarImage& frame, int32_t pose, Plane<uint8_t> map) {
  FillPlane(map, kBackgroundDepthCode);
  if (!model_) return kOk;
  const Turn turn = TurnFor(pose);
  PlaneBuffer<uint8_t, StandardHeap> labels;
  if (!labels.Allocate(static_cast<int>(label_width_), static_cast<int>(label_height_))) return kOutOfMemory;
  const StatusCode status = Label(frame, turn.degrees, labels.view());
  if (status == kOk) MarkSubject(labels.view(), turn, map);
  return LacksMemory(status) ? kOutOfMemory : kOk;
}

StatusCode Segmenter::Label(const PlanarImage& frame, int32_t degrees, Plane<uint8_t> labels) {
  PlanarImage source = frame;
  PlaneBuffer<uint8_t, StandardHeap> chroma;
  if (source.format == kYv12 && !InterleaveChroma(source, chroma)) return kOutOfMemory;
  HeapBuffer<uint8_t> input;
  if (!input.AllocateZeroed(size_t{kInputChannels} * labels.width * labels.height)) return kOutOfMemory;
  StatusCode status = ModelRunner_ClearMask(model_);
  if (status == kOk)
    status = ModelRunner_SetInput(model_, &source, nullptr, degrees, input.data(), ResampleMode::kBilinear);
  if (status != kOk) return status;
  status = ModelRunner_Run(model_, input.data(), labels.data);
  // A failed run would leave background until the next frame's run has ended; a run that fails now and then
  // is over at once.
  if (status != kOk && ModelRunner_ClearMask(model_) == kOk)
    status = ModelRunner_Run(model_, input.data(), labels.data);
  return status;
}

}  // namespace zeltora
