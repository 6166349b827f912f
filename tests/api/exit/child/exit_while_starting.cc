// exit_while_starting <road> <milliseconds>: a camera process that returns from main the given time after
// its first frames, while the instance's depth machinery is still starting: creating its engines, loading
// the network and building the network's programs on the GPU. The instance is never destroyed.
//
// Prints whether frames came out blurred by then ("depth yes" or "depth no") and, as it ends, how long the
// exit took after main had returned ("exit took <n> ms").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/filmed_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_returned;

// Registered before the library exists, so it runs after every exit handler of the library and of what the
// library loads.
void ReportExit() {
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_returned);
  std::fprintf(stderr, "exit took %lld ms\n", static_cast<long long>(took.count()));
  // A camera process has more to tear down, which takes its time: the instance's threads run on meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  using zeltora::test::FilmedScene;
  if (argc != 3) return 2;
  const bool segmentation = std::strcmp(argv[1], "segmentation") == 0;
  const std::chrono::milliseconds delay(std::atoi(argv[2]));
  std::atexit(ReportExit);

  // Never destroyed: the instance's threads may read the frames while the process ends.
  const auto& camera =
      *new FilmedScene(segmentation ? zeltora::test::kSegmentationRoad : zeltora::test::kStereoRoad);
  auto& output = *new zeltora::test::TestImage(FilmedScene::Output());
  ZeltoraHandle handle = nullptr;
  QVX_ZELT_Init(&handle, 0);
  camera.SetUp(handle);
  // A camera's frames, every 10 ms until the delay has passed.
  const auto end = Clock::now() + delay;
  do {
    camera.Process(handle, output);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
  std::fprintf(stderr, "depth %s\n", camera.IsBlurred(output) ? "yes" : "no");
  g_returned = Clock::now();
  return 0;
}
