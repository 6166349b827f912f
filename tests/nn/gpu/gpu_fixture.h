// Runs written networks on the machine's OpenCL device, through the engine's public interface:
//
//   NetWriter net;
//   net.Output(AddLayer(LayerCode::kTanh, {{net.Input(x.dims)}}));
//   ExpectOnGpu(net, {x}, {Map(x, tanh)}, {.kernel = "tanh"});
//
// Without a device every test fails. All blocks start as NaN, so a kernel that lets anything outside its
// input into a result is found out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "netwriter/gpu/gpu_target.h"
#include "nn/gpu/kernel_table.h"
#include "support/nn/harness.h"

namespace zeltora::test {

using Floats = Dense<float>;

inline constexpr nn::DataTypeCode kGpuStorages[] = {nn::DataTypeCode::kFloat32, nn::DataTypeCode::kFloat16};

// Neither extent is a multiple of a texel or of a tile.
inline constexpr nn::Dims kAwkward = {.n = 2, .c = 3, .h = 7, .w = 10};
inline constexpr nn::Dims kAwkwardVolume = {.n = 2, .c = 3, .h = 5, .w = 6, .d = 3};

class GpuNet : public LoadedNet {
 public:
  // Its blocks are oversize.
  explicit GpuNet(const nn::writer::NetWriter& net, nn::DataTypeCode storage = nn::DataTypeCode::kFloat32)
      : GpuNet(net.Save(nn::writer::GpuTarget({storage}), Guarded())) {}
  explicit GpuNet(nn::writer::SavedNet saved);

  // The name, without suffixes, of the first kernel in the OpEnv of the layer that makes output 0.
  std::string MainKernel();

  // Poisons the blocks again first.
  nn::KivoStatus RunAsRecorded();

 private:
  void PoisonBlocks();
};

struct GpuCheck {
  std::string kernel;  // what MainKernel must be, if anything
  double tolerance = 1e-4;
  double half_tolerance = 1e-2;
  bool half = true;  // false leaves float16 storage out, and its compilation
};

// In both storages, each with oversize and with tight blocks.
void ExpectOnGpu(const nn::writer::NetWriter& net, const std::vector<Floats>& inputs,
                 const std::vector<Floats>& expected, const GpuCheck& check = {});

// The first failure of loading the network and running it on zeros.
nn::KivoStatus StatusOnGpu(const nn::writer::NetWriter& net);
nn::KivoStatus StatusOnGpu(nn::writer::SavedNet saved);

// The node of a layer in a network that has not been loaded yet, to change what the writer would not write.
nn::Node SavedNode(nn::writer::SavedNet& saved, nn::writer::Value layer);

// For testing::ValuesIn, so that no kernel of a family can go untested.
std::vector<std::string> KernelsStartingWith(std::initializer_list<std::string_view> prefixes);
inline std::string KernelAsTestName(const testing::TestParamInfo<std::string>& info) { return info.param; }

// The numbers of a field of a kernel's name: {3, 5} for "_k" in "conv_k3x5_s1x1"; none without the field.
std::vector<int32_t> NameNumbers(const std::string& kernel, std::string_view field);

// Random values from `low` to `high`, the same for every call.
inline Floats RandomSample(const nn::Dims& dims, float low = -8, float high = 8) {
  Random random;
  return RandomFloats(random, dims, low, high);
}

template <class Function>
Floats Map(Floats tensor, Function function) {
  for (float& value : tensor.values) value = static_cast<float>(function(double{value}));
  return tensor;
}

// A tensor of element(n, c, d, y, x).
template <class Element>
Floats Generate(const nn::Dims& dims, Element element) {
  Floats tensor(dims);
  ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    tensor.at(n, c, d, y, x) = static_cast<float>(element(n, c, d, y, x));
  });
  return tensor;
}

}  // namespace zeltora::test
