// How the float kernels round. a * a is 1 + 2^-11 + 2^-24: added to -(1 + 2^-11) by a fused multiply-add it
// leaves 2^-24, as a rounded product it leaves 0. One tap at a time, and one input channel, carries a.
#include <gtest/gtest.h>

#include <functional>

#include "support/nn/deconv_layers.h"

namespace zeltora::test {
namespace {

using namespace nn;

constexpr float kA = 1 + 0x1p-12f;
constexpr float kBias = -(1 + 0x1p-11f);
constexpr int kInputs = 3;   // a pair and a lone channel
constexpr int kOutputs = 5;  // a block of four, or two pairs, and a lone channel
constexpr int kWidth = 7;    // a group of four pixels and three more

struct Term {
  int output;  // channel
  int input;   // channel, which carries a
  int x, kx;   // of the input pixel and the tap
  int column;  // of the full result
};

struct Recipe {
  ConvWindow window;
  std::function<bool(const Term&)> fused;
};

const Recipe kRecipes[] = {
    {"2x2s2", [](const Term& t) { return t.output < 4 && t.input < 2 && t.x < 4; }},
    {"4x4s4", [](const Term& t) { return t.x < 4; }},
    {"8x8s8", [](const Term& t) { return t.x < 4; }},
    {"3x3s2", [](const Term& t) { return t.input < 2 && t.x < 4 && t.kx < 2; }},
    {"4x4s2", [](const Term& t) { return t.input < 2 && t.x < 4 && t.kx < 2; }},
    {"3x3s1", [](const Term& t) { return t.column < (kWidth + 2) / 4 * 4; }},
    {"4x4s1", [](const Term& t) { return t.column < (kWidth + 3) / 4 * 4; }},
};

TEST(DeconvRounding, EachTermIsFusedOrRoundedByItsPlace) {
  for (const Recipe& recipe : kRecipes) {
    const ConvWindow& window = recipe.window;
    for (const int carrier : {0, 2}) {
      for (int ky = 0; ky < window.rows; ++ky) {
        for (int kx = 0; kx < window.columns; ++kx) {
          SCOPED_TRACE(window.name + " input " + std::to_string(carrier) + " tap " + std::to_string(ky) +
                       "," + std::to_string(kx));
          DeconvLayer<float> layer(window, {1, kInputs, 2, kWidth}, kOutputs);
          layer.alignment = Dims{};
          layer.options.bias = writer::PerChannel(std::vector<float>(kOutputs, kBias));
          ForEachIndex(layer.input.dims, [&](int n, int c, int, int y, int x) {
            layer.input.at(n, c, y, x) = c == carrier ? kA : 0;
          });
          ForEachIndex(layer.weights.dims, [&](int o, int i, int, int y, int x) {
            layer.weights.at(o, i, y, x) = i == carrier && y == ky && x == kx ? kA : 0;
          });
          ASSERT_EQ(layer.Load().load_status(), KivoStatus::kOk);
          ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
          Dense<float> expected(layer.Result().dims, kBias);
          const int s = window.stride;
          ForEachIndex(expected.dims, [&](int, int o, int, int y, int column) {
            const int x = (column - kx) / s;
            if ((y - ky) % s != 0 || (column - kx) % s != 0 || y < ky || column < kx || x >= kWidth ||
                (y - ky) / s >= 2)
              return;
            expected.at(0, o, y, column) = recipe.fused({o, carrier, x, kx, column}) ? 0x1p-24f : 0.0f;
          });
          EXPECT_EQ(Difference(layer.Result(), expected), "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace zeltora::test
