/*
 * Loads written networks on the OpenCL device, runs them and compares the results with expected
 * tensors. ExpectOnGpu saves the network anew for each wanted storage and guard setting and hands
 * it to ExpectOnce, which checks the load, the kernel, the run and the outputs in that order.
 * GpuNet poisons the blocks after a successful load and again before a recorded run, so that stale
 * contents cannot pass for results. The other functions report a status, open a saved network for
 * changes or take kernel names apart.
 */
#include "nn/gpu/gpu_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "nn/gpu/gpu_backend.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/op_env.h"

namespace zeltora::test {
namespace {

// Keeps the built programs from one network to the next.
class HeldRuntime : public testing::Environment {
  void SetUp() override { nn::gpu::OclRuntime::Instance().Init(); }
  void TearDown() override { nn::gpu::OclRuntime::Instance().Release(); }
};

// GoogleTest owns the environment from here on and deletes it itself.
const testing::Environment* const kHeldRuntime = testing::AddGlobalTestEnvironment(new HeldRuntime);

void ExpectOnce(GpuNet run, const std::vector<Floats>& inputs, const std::vector<Floats>& expected,
                const std::string& kernel, double tolerance) {
  ASSERT_EQ(run.load_status(), nn::KivoStatus::kOk);
  if (!kernel.empty()) {
    EXPECT_EQ(run.MainKernel(), kernel);
  }
  for (uint32_t index = 0; index < inputs.size(); ++index) run.SetInput(index, inputs[index]);
  ASSERT_EQ(run.Run(), nn::KivoStatus::kOk);
  for (uint32_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(Difference(run.Output<float>(index), expected[index], tolerance), "") << "output " << index;
  }
}

}  // namespace

GpuNet::GpuNet(nn::writer::SavedNet saved) : LoadedNet(std::move(saved)) {
  if (!Failed(load_status())) PoisonBlocks();
}

void GpuNet::PoisonBlocks() {
  // The indices run from 0 until IsBlockOrNone turns one down, so no count is needed.
  for (int32_t index = 0; nn::gpu::IsBlockOrNone(image(), index); ++index) {
    nn::gpu::OclData* block = nn::gpu::mf_Kivo_GpuPlanBlockMem(image(), index);
    std::memset(block->Map(), std::to_integer<int>(kPoisonByte), block->GetByteSize());
    block->Unmap();
  }
}

nn::KivoStatus GpuNet::RunAsRecorded() {
  // An earlier run may have left correct results in the blocks, which would hide a recorded
  // command that writes nothing.
  if (!Failed(load_status())) PoisonBlocks();
  return LoadedNet::RunAsRecorded();
}

std::string GpuNet::MainKernel() {
  const nn::Node output(image(), image().items(image().header().nodes.outputs).front());
  const nn::Node producer(image(), output.input().producer);
  // A std::string must not be built from null, so a missing name becomes an empty one.
  const char* name = nn::gpu::FullKernelName(producer.env<nn::gpu::PlainEnv>().kernel);
  const std::string full_name = name ? name : "";
  // "tanh_image_half_arm64_qc_adreno_640" becomes "tanh". Without "_image" rfind gives npos, and
  // substr keeps the whole name.
  return full_name.substr(0, full_name.rfind("_image"));
}

void ExpectOnGpu(const nn::writer::NetWriter& net, const std::vector<Floats>& inputs,
                 const std::vector<Floats>& expected, const GpuCheck& check) {
  for (const nn::DataTypeCode storage : kGpuStorages) {
    const bool half = storage == nn::DataTypeCode::kFloat16;
    if (half && !check.half) continue;
    for (const nn::writer::SaveOptions options : {Guarded(), nn::writer::SaveOptions{}}) {
      SCOPED_TRACE(std::string(half ? "float16" : "float32") +
                   (options.guard_bytes ? ", oversize" : ", tight"));
      ExpectOnce(GpuNet(net.Save(nn::writer::GpuTarget({storage}), options)), inputs, expected, check.kernel,
                 half ? check.half_tolerance : check.tolerance);
      // An ASSERT in ExpectOnce returns from that function alone, so the loops have to ask.
      // Earlier failures of the same test count too.
      if (testing::Test::HasFailure()) return;
    }
  }
}

nn::KivoStatus StatusOnGpu(const nn::writer::NetWriter& net) {
  return StatusOnGpu(net.Save(nn::writer::GpuTarget()));
}

nn::KivoStatus StatusOnGpu(nn::writer::SavedNet saved) {
  GpuNet run(std::move(saved));
  if (Failed(run.load_status())) return run.load_status();
  uint32_t index = 0;
  for (const nn::Ref<nn::NodeRecord> input : run.image().items(run.image().header().nodes.inputs)) {
    run.SetInput(index++, Floats(nn::Node(run.image(), input).output().dims));
  }
  return run.Run();
}

nn::Node SavedNode(nn::writer::SavedNet& saved, nn::writer::Value layer) {
  // The image refers to the bytes inside `saved`, so changes made through the node are loaded
  // later, and `saved` must outlive the node.
  const nn::NetImage image(saved.image.data());
  return {image, image.at(layer.ref()).producer};
}

std::vector<std::string> KernelsStartingWith(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> names;
  for (const nn::gpu::KernelRow& row : nn::gpu::AllKernels()) {
    // The empty prefix matches every name.
    const auto begins = [&](std::string_view prefix) { return row.name.starts_with(prefix); };
    if (std::ranges::any_of(prefixes, begins)) names.emplace_back(row.name);
  }
  return names;
}

std::vector<int32_t> NameNumbers(const std::string& kernel, std::string_view field) {
  std::vector<int32_t> numbers;
  // A match without a number behind it does not end the search: "_p" in "inner_product_axis_w"
  // meets "roduct", finds no further match and yields nothing.
  for (size_t at = kernel.find(field); at != std::string::npos && numbers.empty();
       at = kernel.find(field, at + 1)) {
    std::istringstream text(kernel.substr(at + field.size()));
    for (int32_t number = 0; text >> number;) {
      numbers.push_back(number);
      // Takes the character after the number: an 'x' leads to the next one, while '_' or the end
      // finishes the field.
      if (text.get() != 'x') break;
    }
  }
  return numbers;
}

}  // namespace zeltora::test
