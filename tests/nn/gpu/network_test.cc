// Whole networks, and programs that come as binaries.
#include <algorithm>
#include <cmath>

#include "nn/gpu/gpu_backend.h"
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/opencl/entry_table.h"
#include "nn/gpu/ops/activation.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// A tensor of the written network beside its expected values.
struct Both {
  Value value;
  Floats expected;
};

// Adds a convolution to the network and applies the same weights and options to the expected
// values, so the pair stays in step and can feed the next layer. The options are a copy, so
// filling in the padding and the bias does not touch the caller's.
Both Convolved(const Both& x, Random& random, int32_t outputs, int32_t window, ConvOptions options) {
  // Each output sees only the channels of its own group: 10 channels in 10 groups leave one.
  const Floats weights =
      RandomFloats(random, {outputs, x.expected.dims.c / options.group, window, window}, -0.4f, 0.4f);
  options.pad_mode = PadMode::kSame;
  options.bias = PerChannel(random.Floats(outputs, -1, 1));
  return {Conv(x.value, weights.AsConstant(), options), ReferenceConv(x.expected, weights, options)};
}

// Both operands must have the same extents, since the expected sum takes its shape from a alone.
Both Sum(const Both& a, const Both& b) {
  return {AddLayer(LayerCode::kEltwise, {{a.value, b.value}}),
          Generate(a.expected.dims, [&](auto... at) { return a.expected.at(at...) + b.expected.at(at...); })};
}

// Residual blocks keep tensors alive across layers whose blocks, scratch included, are used again and again.
TEST(GpuNetwork, SharedBlocksKeepLiveTensorsApart) {
  Random random;
  const Floats image = RandomFloats(random, {1, 3, 22, 30});
  NetWriter net;
  // This tensor feeds the first block and is also an output of the network, so its memory must not
  // be reused by any of the blocks that follow.
  const Both early = Convolved({net.Input(image.dims), image}, random, 6, 3, {.stride = 2});
  Both x = early;
  for (int block = 0; block < 4; ++block) {
    Both y = Convolved(x, random, 10, 1, {.activation = FusedActivation::kRelu});
    y = Convolved(y, random, 10, 3, {.group = 10, .activation = FusedActivation::kRelu6});
    // The last convolution returns to 6 channels, which the sum with x requires.
    x = Sum(x, Convolved(y, random, 6, 3, {}));
  }
  net.Output(x.value);
  net.Output(early.value);
  ExpectOnGpu(net, {image}, {x.expected, early.expected}, {.half_tolerance = 5e-2});

  GpuNet run(net);
  // The network has 18 tensors: the input, the first convolution and four for each of the four
  // blocks. A limit of 7 memory blocks therefore holds only if they share memory.
  EXPECT_LE(run.image().at(run.image().header().memory_plan.as<gpu::GpuMemoryPlan>()).block_count, 7u);
}

// OpenCL hands out a program's binary in two steps, first its size and then its bytes. The second
// query expects an array with one pointer for each device, and `start` serves as that array for a
// single device.
std::string BinaryOf(gpu::ClProgram program) {
  constexpr gpu::ClQuery kBinarySizes = 0x1165;
  constexpr gpu::ClQuery kBinaries = 0x1166;
  size_t size = 0;
  EXPECT_EQ(gpu::OclEntry_clGetProgramInfo(program, kBinarySizes, sizeof(size), &size, nullptr),
            gpu::kClSuccess);
  std::string binary(size, '\0');
  char* start = binary.data();
  EXPECT_EQ(gpu::OclEntry_clGetProgramInfo(program, kBinaries, sizeof(start), &start, nullptr),
            gpu::kClSuccess);
  return binary;
}

TEST(GpuNetwork, RunsAProgramFromTheDevicesOwnBinary) {
  gpu::KernelBinaryRegistry_Init();
  gpu::OclRuntime& runtime = gpu::OclRuntime::Instance();
  const gpu::CachedProgram* compiled = runtime.GetProgram("tanh_image");
  ASSERT_NE(compiled, nullptr);
  // Static, so the registered bytes outlive this test.
  static const std::string binary = BinaryOf(compiled->program);
  gpu::KernelBinaryRegistry_Add("precompiled_image" + runtime.device_suffix(), binary,
                                compiled->tiles.front());
  // Bytes that are no program must make the lookup return null.
  gpu::KernelBinaryRegistry_Add("garbled_image" + runtime.device_suffix(), "not a program", {});
  EXPECT_EQ(runtime.GetProgram("garbled_image"), nullptr);

  Random random;
  const Floats x = RandomFloats(random, kAwkward);
  NetWriter net;
  const Value y = AddLayer(LayerCode::kSigmoid, {{net.Input(x.dims)}});
  net.Output(y);
  GpuNet run(net);
  // The kernel of the loaded sigmoid node is replaced by the one from the binary, which was taken
  // from the tanh program. An output of tanh thus shows that the binary ran: for an input of 0 it
  // is 0, where a sigmoid would give 0.5.
  gpu::mf_Kivo_GpuKernelCreate(run.node(y).env<gpu::PlainEnv>().kernel, "precompiled",
                               DataTypeCode::kFloat32);
  ASSERT_EQ(run.Run(x), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Output<float>(), Map(x, [](double v) { return std::tanh(v); }), 1e-5), "");
}

}  // namespace
}  // namespace zeltora::nn::writer
