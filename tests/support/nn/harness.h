// Runs a written network through the engine's public interface, on any backend:
//
//   writer::NetWriter net;
//   const writer::Value y = Conv(net.Input(x.dims), weights.AsConstant(), options);
//   net.Output(y);
//   test::LoadedNet run(net);  // or run(net, target)
//   ASSERT_EQ(run.Run(x), KivoStatus::kOk);
//   EXPECT_EQ(Difference(run.Output<float>(), ReferenceConv(x, weights, options)), "");
//
// Workspace and output buffers start as kPoisonByte, so padding and scratch are NaN as floats. On the CPU
// every tensor, scratch and constant lies between guards. The address sanitizer stops any access to those; in
// other builds a write to a workspace guard aborts the program, at the end of the Run or with the LoadedNet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <vector>

#include "netwriter/cpu/cpu_target.h"
#include "netwriter/net_writer.h"
#include "nn/engine/engine.h"
#include "support/nn/dense.h"

namespace zeltora::nn {

inline std::ostream& operator<<(std::ostream& out, KivoStatus status) {
  return out << "status " << static_cast<int>(status);
}

}  // namespace zeltora::nn

namespace zeltora::test {

inline constexpr std::byte kPoisonByte{0xFF};

constexpr nn::writer::SaveOptions Guarded(uint32_t build = nn::kEngineVersion.build) {
  return {.build = build, .guard_bytes = 256};
}

// How a test reaches a layer: alone through Forward, on data written into its inputs, or through Run, as a
// caller runs the network, with the shapes inferred by the layers' rules and every node's guards.
enum class Road { kLayerAlone, kWholeNetwork };

// A layer is named by its first output. The NetWriter need not outlive it.
class LoadedNet {
 public:
  using Value = nn::writer::Value;

  explicit LoadedNet(nn::writer::SavedNet saved);
  explicit LoadedNet(const nn::writer::NetWriter& net,
                     const nn::writer::Target& target = nn::writer::CpuTarget(),
                     const nn::writer::SaveOptions& options = Guarded())
      : LoadedNet(net.Save(target, options)) {}
  LoadedNet(const LoadedNet&) = delete;
  LoadedNet& operator=(const LoadedNet&) = delete;
  ~LoadedNet();

  nn::KivoStatus load_status() const { return load_status_; }
  nn::Kivo_Net handle() const { return handle_; }

  // Gives the network a copy of the data, with its dims and type, in the layout that the input was written
  // with.
  template <class T>
  void SetInput(uint32_t index, const Dense<T>& input) {
    SetInputBytes(index, input.dims, nn::writer::DataTypeOf<T>(), std::as_bytes(std::span(input.values)));
  }

  // Outputs have their tensor's type unless told otherwise, but float16 comes as float32.
  void SetOutputType(uint32_t index, nn::DataTypeCode type) { outputs_.at(index).type = type; }

  // Sets inputs 0, 1, ... and runs the whole network. After a failed load it returns that status.
  template <class... T>
  nn::KivoStatus Run(const Dense<T>&... inputs) {
    [[maybe_unused]] uint32_t index = 0;
    (SetInput(index++, inputs), ...);
    return RunWithInputsSet();
  }

  template <class T>
  nn::KivoStatus Run(const std::vector<Dense<T>>& inputs) {
    for (uint32_t index = 0; index < inputs.size(); ++index) SetInput(index, inputs[index]);
    return RunWithInputsSet();
  }

  template <class T>
  Dense<T> Output(uint32_t index = 0) const {
    Dense<T> output(outputs_.at(index).dims);
    CopyOutput(index, std::as_writable_bytes(std::span(output.values)));
    return output;
  }

  // The loaded records, to look at or to corrupt: run.params<ConvLayerParams>(y).group = 0. The first Run,
  // and any with other dims, infers shapes from them again.
  nn::NetImage image() { return nn::NetImage(saved_.image.data()); }
  nn::TensorRecord& tensor(Value value) { return image().at(value.ref()); }
  nn::Node node(Value layer) { return {image(), tensor(layer).producer}; }
  template <class Params>
  Params& params(Value layer) {
    return node(layer).params<Params>();
  }

  // Prepares and runs every node as the records stand, without inferring shapes, so that a record that the
  // test changed after a Run stays as it is. The outputs arrive where Run left them.
  nn::KivoStatus RunAsRecorded();

  // The rest is for the CPU. Forward calls one operator's slot and nothing else: no shape inference, no check
  // of the guards. Its inputs hold what Write or an earlier Run left there.
  nn::KivoStatus Forward(Value layer);

  template <class T>
  void Write(Value value, const Dense<T>& data) {
    const nn::TensorView<T> view = nn::ViewOf<T>(tensor(value));
    ForEachIndex(data.dims, [&](int n, int c, int d, int y, int x) {
      view.row(n, c, d, y)[x] = data.at(n, c, d, y, x);
    });
  }

  template <class T>
  Dense<T> Read(Value value) {
    const nn::TensorView<const T> view = nn::ViewOf<const T>(tensor(value));
    Dense<T> data(view.dims);
    ForEachIndex(data.dims, [&](int n, int c, int d, int y, int x) {
      data.at(n, c, d, y, x) = view.row(n, c, d, y)[x];
    });
    return data;
  }

  // The tensor's place in the workspace, padding included, and whether it is still all poison.
  std::span<std::byte> Storage(Value value);
  bool Untouched(Value value);
  void Poison(Value value);

 private:
  struct OutputBuffer {
    nn::DataTypeCode type;
    nn::Dims dims;
    std::vector<std::byte> bytes;
  };

  void SetInputBytes(uint32_t index, const nn::Dims& dims, nn::DataTypeCode type,
                     std::span<const std::byte> bytes);
  nn::KivoStatus RunWithInputsSet();
  void PrepareOutput(uint32_t index);
  void CopyOutput(uint32_t index, std::span<std::byte> to) const;
  nn::DataTypeCode CallerType(nn::DataTypeCode type) const;
  void CheckGuards() const;

  nn::writer::SavedNet saved_;
  bool on_cpu_;
  std::vector<std::byte> workspace_;
  std::vector<std::span<const std::byte>> workspace_guards_;
  std::vector<std::vector<std::byte>> inputs_;
  std::vector<OutputBuffer> outputs_;
  nn::Kivo_Net handle_ = nullptr;
  nn::KivoStatus load_status_;
};

}  // namespace zeltora::test
