// The GPU operators that have CPU twins compute what those do.
#include <functional>

#include "netwriter/layers/detection.h"
#include "netwriter/layers/elementwise.h"
#include "netwriter/layers/normalization.h"
#include "netwriter/layers/products.h"
#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

struct TwinCase {
  const char* name;
  std::vector<Dims> inputs;
  std::function<Value(Random&, const std::vector<Value>&)> layer;
};

Constant Weights(Random& random, const Dims& dims) { return SmallInts(random, dims, -2, 2).AsConstant(); }

TEST(GpuTwins, AgreeWithTheCpu) {
  const CombineOptions prelu = {FusedActivation::kPrelu,
                                PerChannel(std::vector<float>{0.5f, -1, 2, 0.25f, 1})};
  const TwinCase kCases[] = {
      {"inner product",
       {kAwkward},
       [&](Random& random, const std::vector<Value>& x) {
         return InnerProduct(x[0], Weights(random, {5, 210}), random.Ints<float>(5, -3, 3),
                             {.out = {.c = 5}, .combine = prelu});
       }},
      {"inner product by rows",
       {{2, 1, 7, 10}},
       [](Random& random, const std::vector<Value>& x) {
         return InnerProduct(x[0], Weights(random, {6, 10}), {}, {.out = {.w = 6}, .by_rows = true});
       }},
      {"matmul",
       {{2, 3, 5, 6}, {2, 3, 6, 7}},
       [](Random&, const std::vector<Value>& x) { return MatMul(x[0], x[1], {FusedActivation::kRelu}); }},
      {"matmul by a constant",
       {{1, 1, 5, 6}},
       [](Random& random, const std::vector<Value>& x) {
         return MatMul(x[0], Weights(random, {1, 1, 6, 3}));
       }},
      {"matmul of a constant",
       {{1, 2, 6, 3}},
       [](Random& random, const std::vector<Value>& x) {
         return MatMul(Weights(random, {1, 2, 4, 6}), x[0]);
       }},
      {"softmax across channels",
       {kAwkward},
       [](Random&, const std::vector<Value>& x) { return Softmax(x[0]); }},
      {"softmax along columns",
       {kAwkward},
       [](Random&, const std::vector<Value>& x) { return Softmax(x[0], kAxisH); }},
      {"softmax along a wide row",
       {{1, 2, 3, 130}},
       [](Random&, const std::vector<Value>& x) { return Softmax(x[0], kAxisW); }},
      {"scale",
       {kAwkward},
       [&](Random& random, const std::vector<Value>& x) {
         return Scale(x[0], PerChannel(random.Ints<float>(3, -2, 2)),
                      PerChannel(random.Ints<float>(3, -2, 2)),
                      {FusedActivation::kPrelu, PerChannel(std::vector<float>{0.5f, -1, 2})});
       }},
      {"normalize",
       {kAwkward},
       [](Random&, const std::vector<Value>& x) { return NormalizeNn(x[0], 1e-3f); }},
      {"max select norm",
       {kAwkward},
       [](Random&, const std::vector<Value>& x) { return MaxSelectNorm(x[0], 0.1f, 0.2f); }},
      // The GPU computes both steps when either is 0, so both are given.
      {"prior boxes",
       {{1, 2, 3, 4}, {1, 3, 240, 320}},
       [](Random&, const std::vector<Value>& x) {
         return PriorBox(x[0], x[1],
                         {.min_sizes = {30, 60},
                          .max_sizes = {45, 90},
                          .aspect_ratios = {2, 0.5f},
                          .variances = {0.1f, 0.1f, 0.2f, 0.2f},
                          .step_h = 60,
                          .step_w = 70,
                          .clip = true});
       }},
  };
  for (const TwinCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Random random;
    NetWriter net;
    std::vector<Value> inputs;
    std::vector<Floats> values;
    for (const Dims& dims : c.inputs) {
      inputs.push_back(net.Input(dims));
      values.push_back(SmallInts(random, dims, -3, 3));
    }
    net.Output(c.layer(random, inputs));
    LoadedNet cpu(net);
    ASSERT_EQ(cpu.load_status(), KivoStatus::kOk);
    for (uint32_t i = 0; i < values.size(); ++i) cpu.SetInput(i, values[i]);
    ASSERT_EQ(cpu.Run(), KivoStatus::kOk);
    ExpectOnGpu(net, values, {cpu.Output<float>()}, {.tolerance = 1e-5, .half = false});
  }
}

}  // namespace
}  // namespace zeltora::nn::writer
