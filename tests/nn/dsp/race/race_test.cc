#include <gtest/gtest.h>

#include <thread>

#include "fastrpc/testing.h"
#include "nn/dsp/remote.h"

namespace zeltora::nn::dsp {
namespace {

namespace standin = fastrpc_standin;

// Both threads open a handle, as neither finds one installed; one handle is installed, the other closed,
// and both calls go out on the installed one.
TEST(DspRemoteHandle, IsInstalledOnceWhenTwoThreadsOpenIt) {
  standin::GatherOpens(2);
  uint32_t values[2] = {};
  int results[2] = {};
  std::thread first([&] { results[0] = lumo_1_1_release(1, &values[0]); });
  std::thread second([&] { results[1] = lumo_1_1_release(2, &values[1]); });
  first.join();
  second.join();

  const standin::Counters counters = standin::GetCounters();
  EXPECT_EQ(counters.opens, 2);
  EXPECT_EQ(counters.closes, 1);
  EXPECT_EQ(results[0], standin::kUnknownNet);  // the far side knows no such network
  EXPECT_EQ(results[1], standin::kUnknownNet);
  const std::vector<standin::LoggedCall> log = standin::CallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].handle, log[1].handle);
  EXPECT_EQ(log[0].handle, lumo_1_1_handle());
  EXPECT_EQ(standin::GetCounters().opens, 2);  // and nothing opens it again
}

}  // namespace
}  // namespace zeltora::nn::dsp
