// The CPU's fully connected layer and matrix product, in multiply-adds.
#include <memory>
#include <string>

#include "harness/bench.h"
#include "netwriter/layers/products.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using bench::UnitsPerInstruction;
using writer::Value;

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

const bench::Registration kCases([] {
  constexpr int kFeatures = 1024, kSide = 256;
  test::Random random;
  const writer::Constant weights(random.Floats(kFeatures * kFeatures, -1, 1), {});
  const std::vector<float> bias(kFeatures, 0.5f);
  AddProductCase(
      "inner product 1024 to 1024", double{kFeatures} * kFeatures, {1, 1, 1, kFeatures},
      [=](Value x) { return writer::InnerProduct(x, weights, bias, {.out = {.c = kFeatures}}); },
      UnitsPerInstruction(1.2));
  const test::Dense<float> matrix({1, 1, kSide, kSide}, random.Floats(kSide * kSide, -1, 1));
  AddProductCase(
      "matmul 256 cubed", double{kSide} * kSide * kSide, {1, 1, kSide, kSide},
      [=](Value x) { return writer::MatMul(x, matrix.AsConstant()); }, UnitsPerInstruction(2.2));
});

}  // namespace
}  // namespace zeltora::nn
