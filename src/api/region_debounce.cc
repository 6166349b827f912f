#include "api/region_debounce.h"

#include <algorithm>

#include "api/counter.h"

namespace zeltora {
namespace {

constexpr int32_t kFramesHeldBack = 19;

void Debounce(RegionDebounce& debounce, int region) {
  if (debounce.published[region] == debounce.accepted[region]) {
    CountUp(debounce.unchanged_run[region]);
    debounce.changed_run[region] = 0;
    return;
  }
  debounce.unchanged_run[region] = 0;
  if (CountUp(debounce.changed_run[region]) >= kFramesHeldBack) {
    debounce.accepted[region] = debounce.published[region];
  } else {
    debounce.published[region] = debounce.accepted[region];
  }
}

}  // namespace

StatusCode Frontend_DebounceRegions(RegionDebounce& debounce, const FocusBlock& focus,
                                    bool skip_single_region, const BokehEngine* bokeh) {
  debounce.published = {};
  debounce.published_count = focus.count;
  if (focus.count == 0 || (focus.count == 1 && skip_single_region)) return kPreconditionFailed;

  RegionValues results = {-1};
  int32_t result_count = 0;
  const StatusCode status = Bokeh_GetRegionResult(bokeh, results.data(), &result_count);
  if (result_count == focus.count) std::copy_n(results.begin(), result_count, debounce.published.begin());

  if (focus.count != debounce.last_count) {
    debounce.last_count = focus.count;
    debounce.unchanged_run = debounce.changed_run = {};
    return status;
  }
  for (int region = 0; region < focus.count; ++region) Debounce(debounce, region);
  return status;
}

}  // namespace zeltora
