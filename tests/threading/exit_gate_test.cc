#include "threading/exit_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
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

// However many of an exit's handlers close the gate, the exit waits once: up to the limit from the first.
TEST(ExitGate, WaitsOnceForAnExitWhateverClosesIt) {
  constexpr milliseconds kLimit(200);
  ExitGate gate;
  ASSERT_TRUE(gate.Enter());
  const auto start = std::chrono::steady_clock::now();
  for (int handler = 0; handler < 5; ++handler) EXPECT_FALSE(gate.CloseAndWait(kLimit));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kLimit);
  EXPECT_LT(waited, 2 * kLimit);
  gate.Leave();
}

// The thread that ends the process, from a signal handler in the middle of a call, never returns to it.
TEST(ExitGate, DoesNotWaitForTheCallsOfTheThreadThatCloses) {
  ExitGate gate;
  ASSERT_TRUE(gate.Enter());
  std::atomic<bool> other_left = false;
  std::latch inside(1);
  std::thread other([&] {
    EXPECT_TRUE(gate.Enter());
    inside.count_down();
    while (!gate.closed()) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    other_left = true;
    gate.Leave();
  });
  inside.wait();
  EXPECT_TRUE(gate.CloseAndWait(std::chrono::minutes(1), 1));
  EXPECT_TRUE(other_left);
  other.join();
  gate.Leave();
}

TEST(ExitGate, AForkedChildForgetsTheCallsOfItsParentsThreads) {
  ExitGate gate;
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());
  gate.ForgetCallsInside();
  EXPECT_TRUE(gate.CloseAndWait(milliseconds(0)));
}

}  // namespace
}  // namespace zeltora
