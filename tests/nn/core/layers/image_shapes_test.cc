#include "test_layer.h"

namespace zeltora::test {
namespace {

using enum LayerType;

using Layouts = std::vector<uint32_t>;
const Layouts kWhole = {0}, kYuv = {39, 40, 41}, kYvu = {39, 41, 40}, kYUv = {39, 42}, kYVu = {39, 43};

struct ImageCase {
  std::vector<LayerType> types;
  std::vector<Layouts> plane_forms;
  int32_t c, h, w;
};

// Each parameter word holds its own index, so an output extent tells which word gave it.
TEST(ImageShapes, EachLayerTakesItsPlaneFormsAndNoOthers) {
  const ImageCase cases[] = {
      {{kI420ToRgb, kYuv422pToRgb}, {kYuv}, 3, 48, 65},
      {{kYv12ToRgb}, {kYvu}, 3, 48, 65},
      {{kNv21ToRgb}, {kYUv, kYVu}, 3, 48, 65},
      {{kYuyvToRgb}, {}, 3, 48, 32},
      {{kRgbToI420, kRgbToNv21, kRgbToYuv422p, kRgbToYv12}, {}, 2, 48, 65},
      {{kRgbToYuyv}, {}, 1, 48, 130},
      {{kRgbToGray, kYPlaneToGray}, {}, 1, 48, 65},
      {{kYuyvToGray}, {}, 1, 48, 32},
      {{kCropI420ToRgbResize, kCropYuv422pToRgbResize}, {kYuv}, 3, 15, 14},
      {{kCropYv12ToRgbResize}, {kYvu}, 3, 15, 14},
      {{kCropNv21ToRgbResize}, {kYUv, kYVu}, 3, 15, 14},
      {{kCropYuyvToRgbResize}, {}, 3, 15, 14},
      {{kCropResize}, {}, 5, 14, 13},
      {{kCropI420ToRgbRotateResize, kCropYuv422pToRgbRotateResize}, {kYuv}, 3, 19, 20},
      {{kCropYv12ToRgbRotateResize}, {kYvu}, 3, 19, 20},
      {{kCropNv21ToRgbRotateResize}, {kYUv, kYVu}, 3, 19, 20},
      {{kCropYuyvToRgbRotateResize}, {}, 3, 19, 20},
      {{kCropRotateResize}, {}, 5, 19, 20},
      {{kCropRgbToGrayRotateResize, kCropYPlaneToGrayRotateResize, kCropYuyvToGrayRotateResize},
       {},
       1,
       19,
       20},
      {{kCrop}, {kYuv, kYvu, kYUv, kYVu}, 0, 10, 11},
  };
  const Layouts forms[] = {kWhole, kYuv, kYvu, kYUv, kYVu, {39, 40}, {0, 42}, {39, 40, 40}, {39, 40, 41, 41}};
  for (const ImageCase& c : cases) {
    for (const LayerType type : c.types) {
      for (const Layouts& form : forms) {
        SCOPED_TRACE(testing::PrintToString(std::pair(static_cast<int>(type), form)));
        std::vector<Dims> inputs(form.size(), {1, 1, 24, 32});
        inputs[0] = {2, 5, 48, 65};
        TestLayer layer(type, inputs);
        for (uint32_t i = 0; i < form.size(); ++i) layer.node().input(i).layout = nn::LayoutCode{form[i]};
        for (int i = 8; 4u * i < RecordOf(type).size; ++i) layer.SetAtByte(4 * i, i);

        const bool accepted = form == kWhole || std::ranges::count(c.plane_forms, form) != 0;
        const int32_t channels = type == kCrop ? 4 + static_cast<int32_t>(form.size()) : c.c;
        EXPECT_EQ(layer.Infer(), accepted ? KivoStatus::kOk : KivoStatus::kBadArgument);
        EXPECT_EQ(layer.output(), (accepted ? Dims{2, channels, c.h, c.w, kKept} : kUnwritten));
      }
    }
  }
}

TEST(ImageShapes, Nv21DropsChromaRowsOnlyFromOneTensor) {
  EXPECT_EQ(Inferred(kNv21ToRgb, {{1, 1, 720, 640}}).h, 480);
  TestLayer planes(kNv21ToRgb, {{1, 1, 480, 640}, {1, 1, 240, 640}});
  planes.node().input(0).layout = nn::LayoutCode::kYPlane;
  planes.node().input(1).layout = nn::LayoutCode::kVuPlane;
  ASSERT_EQ(planes.Infer(), KivoStatus::kOk);
  EXPECT_EQ(planes.output().h, 480);
}

TEST(ImageShapes, BilinearDivisorsTruncateAndSaturate) {
  TestLayer layer(kResizeBilinear, {{1, 3, 100, 80}});
  layer.SetAtByte(49, Bits(1.5f));
  ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
  EXPECT_EQ(layer.output(), (Dims{1, 3, 66, INT32_MAX, kKept}));
  layer.SetAtByte(53, Bits(0.25f));
  ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
  EXPECT_EQ(layer.output().w, 320);
}

TEST(ImageShapes, NearestDivisorsSurviveTheRatios) {
  TestLayer layer(kResizeNearestNeighbor, {{1, 3, 100, 80}}, {{8, 1}, {12, Bits(0.5f)}, {13, Bits(0.25f)}});
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
    EXPECT_EQ(layer.output(), (Dims{1, 3, 200, 320, kKept}));
    EXPECT_EQ(layer.word(12), Bits(99.0f / 199));
    EXPECT_EQ(layer.word(13), Bits(79.0f / 319));
  }
}

}  // namespace
}  // namespace zeltora::test
