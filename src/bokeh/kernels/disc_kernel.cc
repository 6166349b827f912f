/*
 * Turns lists of vertical runs into the bundles that the disc blur draws. The built-in lists are
 * unfolded at compile time from one half of each disc, and pass through the same Load as a
 * caller's own. Load goes through the radii in order, checks each run against the border, and
 * merges runs of the same rows, noting where each radius begins and how far it reaches.
 */
#include "bokeh/kernels/disc_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace zeltora::bokeh {
namespace {

// The right half of each disc: how far columns 0, 1, 2, ... extend above and below the centre row.
struct HalfDisc {
  // Counts the centre column. {2, {1, 0}} is a plus sign: a centre column of three pixels with one
  // pixel on either side.
  int columns;
  int16_t half_heights[kDiscBorder];
};

constexpr HalfDisc kHalfDiscs[kDiscRadii] = {
    {1, {0}},
    {2, {1, 0}},
    {3, {2, 1, 0}},
    {4, {3, 3, 2, 1}},
    {5, {4, 4, 3, 2, 1}},
    {6, {5, 5, 5, 4, 3, 2}},
    {7, {6, 6, 6, 5, 4, 3, 2}},
    {7, {6, 6, 6, 6, 5, 4, 3}},
    {8, {7, 7, 7, 7, 6, 6, 5, 3}},
    {9, {8, 8, 8, 8, 8, 7, 6, 5, 4}},
    {10, {9, 9, 9, 9, 9, 8, 8, 7, 6, 4}},
    {11, {10, 10, 10, 10, 10, 9, 9, 8, 7, 6, 4}},
    {12, {11, 11, 11, 11, 11, 10, 10, 9, 8, 7, 6, 4}},
    {13, {12, 12, 12, 12, 12, 12, 11, 10, 10, 9, 8, 6, 5}},
    {14, {13, 13, 13, 13, 13, 13, 12, 12, 11, 10, 9, 8, 7, 5}},
    {15, {14, 14, 14, 14, 14, 14, 13, 13, 12, 12, 11, 10, 9, 7, 5}},
    {16, {15, 15, 15, 15, 15, 15, 14, 14, 13, 13, 12, 11, 10, 9, 7, 5}},
    {17, {16, 16, 16, 16, 16, 16, 15, 15, 15, 14, 13, 12, 12, 10, 9, 8, 5}},
    {18, {17, 17, 17, 17, 17, 17, 16, 16, 16, 15, 14, 14, 13, 12, 11, 9, 8, 5}},
    {19, {18, 18, 18, 18, 18, 18, 18, 17, 17, 16, 16, 15, 14, 13, 12, 11, 10, 8, 6}},
    {20, {19, 19, 19, 19, 19, 19, 19, 18, 18, 17, 17, 16, 16, 15, 14, 13, 12, 10, 8, 6}},
};

// The sum of 2 * columns - 1 over the table above: 2 * 217 - 21 = 413. It has to follow any change
// there; if it is too small, the initializer below does not compile.
constexpr int kBuiltInRuns = 413;

struct BuiltInTables {
  int16_t counts[kDiscRadii];
  DiscRun runs[kBuiltInRuns];
};

constexpr BuiltInTables kBuiltIn = [] {
  BuiltInTables tables{};
  DiscRun* run = tables.runs;
  for (int radius = 0; radius < kDiscRadii; ++radius) {
    const HalfDisc& disc = kHalfDiscs[radius];
    tables.counts[radius] = static_cast<int16_t>(2 * disc.columns - 1);
    // Mirrors the half disc, from left to right. Radius 1 yields the runs {-1, 0, 1}, {0, -1, 3}
    // and {1, 0, 1}.
    for (int dx = 1 - disc.columns; dx < disc.columns; ++dx) {
      const int half = disc.half_heights[std::max(dx, -dx)];
      *run++ = {static_cast<int16_t>(dx), static_cast<int16_t>(-half), static_cast<int16_t>(2 * half + 1)};
    }
  }
  return tables;
}();

int ReachOf(DiscRun run) {
  return std::max({std::abs(run.dx), std::abs(run.dy0), std::abs(run.dy0 + run.height - 1)});
}

// Adds the run to one of the bundles from `first` to `end`, or starts a new one. Returns the new end.
RunBundle* AddToBundles(DiscRun run, RunBundle* first, RunBundle* end) {
  // Demanding an ascending dx keeps width() from going negative. The seven runs of built-in radius
  // 3 end up in three bundles, with columns {-3, 3}, {-2, 2} and {-1, 0, 1}.
  RunBundle* bundle = std::find_if(first, end, [run](const RunBundle& other) {
    return other.dy0 == run.dy0 && other.height == run.height && other.count < RunBundle::kCapacity &&
           other.dx[other.count - 1] <= run.dx;
  });
  // After this, `bundle` points at the entry just added, whose count is 0.
  if (bundle == end) *end++ = {run.dy0, run.height};
  bundle->dx[bundle->count++] = run.dx;
  return end;
}

}  // namespace

DiscKernelTables BuiltInDiscKernel() { return {kBuiltIn.counts, kBuiltIn.runs}; }

// A failure can leave the kernel partly overwritten, so it must not be used until a later Load
// succeeds.
StatusCode DiscKernel::Load(HostHeap heap, DiscKernelTables tables) {
  if (!tables.counts || !tables.runs) return kInvalidArgument;
  const std::span counts(tables.counts, kDiscRadii);
  if (std::ranges::min(counts) < 0) return kInvalidArgument;
  // A run starts at most one bundle, so the number of runs is always room enough.
  if (!bundles_.Reserve(std::accumulate(counts.begin(), counts.end(), 0), heap)) return kOutOfMemory;

  const DiscRun* run = tables.runs;
  RunBundle* end = bundles_.data();
  for (int radius = 0; radius < kDiscRadii; ++radius) {
    // Chroma halves the radii, so radii up to 10 are drawn there as well and must reach less than
    // 10 pixels. Larger ones may reach 19.
    const bool also_for_chroma = radius <= kMaxDiscRadius / 2;
    const int border = also_for_chroma ? kDiscBorder / 2 : kDiscBorder;
    reaches_[radius] = 0;
    for (int i = 0; i < counts[radius]; ++i, ++run) {
      if (run->height < 1 || ReachOf(*run) >= border) return kInvalidArgument;
      reaches_[radius] = std::max(reaches_[radius], ReachOf(*run));
      end = AddToBundles(*run, bundles_.data() + starts_[radius], end);
    }
    // Set before the next radius begins, whose search for a matching bundle starts here and so
    // never merges runs of different radii. A radius without runs gets an empty span.
    starts_[radius + 1] = static_cast<int>(end - bundles_.data());
  }
  return kOk;
}

}  // namespace zeltora::bokeh
