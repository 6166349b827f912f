// The CPU's fully connected layer and matrix product, in multiply-adds; its softmax, in elements.
#include <memory>
#include <string>

#include "harness/bench.h"
#include "netwriter/layers/normalization.h"
#include "netwriter/layers/products.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using bench::UnitsPerInstruction;
using writer::Value;

// `build` turns the network's input into the layer to be timed. The setup builds the network,
// loads it and writes whole numbers from -4 to 4 once; the iteration repeats the forward pass of
// `y`.
template <class Build>
void AddProductCase(const std::string& name, double multiply_adds, Dims in, Build build,
                    bench::Target target) {
  bench::Add({"nn_math/" + name, {multiply_adds, "multiply-add"}, target}, [in, build] {
    writer::NetWriter net;
    const Value x = net.Input(in);
    const Value y = build(x);
    net.Output(y);
    const auto run = std::make_shared<test::LoadedNet>(net);
    run->Write(x, test::Dense<float>(in, test::Random().Ints<float>(ElementCount(in), -4, 4)));
    return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
  });
}

// Random floats in -8 to 8 or bytes; the iteration runs the softmax alone.
template <class T>
bench::Iteration SoftmaxIteration(Dims dims, int32_t axis) {
  writer::NetWriter net;
  // With scale 0.06 and zero point 128 the bytes 0 to 255 stand for -7.68 to 7.62, close to the -8
  // to 8 of the float case, so both types see a similar spread.
  const Value x = sizeof(T) == 1 ? net.Input(dims, writer::Quantized(0.06f, 128)) : net.Input(dims);
  const Value y = writer::Softmax(x, axis);
  net.Output(y);
  const auto run = std::make_shared<test::LoadedNet>(net);
  test::Random random;
  // Resolved at compile time, so each instance holds just the generator call that fits its element
  // type.
  if constexpr (sizeof(T) == 1) {
    run->Write(x, test::Dense<T>(dims, random.Bytes(ElementCount(dims))));
  } else {
    run->Write(x, test::Dense<T>(dims, random.Floats(ElementCount(dims), -8, 8)));
  }
  return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
}

// The uint8 softmax beside the float one of the same shape.
void AddSoftmaxCases(const std::string& name, Dims dims, int32_t axis, double float_limit,
                     double byte_ratio) {
  // Kept in a variable because the uint8 case refers to the float one by this name; the two must
  // stay identical.
  const std::string float_case = "nn_math/softmax " + name + ", float32";
  const bench::Work work = {static_cast<double>(ElementCount(dims)), "element"};
  bench::Add({float_case, work, bench::InstructionsPerUnit(float_limit)},
             [=] { return SoftmaxIteration<float>(dims, axis); });
  // The limit is relative: with a ratio of 1.1 the uint8 case may take 1.1 times the instructions
  // of the float32 case.
  bench::Add(
      {"nn_math/softmax " + name + ", uint8", work, bench::TimesInstructionsOf(float_case, byte_ratio)},
      [=] { return SoftmaxIteration<uint8_t>(dims, axis); });
}

const bench::Registration kCases([] {
  constexpr int kFeatures = 1024, kSide = 256;
  // One generator feeds the weights and then the matrix, so changing the order of the draws
  // changes the data of both.
  test::Random random;
  const writer::Constant weights(random.Floats(kFeatures * kFeatures, -1, 1), {});
  const std::vector<float> bias(kFeatures, 0.5f);
  // One product for each weight: 1024 x 1024 = 1,048,576. The closure holds its own copies of the
  // weights and the bias.
  AddProductCase(
      "inner product 1024 to 1024", double{kFeatures} * kFeatures, {1, 1, 1, kFeatures},
      [=](Value x) { return writer::InnerProduct(x, weights, bias, {.out = {.c = kFeatures}}); },
      UnitsPerInstruction(1.2));
  const test::Dense<float> matrix({1, 1, kSide, kSide}, random.Floats(kSide * kSide, -1, 1));
  // 256 x 256 x 256 = 16,777,216 products, which at 2.2 an instruction allows about 7.6 million
  // instructions.
  AddProductCase(
      "matmul 256 cubed", double{kSide} * kSide * kSide, {1, 1, kSide, kSide},
      [=](Value x) { return writer::MatMul(x, matrix.AsConstant()); }, UnitsPerInstruction(2.2));
  // The three shapes put the softmax on different axes: 4096 groups of 21 channels, then 4096
  // columns of 64, then 1024 rows of 256.
  AddSoftmaxCases("of 21 channels, 64 x 64", {1, 21, 64, 64}, kAxisC, 18, 1.1);
  AddSoftmaxCases("down columns of 64, 16 x 256", {1, 16, 64, 256}, kAxisH, 17, 1.1);
  AddSoftmaxCases("along rows of 256, 16 x 64", {1, 16, 64, 256}, kAxisW, 15, 1.1);
});

}  // namespace
}  // namespace zeltora::nn
