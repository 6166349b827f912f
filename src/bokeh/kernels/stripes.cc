/*
 * Cuts a kernel's rows into stripes, posts them to the worker pool and waits until all are done.
 * With one stripe, or too few rows to share out, the work runs in the calling thread. The records
 * live on the dispatcher's stack, so it must not return while a posted task still runs.
 */
#include "bokeh/kernels/stripes.h"

#include <array>

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

struct StripeRecord {
  StripeTask task = nullptr;
  const void* worker = nullptr;
  Stripe stripe;
  int32_t task_id = -1;
};

void RunStripe(void* argument) {
  const auto& record = *static_cast<const StripeRecord*>(argument);
  record.task(record.worker, record.stripe);
}

int CountStripes(const Stripes& stripes, Split split, int rows) {
  if (!stripes.pool || stripes.count < 2) return 1;
  const int count = split.fixed ? split.cap : std::min(stripes.count, split.cap);
  // With 50 rows, a count of 8 and min_rows 9, stripes would have 6 rows, so 50 / 10 = 5 stripes
  // of 10 are made instead.
  return rows / count < split.min_rows ? std::max(rows / (split.min_rows + 1), 1) : count;
}

}  // namespace

size_t ScratchBytesPerStripe(int width) {
  constexpr size_t kLongestRing = 9;  // the luma Gaussian's, of 16-bit rows
  return kLongestRing * sizeof(uint16_t) * RoomyLength(width);
}

void DispatchStripes(const Stripes& stripes, Split split, int rows, StripeTask task, const void* worker) {
  if (rows <= 0) return;
  const int count = CountStripes(stripes, split, rows);
  const int rows_each = split.even ? RoundDown(rows / count, 2) : rows / count;
  if (count == 1 || rows_each == 0) {
    task(worker, {0, rows, stripes.scratch});
    return;
  }

  std::array<StripeRecord, kPairedSplit.cap> records;
  for (int i = 0; i < count; ++i) {
    const int end = i == count - 1 ? rows : (i + 1) * rows_each;
    uint8_t* scratch = i < kMaxStripes ? stripes.scratch + i * stripes.scratch_per_stripe : nullptr;
    records[i] = {task, worker, {i * rows_each, end, scratch}};
    records[i].task_id = WorkerPool_Post(stripes.pool, RunStripe, &records[i]);
    // The pool did not take this stripe, so the calling thread computes it.
    if (records[i].task_id < 0) RunStripe(&records[i]);
  }
  for (int i = 0; i < count; ++i) {
    if (records[i].task_id >= 0) WorkerPool_Wait(stripes.pool, records[i].task_id);
  }
}

}  // namespace zeltora::bokeh
