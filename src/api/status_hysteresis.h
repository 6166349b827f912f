// Hides short runs of failures, and short runs of successes among failures, from the caller.
#pragma once

#include <cstdint>

#include "api/counter.h"
#include "base/status.h"

namespace zeltora {

struct StatusHysteresis {
  int32_t success_run = 0;
  int32_t failure_run = 0;
  StatusCode reported = kOk;

  // The status to report for a frame: its own once `length` frames of its kind came right before it.
  StatusCode Filter(StatusCode status, int32_t length) {
    int32_t& own_run = status == kOk ? success_run : failure_run;
    int32_t& other_run = status == kOk ? failure_run : success_run;
    other_run = 0;
    if (CountUp(own_run) >= length) reported = status;
    return reported;
  }
};

}  // namespace zeltora
