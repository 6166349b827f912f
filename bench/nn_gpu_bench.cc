/*
 * Times single convolution layers on the OpenCL device, one registered case for each row of a
 * table. Prepare builds a network of one layer, loads it for the GPU and runs it once in full; the
 * iteration it returns then repeats the forward pass of that layer alone. The network is shared
 * with the returned closure, so it lives as long as the iterations do.
 */
#include <memory>

#include "harness/bench.h"
#include "netwriter/gpu/gpu_target.h"
#include "netwriter/layers/convolution.h"
#include "nn/gpu/kernel_slot.h"
#include "support/nn/harness.h"

namespace zeltora::nn::writer {
namespace {

constexpr int32_t kSide = 288;
constexpr int32_t kChannels = 16;

struct ConvBench {
  const char* name;
  int32_t window;
  int32_t group;
  bool padded;  // by the layer itself; else its input is larger
  bench::Target target = {};
  OpCode op = OpCode::kGpuConv;
};

// An iteration is the layer's own kernels, without the transfers of a whole run.
bench::Iteration Prepare(const ConvBench& conv) {
  test::Random random;
  const int32_t pad = conv.padded ? conv.window / 2 : 0;
  // Keeps the output at 288 x 288 for every row: a 3x3 window without padding reads 288 + 3 - 1 =
  // 290 a side, with padding 290 - 2 = 288.
  const int32_t side = kSide + conv.window - 1 - 2 * pad;
  const test::Dense<float> input = test::RandomFloats(random, {1, kChannels, side, side});
  const test::Dense<float> weights =
      test::RandomFloats(random, {kChannels, kChannels / conv.group, conv.window, conv.window});
  NetWriter writer;
  const Value y =
      Conv(writer.Input(input.dims), weights.AsConstant(), {.pads = Pads::Around(pad), .group = conv.group});
  writer.Output(y.RunWith(conv.op));

  const auto net = std::make_shared<test::LoadedNet>(writer, GpuTarget());
  bench::Require(net->Run(input) == KivoStatus::kOk, "a run on the OpenCL device");
  return [net, y] {
    // Enqueued OpenCL work may outlast the call that queued it, so the finish belongs inside the
    // timed iteration.
    bench::Require(net->Forward(y) == KivoStatus::kOk && gpu::mf_Kivo_GpuFinish(), "the layer");
  };
}

const bench::Registration kCases([] {
  const ConvBench cases[] = {
      {"nn_gpu/conv 3x3, 16 to 16 channels, 288 x 288", 3, 1, false, bench::HostMilliseconds(12)},
      {"nn_gpu/conv 3x3 with its padding kernel", 3, 1, true},
      {"nn_gpu/conv 3x3 by Winograd, with its padding kernel", 3, 1, true, {}, OpCode::kGpuWinogradConv},
      {"nn_gpu/conv 1x1", 1, 1, false},
      {"nn_gpu/depthwise conv 3x3", 3, kChannels, true},
  };
  for (const ConvBench& conv : cases) {
    // For 3x3 with one group this is 288 x 288 x 16 x 16 x 9 = 191,102,976; the depthwise row
    // divides it by 16.
    const double products =
        double{kSide} * kSide * kChannels * kChannels / conv.group * conv.window * conv.window;
    bench::Add({conv.name, {products, "multiply-add"}, conv.target, true}, [conv] { return Prepare(conv); });
  }
});

}  // namespace
}  // namespace zeltora::nn::writer
