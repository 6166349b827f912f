// Steadies the bokeh engine's result for each focus region: a new value is accepted on its 20th differing
// frame in a row, and the old one is published until then.
#pragma once

#include <array>
#include <cstdint>

#include "base/records.h"
#include "base/status.h"
#include "bokeh/bokeh.h"
#include "pipeline/frame_records.h"

namespace zeltora {

using RegionValues = std::array<int32_t, kMaxFocusRegions>;

struct RegionDebounce {
  int32_t last_count = 0;
  RegionValues unchanged_run = {};
  RegionValues changed_run = {};
  RegionValues accepted = {};
  RegionValues published = {};
  int32_t published_count = 0;
};

// Returns the status of the engine's query, or kPreconditionFailed if there was nothing to ask about.
StatusCode Frontend_DebounceRegions(RegionDebounce& debounce, const FocusBlock& focus,
                                    bool skip_single_region, const BokehEngine* bokeh);

}  // namespace zeltora
