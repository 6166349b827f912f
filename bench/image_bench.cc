/*
 * Measures copying a 1080p NV21 picture between two images of different pitch, both allocated once
 * before the measured part.
 */
#include <memory>

#include "harness/bench.h"
#include "image/image.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const bench::Registration kCases([] {
  // The unit is a pixel, not a byte: NV21 takes 1.5 bytes for each, so 2,073,600 pixels are
  // 3,110,400 bytes. Without a target the cost is only reported.
  bench::Add({"image/copy 1080p NV21 between pitches", {kWidth * kHeight, "pixel"}}, [] {
    auto source = std::make_shared<test::TestImage>(kNv21, kWidth, kHeight, 64);
    auto copy = std::make_shared<test::TestImage>(kNv21, kWidth, kHeight);
    return [=] { bench::Require(Image_CopyRows(source->get(), copy->get()) == kOk, "copy"); };
  });
});

}  // namespace
}  // namespace zeltora
