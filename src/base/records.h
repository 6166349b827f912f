// Plain records that pass between the front end and both engines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr char kLegalNotice[] = "Copyright the Zeltora authors. All rights reserved.";

inline constexpr int kMaxFocusRegions = ZELTORA_MAX_FOCUS_REGIONS;

// Borrowed for the length of a call: an engine copies what it keeps.
struct FocusRegions {
  const FocusRect* rects = nullptr;
  const int32_t* values = nullptr;  // one for each rectangle
  int32_t count = 0;
};

static_assert(sizeof(PlanarImage) == 64 && offsetof(PlanarImage, plane) == 16 &&
              offsetof(PlanarImage, pitch) == 48);
static_assert(sizeof(FocusRect) == 16);
static_assert(sizeof(VersionInfo) == 56);
static_assert(sizeof(CameraCropInfo) == 20);
static_assert(sizeof(CalibrationData) == 16);
static_assert(sizeof(ProcessParams) == 16 && offsetof(ProcessParams, mode) == 8);
static_assert(sizeof(FocusInfo) == 32 && offsetof(FocusInfo, rects) == 8 && offsetof(FocusInfo, count) == 24);

}  // namespace zeltora
