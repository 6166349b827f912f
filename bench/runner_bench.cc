#include <memory>
#include <string>
#include <vector>

#include "harness/bench.h"
#include "runner/model_runner.h"
#include "support/photograph.h"

namespace zeltora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSide = 288;

void AddPreparation(const std::string& what, PixelFormat format, ResampleMode mode,
                    bench::Target target = {}) {
  bench::Add({"runner/prepare 1080p " + what + ", turned", {1, "frame"}, target}, [=] {
    auto frame = std::make_shared<test::TestImage>(test::TestImage::Noise(format, kWidth, kHeight));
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
    ModelRunner_GetSizes(instance_, &columns, &rows, &channels);
    labels_.resize(size_t{columns} * rows);
    input_.resize(3 * labels_.size());
  }
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;
  ~Segmenter() { ModelRunner_Destroy(&instance_); }

  void Segment() {
    bench::Require(ModelRunner_ClearMask(instance_) == kOk &&
                       ModelRunner_SetInput(instance_, frame_.get(), nullptr, 0, input_.data(),
                                            ResampleMode::kBilinear) == kOk &&
                       ModelRunner_Run(instance_, input_.data(), labels_.data()) == kOk,
                   "segment");
  }

 private:
  test::TestImage frame_ =
      test::FromRgb(*test::Resized(*test::LoadPhotograph("astronaut.png"), kWidth, kHeight), kNv21);
  ModelInstance* instance_ = nullptr;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> labels_;
};

void AddModel(int32_t model_id, bench::Target target = {}) {
  bench::Add({"runner/model " + std::to_string(model_id) + " on a 1080p frame", {1, "frame"}, target, true},
             [=] { return [segmenter = std::make_shared<Segmenter>(model_id)] { segmenter->Segment(); }; });
}

const bench::Registration kCases([] {
  AddPreparation("NV21 bilinear", kNv21, ResampleMode::kBilinear, bench::InstructionsPerUnit(3e6));
  AddPreparation("NV21 area", kNv21, ResampleMode::kArea);
  AddPreparation("NV21 resampler", kNv21, ResampleMode::kResampler);
  AddPreparation("BGR24 bilinear", kBgr24, ResampleMode::kBilinear);
  AddPreparation("BGR24 area", kBgr24, ResampleMode::kArea);
  AddModel(28, bench::HostMilliseconds(50));
  AddModel(35);
});

}  // namespace
}  // namespace zeltora
