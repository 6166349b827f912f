#include "base/buffer.h"

#include <gtest/gtest.h>

#include "support/faults.h"

namespace zeltora {
namespace {

TEST(Buffer, OwnersFreeWhatTheyGotWhicheverAllocationFails) {
  const test::HostMemWatch watch;
  int complete_runs = 0;
  const int failed_runs = test::FailEachAllocationInTurn([&] {
    HostBuffer<int> numbers;
    PlaneBuffer<float> plane;
    const HostPtr<double> object = MakeOnHost<double>({}, 2.5);
    if (!object || !numbers.AllocateZeroed(5) || !plane.Allocate(3, 2)) return;
    const HostBuffer<int> moved = std::move(numbers);
    EXPECT_EQ(moved[4], 0);
    EXPECT_EQ(plane.view().at(2, 1), 0.0f);
    EXPECT_EQ(watch.live_blocks(), 3);
    ++complete_runs;
  });
  EXPECT_EQ(failed_runs, 3);
  EXPECT_EQ(complete_runs, 1);
  EXPECT_EQ(watch.live_blocks(), 0);
  EXPECT_EQ(watch.live_bytes(), 0);
}

TEST(Buffer, RefusesSizesThatWrap) {
  EXPECT_FALSE(HostBuffer<int>().Allocate(SIZE_MAX / 4 + 2));
  EXPECT_FALSE(PlaneBuffer<uint8_t>().Allocate(-2, -2));
}

}  // namespace
}  // namespace zeltora
