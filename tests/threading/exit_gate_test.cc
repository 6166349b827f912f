#include "threading/exit_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zeltora {
namespace {

using std::chrono::milliseconds;

TEST(ExitGate, ClosesOnceTheCallsInsideHaveReturned) {
  ExitGate gate;
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());
  std::atomic<bool> closed = false;
  std::thread exiting([&] { closed = gate.CloseAndWait(std::chrono::minutes(1)); });
  while (!gate.closed()) std::this_thread::yield();
  EXPECT_FALSE(gate.Enter());  // a call after the exit began
  gate.Leave();
  EXPECT_FALSE(closed);  // one call is inside still
  gate.Leave();
  exiting.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(gate.Enter());
}

TEST(ExitGate, WaitsNoLongerThanItsLimit) {
  ExitGate gate;
  ASSERT_TRUE(gate.Enter());
  EXPECT_FALSE(gate.CloseAndWait(milliseconds(5)));
  gate.Leave();
  EXPECT_TRUE(gate.CloseAndWait(milliseconds(0)));
}

}  // namespace
}  // namespace zeltora
