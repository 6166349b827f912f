// The DSP backend's own work on a run: expanding a uint8 output of 64 planes of 56 x 56 into floats.
#include <cstring>
#include <memory>
#include <vector>

#include "harness/bench.h"
#include "nn/dsp/dsp_net.h"

namespace zeltora::nn {
namespace {

constexpr int64_t kElements = 64 * 56 * 56;

const bench::Registration kCases([] {
  bench::Add({"nn_dsp/expand uint8 output to floats", {kElements, "element"}}, [] {
    auto buffer = std::make_shared<std::vector<std::byte>>(4 * kElements);
    auto bytes = std::make_shared<std::vector<std::byte>>(kElements);
    for (int64_t i = 0; i < kElements; ++i) (*bytes)[i] = static_cast<std::byte>(i * 31);
    return [buffer, bytes] {
      std::memcpy(buffer->data() + 3 * kElements, bytes->data(), kElements);  // as the DSP leaves them
      dsp::DequantizeInPlace(buffer->data(), 1, kElements, 0.25f, 100);
    };
  });
});

}  // namespace
}  // namespace zeltora::nn
