// The NEON intrinsics, with the same results on every target. No other file tests the architecture.
//
// Elsewhere than on AArch64 they are emulated. Do not use the float forms of vmla and vmls, vaddvq_f32
// or vqrdmulh: their emulation rounds differently, and it refuses to compile them.
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include "base/neon_emulation.h"
#endif

// For the small pieces of a kernel, whose vectors must stay in registers. Sanitized builds leave the
// choice to the compiler: instrumenting a fully unrolled kernel takes minutes.
#if defined(ZELTORA_SANITIZED)
#define ZELTORA_ALWAYS_INLINE inline
#define ZELTORA_INLINE_LAMBDA
#else
#define ZELTORA_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZELTORA_INLINE_LAMBDA __attribute__((always_inline))
#endif
