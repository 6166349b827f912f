#include "runner/model_registry.h"

#include "runner/compiled_networks.h"

namespace zeltora {
namespace {

constexpr ModelIdRange kRegisteredIds[] = {3,
                                           5,
                                           9,
                                           12,
                                           {21, 23},
                                           28,
                                           31,
                                           35,
                                           {38, 39},
                                           {41, 51},
                                           {53, 158},
                                           {850, 857},
                                           951,
                                           {955, 959},
                                           {1002, 1003},
                                           1007,
                                           1013,
                                           1019,
                                           {1029, 1033},
                                           {1035, 1059},
                                           2001,
                                           {2003, 2015},
                                           3000,
                                           {5000, 5011},
                                           {5013, 5049},
                                           {5051, 5083},
                                           {5085, 5087},
                                           5089,
                                           {5091, 5094},
                                           {5500, 5504},
                                           {6500, 6502},
                                           {7000, 7001},
                                           {7992, 8038},
                                           {8100, 8115},
                                           {8200, 8217},
                                           {8300, 8305},
                                           9000,
                                           {10001, 10002},
                                           {10100, 10103}};
static_assert(std::ranges::is_sorted(kRegisteredIds, {}, &ModelIdRange::first));

ModelDescriptor* DescribeNothing(ModelDescriptor*) { return nullptr; }

void AddSquareTensor(TensorDescVector& list, uint32_t side, uint32_t channels) {
  TensorDescVector_Append(list, 1);
  list.back().rows = list.back().columns = side;
  list.back().channels = channels;
}

void AddInput(ModelDescriptor& model, uint32_t channels, float mean, float scale) {
  TensorDescVector& inputs = model.networks[0].inputs;
  AddSquareTensor(inputs, model.input_rows, channels);
  inputs.back().mean = {mean, mean, mean};
  inputs.back().scale = {scale, scale, scale};
}

// One network, which scores each pixel as background and as person. Its inputs are still to be added.
void DescribeSegmentation(ModelDescriptor& model, ModelType type, uint32_t side,
                          const CompiledNetwork& compiled) {
  model.type = type;
  model.network_count = 1;
  model.input_rows = model.input_columns = model.output_rows = model.output_columns = side;
  model.output_channels = 2;
  model.networks[0] = {compiled.graph, compiled.weights};
  AddSquareTensor(model.networks[0].outputs, side, model.output_channels);
}

}  // namespace

ModelDescriptor* ModelProvider_28(ModelDescriptor* descriptor) {
  DescribeSegmentation(*descriptor, ModelType::kFeedbackMask, 288, CompiledNetwork28());
  AddInput(*descriptor, 3, 128, 1);
  AddInput(*descriptor, 1, 0, 255.0f / 127.0f);
  return descriptor;
}

ModelDescriptor* ModelProvider_35(ModelDescriptor* descriptor) {
  DescribeSegmentation(*descriptor, ModelType::kPlain, 320, CompiledNetwork35());
  AddInput(*descriptor, 3, 0, 255);
  return descriptor;
}

ModelProvider ModelRegistry::Find(int32_t model_id) const {
  if (model_id == 28) return ModelProvider_28;
  if (model_id == 35) return ModelProvider_35;
  return ContainsModelId(ids, model_id) ? DescribeNothing : nullptr;
}

const ModelRegistry& ModelRegistry_Fill() {
  static constexpr ModelRegistry kRegistry = {kRegisteredIds};
  return kRegistry;
}

}  // namespace zeltora
