/*
 * Turns every layer of a graph into a GPU operator. For each layer the outputs first take the
 * storage type and their pitches, because recipes copy output 0 into their own records. Then a
 * recipe fills the OpEnv and edits the dense constants, and only after that are the constants
 * converted, handed to the graph and spread to pitches.
 */
#include "netwriter/gpu/gpu_target.h"

#include <algorithm>

#include "base/float16.h"
#include "netwriter/gpu/recipes.h"
#include "nn/gpu/graph_manager.h"
#include "nn/gpu/ops/io.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

void SetUpIo(GpuLayer& gpu) {
  gpu.env<gpu::IoEnv>().staging = {gpu.layer.code == LayerCode::kInput ? gpu.node.output()
                                                                       : gpu.node.input()};
}

// Input and output layers are settled before the tables are searched. Within the tables the first
// match wins, in the order of kAllGpuRecipes.
GpuRecipe RecipeFor(const Layer& layer) {
  if (layer.code == LayerCode::kInput) return {layer.code, OpCode::kGpuInput, SetUpIo};
  if (layer.code == LayerCode::kOutput) return {layer.code, OpCode::kGpuOutput, SetUpIo};
  for (const GpuRecipes* recipes : kAllGpuRecipes) {
    const auto found = std::ranges::find(*recipes, layer.code, &GpuRecipe::layer);
    if (found != recipes->end()) return *found;
  }
  throw WriteError("the GPU has no operator for " + Describe(layer));
}

// Plain bytes and float32 take the storage type; other types, such as integers, keep theirs. Bytes
// with a scale or zero point are refused, since changing the type would lose their meaning.
void SetStorage(TensorRecord& tensor, DataTypeCode storage) {
  if (tensor.type == DataTypeCode::kUint8) {
    Require(tensor.scale == 1.0f && tensor.zero_point == 0, "the GPU has no quantised tensors");
  }
  if (tensor.type == DataTypeCode::kUint8 || tensor.type == DataTypeCode::kFloat32) tensor.type = storage;
  gpu::SetDims(tensor, tensor.dims);
}

void ConvertToHalf(Constant& constant) {
  std::vector<uint16_t> halves;
  for (const float value : constant.values<float>()) halves.push_back(FloatToHalf(value));
  constant.bytes = Constant(halves, constant.dims).bytes;
  constant.format.type = DataTypeCode::kFloat16;
}

// Gives a planar constant the pitches of an activation.
void Spread(std::vector<std::byte>& bytes, TensorRecord& record) {
  gpu::SetDims(record, record.dims);
  const gpu::BlockLayout layout = gpu::HostLayoutOf(record);
  const size_t row_bytes = size_t{1} * layout.w * layout.element_bytes;
  Require(bytes.size() == row_bytes * layout.h * layout.n, "a constant's data do not match its dims");
  // The new bytes start as zeros, so the gaps between rows and planes hold zeros.
  std::vector<std::byte> spread(layout.n * layout.plane * layout.element_bytes);
  for (int64_t row = 0; row < int64_t{layout.n} * layout.h; ++row) {
    // Pitches count elements. With h = 3, a plane of 64 and a row of 16, row 4 is the second line
    // of the second plane and starts at 64 + 16 = 80.
    const int64_t start = row / layout.h * layout.plane + row % layout.h * layout.row;
    std::copy_n(bytes.data() + row * row_bytes, row_bytes, spread.data() + start * layout.element_bytes);
  }
  bytes = std::move(spread);
}

void StoreConstants(GpuLayer& gpu, DataTypeCode storage) {
  // Conversion comes before spreading, which measures rows by the element size in the record.
  for (Constant& constant : gpu.constants) {
    if (storage == DataTypeCode::kFloat16 && constant.format.type == DataTypeCode::kFloat32)
      ConvertToHalf(constant);
  }
  // The list is moved away here, so the loop below reads the bytes from the layer, at the same
  // indices as the records.
  gpu.graph.SetConstants(gpu.layer, std::move(gpu.constants));
  for (uint32_t index = 0; index < gpu.node.constant_count(); ++index) {
    TensorRecord& record = gpu.node.constant(index);
    if (gpu::IsPlanar(record.layout)) Spread(gpu.layer.constants[index].bytes, record);
  }
}

}  // namespace

void GpuTarget::MakeOperators(Graph& graph) const {
  for (Layer& layer : graph.layers()) {
    for (const TensorRef output : layer.outputs) SetStorage(graph.tensor(output), options_.storage);
    const GpuRecipe recipe = RecipeFor(layer);
    // An operator that the layer asks for wins if the GPU has it; otherwise the recipe's is used.
    GpuLayer gpu(graph, layer, layer.op && FindGpuOperator(*layer.op) ? *layer.op : recipe.op);
    if (recipe.set_up) recipe.set_up(gpu);
    // Does nothing if the recipe has called env(). Otherwise the OpEnv stays as allocated: only
    // env() sets block indices to kNoBlock, so an operator with blocks needs a recipe that calls
    // it.
    gpu.MakeEnv();
    StoreConstants(gpu, options_.storage);
  }
}

}  // namespace zeltora::nn::writer
