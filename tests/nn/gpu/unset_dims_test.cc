/*
 * Each case network runs once as written, and that run's outputs are the reference. It then runs
 * again with the D and N of its outputs cleared in the records already loaded, and a third time
 * from a saved image cleared before loading. Both later runs must match the reference exactly.
 * This is repeated for each storage type in kGpuStorages.
 */
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/unset_dims_cases.h"

namespace zeltora::test {
namespace {

using namespace nn;

std::vector<Floats> OutputsOf(GpuNet& run) {
  std::vector<Floats> outputs;
  for (uint32_t index = 0; index < run.image().header().nodes.outputs.count; ++index)
    outputs.push_back(run.Output<float>(index));
  return outputs;
}

void ExpectSameOutputs(GpuNet& run, const std::vector<Floats>& counted) {
  for (uint32_t index = 0; index < counted.size(); ++index) {
    EXPECT_EQ(Difference(run.Output<float>(index), counted[index]), "") << "output " << index;
  }
}

void ExpectCountedAsOne(const UnsetDimsCase& c, DataTypeCode storage) {
  writer::NetWriter net;
  const std::vector<Floats> inputs = c.write(net);
  GpuNet run(net, storage);
  ASSERT_EQ(run.load_status(), KivoStatus::kOk);
  EXPECT_EQ(run.MainKernel(), c.kernel);
  ASSERT_EQ(run.Run(inputs), KivoStatus::kOk);
  // Read before anything is cleared, because the next block changes the records of this same run.
  const std::vector<Floats> counted = OutputsOf(run);

  {
    SCOPED_TRACE("cleared after loading");
    ASSERT_TRUE(ClearOutputDepthAndItems(run.image()));
    // Takes no inputs, so this run works on what Run(inputs) left in the network.
    ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
    ExpectSameOutputs(run, counted);
  }
  {
    SCOPED_TRACE("cleared in the stored network");
    // Saved afresh from the writer, so the clearing above has not touched this image.
    writer::SavedNet saved = net.Save(writer::GpuTarget({storage}), Guarded());
    ASSERT_TRUE(ClearOutputDepthAndItems(NetImage(saved.image.data())));
    GpuNet stored(std::move(saved));
    ASSERT_EQ(stored.Run(inputs), KivoStatus::kOk);
    ExpectSameOutputs(stored, counted);
  }
}

// What a kernel makes with them is what it makes with 1, and the output is read back as one layer and item.
TEST(GpuUnsetDims, DepthAndItemsOfZeroCountAsOne) {
  for (const UnsetDimsCase& c : UnsetDimsCases()) {
    for (const DataTypeCode storage : kGpuStorages) {
      SCOPED_TRACE(testing::Message() << c.kernel << (storage == DataTypeCode::kFloat16 ? ", float16" : ""));
      ExpectCountedAsOne(c, storage);
    }
  }
}

}  // namespace
}  // namespace zeltora::test
