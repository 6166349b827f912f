// What every refusal of an image operator shows: its status, its message and an output left as it was.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/nn/harness.h"

namespace zeltora::nn {

inline void ExpectRefusal(test::LoadedNet& run, writer::Value layer, KivoStatus status, const char* message,
                          bool output_untouched = true) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(layer), status);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(message));
  if (output_untouched) {
    EXPECT_TRUE(run.Untouched(layer));
  }
}

}  // namespace zeltora::nn
