/*
 * Parses the source model and runs the result on a known photograph, where about 54 percent of the
 * logits must be positive. It then cuts or damages the same file. A cut file must raise
 * ImportError, and a damaged one may either parse or raise it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "importer/source_model.h"
#include "support/photograph.h"
#include "support/segmentation/source_network.h"

namespace zeltora::importer {
namespace {

TEST(SourceModel, FindsTheAstronaut) {
  constexpr int kSide = 256;
  std::vector<uint8_t> bgr =
      test::Pixels(*test::Resized(*test::LoadPhotograph("astronaut.png"), kSide, kSide));
  // Swaps the first and third byte of each pixel, turning red-first pixels into the blue-first
  // order the network is fed.
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  const std::vector<float> logits = test::NaiveLogits(ParseSourceModel(test::SourceModelFile()), bgr, kSide);
  const auto foreground = std::ranges::count_if(logits, [](float logit) { return logit > 0; });
  EXPECT_NEAR(static_cast<double>(foreground) / (kSide * kSide), 0.54, 0.02);
}

// The weights lie at the start of the file and the tables at its end.
TEST(SourceModel, ADamagedFileIsRefusedOrRead) {
  const std::vector<std::byte> file = test::SourceModelFile();
  for (const size_t size : {size_t{0}, size_t{3}, size_t{100}, file.size() / 2, file.size() - 40}) {
    const std::vector<std::byte> start(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_THROW(ParseSourceModel(start), ImportError) << size;
  }
  test::Random random;
  int refused = 0;
  for (int attempt = 0; attempt < 30; ++attempt) {
    std::vector<std::byte> damaged = file;
    // The distance from the end starts at 1, since 0 would index one past the last byte.
    for (int i = 0; i < 4; ++i) damaged[file.size() - random.Int(1, 30000)] = std::byte{random.Byte()};
    try {
      // Four changed bytes may still leave readable tables, so a normal return counts too. An
      // exception of another type passes the catch and fails the test.
      ParseSourceModel(damaged);
    } catch (const ImportError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zeltora::importer
