#include "nn/core/partial_run.h"

#include <gtest/gtest.h>

#include <set>

#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"
#include "support/random.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::HandLaidNet;
using test::Sketch;
using Indexes = std::vector<uint32_t>;

KivoStatus Choose(HandLaidNet& n, const Indexes& inputs, const Indexes& outputs) {
  return mf_Kivo_SetPartialRun(n.handle, inputs.data(), static_cast<uint32_t>(inputs.size()), outputs.data(),
                               static_cast<uint32_t>(outputs.size()));
}

Sketch RandomGraph(test::Random& random) {
  Sketch sketch = {.device = 3, .inputs = 3, .middle = {}, .outputs = {}};
  int tensors = sketch.inputs;
  for (const int end = tensors + random.Int(0, 40); tensors < end; ++tensors) {
    sketch.middle.push_back(random.Ints<int>(random.Int(1, 2), 0, tensors - 1));
  }
  sketch.outputs = random.Ints<int>(3, 0, tensors - 1);
  return sketch;
}

void CollectAncestors(const Sketch& sketch, int node, std::set<int>& found) {
  if (!found.insert(node).second || node < sketch.inputs) return;
  for (const int source : sketch.middle[node - sketch.inputs]) CollectAncestors(sketch, source, found);
}

TEST(PartialRun, RunsExactlyTheAncestorsOfTheChosenOutputs) {
  test::Random random;
  int refused = 0;
  for (int round = 0; round < 100; ++round) {
    const Sketch sketch = RandomGraph(random);
    const Indexes outputs = {2, static_cast<uint32_t>(random.Int(0, 1))};
    std::set<int> needed = {0, 1};
    for (const uint32_t output : outputs) CollectAncestors(sketch, sketch.outputs[output], needed);

    test::Recording recording;
    HandLaidNet n(sketch);
    ASSERT_EQ(n.Load(), kOk);
    if (needed.contains(2)) {
      EXPECT_EQ(Choose(n, {0, 1}, outputs), kPlanningFailed);
      ++refused;
    }
    ASSERT_EQ(Choose(n, needed.contains(2) ? Indexes{0, 1, 2} : Indexes{0, 1}, outputs), kOk);
    std::string expected;
    for (const int node : needed) expected += " forward" + std::to_string(node);
    for (const uint32_t output : outputs) expected += " forward" + std::to_string(n.tensors.size() + output);
    ASSERT_EQ(mf_Kivo_Forward(n.handle), kOk);
    EXPECT_EQ(" " + recording.Take("forward"), expected);
  }
  EXPECT_GT(refused, 10);
  EXPECT_LT(refused, 90);
}

TEST(PartialRun, AFailedPlanChangesNothing) {
  // The third output's node has more inputs than the stack has room.
  HandLaidNet n(
      {.device = 3, .inputs = 2, .middle = {{0}, {1}, std::vector<int>(9, 0)}, .outputs = {2, 3, 4}});
  ASSERT_EQ(n.Load(), kOk);
  for (const bool planned_before : {false, true}) {
    if (planned_before) {
      ASSERT_EQ(Choose(n, {0}, {0}), kOk);
    }
    n.Put(n.tensors[1], 22, 0);
    const std::vector<uint8_t> before = n.image;
    EXPECT_EQ(Choose(n, {1}, {0}), kPlanningFailed);
    EXPECT_EQ(Choose(n, {1}, {1}), kPlanningFailed);  // no producer
    EXPECT_EQ(Choose(n, {0}, {2}), kPlanningFailed);
    EXPECT_EQ(Choose(n, {2}, {0}), kBadArgument);
    EXPECT_EQ(Choose(n, {0}, {3}), kBadArgument);
    EXPECT_EQ(Choose(n, {0, 0, 0}, {0}), kBadArgument);
    EXPECT_EQ(mf_Kivo_SetPartialRun(n.handle, nullptr, 0, nullptr, 0), kBadArgument);
    EXPECT_TRUE(n.image == before);
  }
}

// Below the level that holds partial lists, the bytes where they would lie belong to other records.
TEST(PartialRun, AFlagWithoutTheListsRunsEveryNode) {
  for (const int level : {-1, 0, 1}) {
    SCOPED_TRACE(level);
    test::Recording recording;
    HandLaidNet n({.device = 3, .level = level});
    n.Put(0, 39, n.Get(0, 39) | 0x80);
    ASSERT_EQ(n.Load(), kOk);
    ASSERT_EQ(mf_Kivo_Forward(n.handle), kOk);
    EXPECT_EQ(recording.Take("forward"), "forward0 forward1 forward2 forward3");
  }
}

TEST(PartialRun, NeedsItsLevelItsWorkspaceAndItsLists) {
  HandLaidNet level1({.device = 3, .level = 1});
  ASSERT_EQ(level1.Load(), kOk);
  EXPECT_EQ(Choose(level1, {0}, {0}), kUnsupported);
  EXPECT_EQ(mf_Kivo_ResetPartialRun(level1.net()), kUnsupported);

  HandLaidNet cramped({.device = 3});
  cramped.Put(0, 22, cramped.Get(0, 22) - 1);
  ASSERT_EQ(cramped.Load(), kOk);
  EXPECT_EQ(Choose(cramped, {0}, {0}), kMismatch);

  HandLaidNet listless({.device = 3});
  for (uint32_t word = 52; word <= 60; ++word) listless.Put(0, word, 0);
  ASSERT_EQ(listless.Load(), kOk);
  EXPECT_EQ(Choose(listless, {0}, {0}), kOk);
  EXPECT_EQ(listless.Get(0, 56), 2u);
  EXPECT_EQ(mf_Kivo_ResetPartialRun(listless.net()), kOk);
  EXPECT_EQ(listless.Get(0, 55), 2u);
  EXPECT_EQ(listless.Get(0, 56), 0u);
}

}  // namespace
}  // namespace zeltora::nn
