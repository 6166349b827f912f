#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/unset_dims_cases.h"

namespace zeltora::test {
namespace {

using namespace nn;

void ExpectCountedAsOne(const UnsetDimsCase& c, DataTypeCode storage) {
  writer::NetWriter net;
  const std::vector<Floats> inputs = c.write(net);
  GpuNet run(net, storage);
  ASSERT_EQ(run.load_status(), KivoStatus::kOk);
  EXPECT_EQ(run.MainKernel(), c.kernel);
  ASSERT_EQ(run.Run(inputs), KivoStatus::kOk);
  const uint32_t outputs = run.image().header().nodes.outputs.count;
  std::vector<Floats> counted;
  for (uint32_t index = 0; index < outputs; ++index) counted.push_back(run.Output<float>(index));
  ASSERT_TRUE(ClearOutputDepthAndItems(run));
  ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
  for (uint32_t index = 0; index < outputs; ++index) {
    EXPECT_EQ(Difference(run.Output<float>(index), counted[index]), "") << "output " << index;
  }
}

// What a kernel makes with them is what it makes with 1.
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
