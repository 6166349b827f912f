// The kernels of the networks whose outputs' D and N are cleared: on a device that shows what they are told.
#include <map>
#include <string>
#include <vector>

#include "netwriter/gpu/gpu_target.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/unset_dims_cases.h"

namespace zeltora::test {
namespace {

using namespace nn;

struct Launch {
  std::string kernel;
  std::map<uint32_t, std::vector<uint8_t>> arguments;
  std::array<size_t, 3> global, local;

  bool operator==(const Launch&) const = default;
};

void PrintTo(const Launch& launch, std::ostream* out) { *out << launch.kernel; }

// The launches since the last call, with the arguments that they had.
std::vector<Launch> TakeLaunches() {
  std::vector<Launch> launches;
  for (const FakeLaunch& launch : Fake().launches)
    launches.push_back({launch.kernel->text, launch.kernel->arguments, launch.global, launch.local});
  Fake().launches.clear();
  return launches;
}

void ExpectToldAsOne(const UnsetDimsCase& c) {
  writer::NetWriter net;
  const std::vector<Dense<float>> inputs = c.write(net);
  LoadedNet run(net, writer::GpuTarget());
  ASSERT_EQ(run.Run(inputs), KivoStatus::kOk);
  TakeLaunches();
  ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
  const std::vector<Launch> counted = TakeLaunches();
  ASSERT_FALSE(counted.empty());
  ASSERT_TRUE(ClearOutputDepthAndItems(run));
  ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
  EXPECT_EQ(TakeLaunches(), counted);
}

using GpuUnsetDims = OnFakeGpu;

// They tell each kernel what they would with 1.
TEST_F(GpuUnsetDims, KernelsAreToldDepthAndItemsOfZeroAsOne) {
  for (const UnsetDimsCase& c : UnsetDimsCases()) {
    SCOPED_TRACE(c.kernel);
    ExpectToldAsOne(c);
    ResetFake();
  }
}

}  // namespace
}  // namespace zeltora::test
