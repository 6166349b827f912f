// The kernels of the networks whose outputs' D and N are cleared: on a device that shows what they are told.
#include <algorithm>
#include <cstring>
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

// An argument that is an object of the library becomes the object's place among all that were made, which
// is the same for two networks made alike.
std::vector<uint8_t> AsPlace(std::vector<uint8_t> argument) {
  const FakeObject* object = nullptr;
  if (argument.size() != sizeof(object)) return argument;
  std::memcpy(&object, argument.data(), sizeof(object));
  const auto& objects = Fake().objects;
  const auto found = std::ranges::find_if(objects, [&](const FakeObject& made) { return &made == object; });
  if (found == objects.end()) return argument;
  const auto place = static_cast<uint64_t>(found - objects.begin());
  std::memcpy(argument.data(), &place, sizeof(place));
  return argument;
}

// The launches since the last call, with the arguments that they had.
std::vector<Launch> TakeLaunches() {
  std::vector<Launch> launches;
  for (const FakeLaunch& launch : Fake().launches) {
    Launch& taken = launches.emplace_back(Launch{launch.kernel->text, {}, launch.global, launch.local});
    for (const auto& [index, argument] : launch.kernel->arguments) taken.arguments[index] = AsPlace(argument);
  }
  Fake().launches.clear();
  return launches;
}

void ExpectToldAsOne(const UnsetDimsCase& c) {
  writer::NetWriter net;
  const std::vector<Dense<float>> inputs = c.write(net);
  std::vector<Launch> counted;
  std::vector<Dense<float>> read_back;  // whatever the device's memory held
  {
    LoadedNet run(net, writer::GpuTarget());
    ASSERT_EQ(run.Run(inputs), KivoStatus::kOk);
    counted = TakeLaunches();
    for (uint32_t index = 0; index < run.image().header().nodes.outputs.count; ++index)
      read_back.push_back(run.Output<float>(index));
    ASSERT_FALSE(counted.empty());
    ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
    EXPECT_EQ(TakeLaunches(), counted);
    SCOPED_TRACE("cleared after loading");
    ASSERT_TRUE(ClearOutputDepthAndItems(run.image()));
    ASSERT_EQ(run.RunAsRecorded(), KivoStatus::kOk);
    EXPECT_EQ(TakeLaunches(), counted);
  }
  ResetFake();
  SCOPED_TRACE("cleared in the stored network");
  writer::SavedNet saved = net.Save(writer::GpuTarget(), Guarded());
  ASSERT_TRUE(ClearOutputDepthAndItems(NetImage(saved.image.data())));
  LoadedNet stored(std::move(saved));
  ASSERT_EQ(stored.Run(inputs), KivoStatus::kOk);
  EXPECT_EQ(TakeLaunches(), counted);
  for (uint32_t index = 0; index < read_back.size(); ++index)
    EXPECT_EQ(Difference(stored.Output<float>(index), read_back[index]), "") << "output " << index;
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
