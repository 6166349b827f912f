// How the exit tests' children end.
#pragma once

namespace zeltora::test {

inline constexpr int kExitCode = 3;  // the child's own, as it meant to end
inline constexpr int kUsage = 2;
inline constexpr int kNoMoment = 4;  // the moment of the exit never came
inline constexpr int kBlurredAfterTheEnd = 5;
inline constexpr int kForkedChildFailed = 6;

}  // namespace zeltora::test
