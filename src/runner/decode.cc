/*
 * Runs a model's first network and turns what it yields into the caller's float planes.
 * ModelRunner_RunAndDecode picks the path by the type's decoder: scores go straight into the
 * output and then update the mask, while instance results go to buffers of the instance, from
 * which the chosen masks are copied out. RunNetwork feeds both paths. The runs do not compare
 * buffer sizes; CanDecodeSafely does, so it has to hold before a run. A stored mask is fed to the
 * next run, so the order of runs matters.
 */
#include "runner/decode.h"

#include <algorithm>
#include <span>
#include <vector>

#include "runner/instance_decoding.h"
#include "runner/mask_rules.h"
#include "runner/model_types.h"
#include "runner/score_bytes.h"

namespace zeltora {
namespace {

constexpr size_t kImageChannels = 3;
constexpr InstanceDecoding kInstanceDecoding;

size_t PlaneCount(const ModelTraits& traits) {
  return traits.has_mask + traits.has_auxiliary + traits.has_gray;
}

bool InputsFit(const ModelInstance& instance, const ModelTraits& traits) {
  const TensorDescVector& inputs = instance.networks[0]->inputs();
  // The first input may take the image's three channels, plus the extra planes if there is no
  // other input to carry them; std::exchange then leaves one channel for each later input. With a
  // mask and a gray plane, a lone input may have 3 + 2 = 5 bytes per pixel.
  size_t channels = kImageChannels + (inputs.size() == 1 ? PlaneCount(traits) : 0);
  for (const TensorDesc& input : inputs) {
    if (input.size() > instance.input_pixels() * std::exchange(channels, 1)) return false;
    // Normalising looks up a mean by channel number; raw inputs skip that step.
    if (!input.is_raw && input.channels > input.mean.size()) return false;
  }
  return true;
}

bool ScoresFit(const ModelInstance& instance) {
  size_t size = 0;
  for (const TensorDesc& output : instance.networks[0]->outputs()) size += output.size();
  return size <= instance.output_size();
}

bool MaskFits(const ModelInstance& instance) {
  return instance.output_pixels() <= instance.input_pixels() &&
         instance.output_channels >= ChannelsReadBy(ChooseMaskRule(instance.type, instance.model_id));
}

bool InstancesFit(const ModelInstance& instance) {
  const TensorDesc& scores = instance.networks[0]->outputs()[ModelInstance::kInstanceScoresOutput];
  const TensorDesc& masks = instance.networks[0]->outputs()[ModelInstance::kInstanceMasksOutput];
  // A cell's number picks its mask plane, so a 40 by 40 grid needs at least 1600 of them. The grid
  // is handed on with its row count alone, hence the square.
  return scores.columns == scores.rows && masks.channels >= scores.plane_size() &&
         instance.output_size() >= kInstanceDecoding.result_limit * masks.plane_size();
}

// Appends one byte of each plane to every pixel of the image.
void Interleave(const uint8_t* image, std::span<const uint8_t* const> planes, size_t pixels,
                uint8_t* interleaved) {
  for (size_t i = 0; i < pixels; ++i) {
    interleaved = std::copy_n(image + i * kImageChannels, kImageChannels, interleaved);
    for (const uint8_t* plane : planes) *interleaved++ = plane[i];
  }
}

StatusCode RunNetwork(ModelInstance& instance, const uint8_t* image, std::span<float* const> outputs) {
  NetworkBase& network = *instance.networks[0];
  std::vector<const uint8_t*> inputs = {image};
  // The order is fixed: mask, auxiliary, gray. A plane that is not set is left out, and the later
  // ones move up.
  for (const HostBuffer<uint8_t>* plane : {&instance.mask, &instance.auxiliary, &instance.gray}) {
    if (*plane) inputs.push_back(plane->data());
  }
  HeapBuffer<uint8_t> interleaved;
  // A lone input gets the image and planes woven into one buffer, which must live until Run
  // returns. With more inputs each plane keeps its own pointer; having one channel, it reads the
  // same in interleaved order.
  if (network.inputs().size() == 1 && inputs.size() > 1) {
    const std::span planes = std::span(inputs).subspan(1);
    if (!interleaved.Allocate(instance.input_pixels() * (kImageChannels + planes.size())))
      return kOutOfMemory;
    Interleave(image, planes, instance.input_pixels(), interleaved.data());
    inputs[0] = interleaved.data();
  }
  return network.Run(inputs.data(), outputs.data(), InputOrder::kInterleaved, nullptr);
}

StatusCode RunForScores(ModelInstance& instance, const uint8_t* image, float* output) {
  const TensorDescVector& descriptions = instance.networks[0]->outputs();
  std::vector<float*> outputs;
  float* end = output;
  // Outputs lie back to back: sizes 100 and 50 start at 0 and 100 and leave `end` at 150, where
  // the zero fill takes over.
  for (const TensorDesc& description : descriptions)
    outputs.push_back(std::exchange(end, end + description.size()));
  if (const StatusCode status = RunNetwork(instance, image, outputs); status != kOk) return status;

  std::fill(end, output + instance.output_size(), 0.0f);
  ApplyMaskRule(ChooseMaskRule(instance.type, instance.model_id),
                {output, instance.output_pixels(), descriptions[0].is_probability}, instance.mask.data());
  return kOk;
}

StatusCode RunForInstances(ModelInstance& instance, const uint8_t* image, float* output) {
  float* const outputs[] = {instance.instance_scores.data(), instance.instance_masks.data()};
  if (const StatusCode status = RunNetwork(instance, image, outputs); status != kOk) return status;

  const TensorDesc& scores = instance.networks[0]->outputs()[ModelInstance::kInstanceScoresOutput];
  const size_t mask_size = instance.networks[0]->outputs()[ModelInstance::kInstanceMasksOutput].plane_size();
  const InstanceGrid grid = {instance.instance_masks.data(), instance.instance_scores.data(), mask_size,
                             scores.rows, scores.channels};
  const std::vector<int32_t> cells = ModelRunner_DecodeInstances(grid, kInstanceDecoding).cells;
  instance.instance_count = static_cast<int32_t>(cells.size());
  float* end = output;
  // Masks are packed in the order of the decoded cells, so instance_count tells how many planes
  // are filled; the rest of the output becomes zero.
  for (const int32_t cell : cells) end = std::copy_n(grid.masks + cell * mask_size, mask_size, end);
  std::fill(end, output + instance.output_size(), 0.0f);
  return kOk;
}

}  // namespace

bool CanDecodeSafely(const ModelInstance& instance) {
  const ModelTraits& traits = TraitsOfModelType(instance.type);
  if (instance.input.rows < 1 || instance.input.columns < 1 || instance.output_size() == 0) return false;
  // These decoders run no network, so networks[0] is not touched for them.
  if (traits.decoder == ModelDecoder::kNone || traits.decoder == ModelDecoder::kZeros) return true;

  const NetworkBase& network = *instance.networks[0];
  if (!traits.inputs.Admits(network.inputs().size()) || !traits.outputs.Admits(network.outputs().size()) ||
      !InputsFit(instance, traits)) {
    return false;
  }
  if (traits.decoder == ModelDecoder::kInstances) return InstancesFit(instance);
  return ScoresFit(instance) && (!traits.has_mask || MaskFits(instance));
}

StatusCode CheckRunnable(const ModelInstance& instance) {
  if (instance.type > ModelType::kLast) return kInvalidArgument;
  return instance.initialised ? kOk : kModelNotInitialised;
}

StatusCode ModelRunner_RunAndDecode(ModelInstance& instance, const uint8_t* input, float* output) {
  if (!input || !output) return kInvalidArgument;
  if (const StatusCode status = CheckRunnable(instance); status != kOk) return status;
  switch (TraitsOfModelType(instance.type).decoder) {
    case ModelDecoder::kScores:
      return RunForScores(instance, input, output);
    case ModelDecoder::kInstances:
      return RunForInstances(instance, input, output);
    case ModelDecoder::kZeros:
      std::fill_n(output, instance.output_size(), 0.0f);
      return kOk;
    case ModelDecoder::kNone:
      break;
  }
  return kInvalidArgument;
}

StatusCode ArgmaxLabelMap(const ModelInstance& instance, const float* output, uint8_t* labels) {
  if (!output || !labels) return kInvalidArgument;
  const size_t pixels = instance.output_pixels();
  const uint32_t channels = instance.output_channels;
  ScoresToBytes(output, pixels, labels, [=](auto load) ZELTORA_INLINE_LAMBDA {
    float32x4_t best = load(0);
    uint32x4_t label = vdupq_n_u32(0);
    for (uint32_t c = 1; c < channels; ++c) {
      const float32x4_t score = load(c);
      // Strictly greater, so a tie keeps the lower channel: 0.2, 0.7, 0.7 gives label 1. A
      // comparison with NaN is false, so a NaN in a later channel cannot win.
      const uint32x4_t wins = vcgtq_f32(score, best);
      best = vbslq_f32(wins, score, best);
      label = vbslq_u32(wins, vdupq_n_u32(c), label);
    }
    return label;
  });
  return kOk;
}

}  // namespace zeltora
