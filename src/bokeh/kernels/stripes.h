// Every kernel is a dispatcher, Bokeh_X, and a worker, Bokeh_XRows, that computes one stripe of rows.
// Stripes write disjoint rows and have scratch memory of their own, so no kernel takes a lock; and a
// dispatch keeps its records on the stack, so none allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/plane.h"
#include "threading/worker_pool.h"

namespace zeltora::bokeh {

using InPlane = Plane<const uint8_t>;
using OutPlane = Plane<uint8_t>;

// The most stripes that can have scratch memory.
inline constexpr int kMaxStripes = 8;

// What one stripe of any kernel needs for planes of up to `width` bytes a row.
size_t ScratchBytesPerStripe(int width);

// Where a kernel runs. Without a pool, or with a count below 2, it runs inline as one stripe.
struct Stripes {
  WorkerPool* pool = nullptr;
  int count = kMaxStripes;
  uint8_t* scratch = nullptr;  // kMaxStripes slices
  size_t scratch_per_stripe = 0;
};

// Rows first .. end - 1; never empty.
struct Stripe {
  int first = 0;
  int end = 0;
  uint8_t* scratch = nullptr;
};

// How rows are shared out. The last stripe also takes the remainder.
struct Split {
  int cap = kMaxStripes;  // on the number of stripes
  bool fixed = false;     // always `cap` stripes, whatever the count
  bool even = false;      // every stripe starts on an even row
  int min_rows = 0;       // fewer stripes are made rather than shorter ones
};

inline constexpr Split kCappedSplit{};
inline constexpr Split kCappedEvenSplit{.even = true};
inline constexpr Split kFixedSplit{.fixed = true};
inline constexpr Split kFixedEvenSplit{.fixed = true, .even = true};
inline constexpr Split kPairedSplit{.cap = 2 * kMaxStripes, .even = true};  // for kernels without scratch

using StripeTask = void (*)(const void* worker, Stripe stripe);
void DispatchStripes(const Stripes& stripes, Split split, int rows, StripeTask task, const void* worker);

// Calls worker(Stripe) for stripes that cover rows 0 .. rows - 1, and returns when all are done.
template <class Worker>
void ForEachStripe(const Stripes& stripes, Split split, int rows, const Worker& worker) {
  const StripeTask task = [](const void* erased, Stripe stripe) {
    (*static_cast<const Worker*>(erased))(stripe);
  };
  DispatchStripes(stripes, split, rows, task, &worker);
}

// The nearest row that the plane has.
inline const uint8_t* ClampedRow(InPlane plane, int y) {
  return plane.row(std::clamp(y, 0, plane.height - 1));
}

}  // namespace zeltora::bokeh
