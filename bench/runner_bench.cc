/*
 * Times the two halves of segmenting a 1080p frame: turning the frame into network input, in
 * several pixel formats and resampling modes, and the whole path through a model. The preparation
 * cases work on a noise frame and need no model. The model cases hold a Segmenter, which creates
 * the instance, sizes its buffers from it and destroys it at the end; every iteration clears the
 * mask, sets the input and runs.
 */
#include <memory>
#include <vector>

#include "harness/bench.h"
#include "runner/model_runner.h"
#include "support/photograph.h"

namespace zeltora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSide = 288;
const bench::Work kFrame = {1, "frame"};

void AddPreparation(const char* name, PixelFormat format, ResampleMode mode, bench::Target target = {}) {
  bench::Add({name, kFrame, target}, [=] {
    auto frame = std::make_shared<test::TestImage>(test::TestImage::Noise(format, kWidth, kHeight));
    // Three bytes for each of 288 x 288 pixels, 248,832 in all; allocated once and overwritten by
    // each iteration.
    auto input = std::make_shared<std::vector<uint8_t>>(3 * kSide * kSide);
    return [=] {
      bench::Require(
          ModelRunner_PrepareInput({kSide, kSide}, **frame, nullptr, 90, input->data(), mode) == kOk,
          "prepare");
    };
  });
}

// What the stereo engine does with a frame.
class Segmenter {
 public:
  explicit Segmenter(int32_t model_id) {
    bench::Require(ModelRunner_Create(nullptr, model_id, &instance_) == kOk, "create");
    uint32_t columns = 0, rows = 0, channels = 0;
    // Needs the created instance, and the buffers depend on it: a 288 x 288 model gets 82,944
    // labels and three times as many input bytes.
    ModelRunner_GetSizes(instance_, &columns, &rows, &channels);
    labels_.resize(size_t{columns} * rows);
    input_.resize(3 * labels_.size());
  }
  // Each object owns its model instance, so copying is ruled out.
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;
  ~Segmenter() { ModelRunner_Destroy(&instance_); }

  void Segment() {
    // The order matters: the run reads the `input_` that the call before it filled. The first
    // failing step stops the chain.
    bench::Require(ModelRunner_ClearMask(instance_) == kOk &&
                       ModelRunner_SetInput(instance_, frame_.get(), nullptr, 0, input_.data(),
                                            ResampleMode::kBilinear) == kOk &&
                       ModelRunner_Run(instance_, input_.data(), labels_.data()) == kOk,
                   "segment");
  }

 private:
  // Loaded, resized and converted while the object is constructed, before the model is created and
  // outside the timed part.
  test::TestImage frame_ =
      test::FromRgb(*test::Resized(*test::LoadPhotograph("astronaut.png"), kWidth, kHeight), kNv21);
  ModelInstance* instance_ = nullptr;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> labels_;
};

void AddModel(const char* name, int32_t model_id, bench::Target target = {}) {
  bench::Add({name, kFrame, target, true},
             [=] { return [segmenter = std::make_shared<Segmenter>(model_id)] { segmenter->Segment(); }; });
}

const bench::Registration kCases([] {
  AddPreparation("runner/prepare and turn 1080p NV21 bilinear", kNv21, ResampleMode::kBilinear,
                 bench::InstructionsPerUnit(3e6));
  AddPreparation("runner/prepare and turn 1080p NV21 area", kNv21, ResampleMode::kArea);
  AddPreparation("runner/prepare and turn 1080p NV21 resampler", kNv21, ResampleMode::kResampler);
  AddPreparation("runner/prepare and turn 1080p BGR24 bilinear", kBgr24, ResampleMode::kBilinear);
  AddPreparation("runner/prepare and turn 1080p BGR24 area", kBgr24, ResampleMode::kArea);
  AddModel("runner/model 28 on 1080p NV21", 28, bench::HostMilliseconds(50));
  AddModel("runner/model 35 on 1080p NV21", 35);
});

}  // namespace
}  // namespace zeltora
