#include "bokeh/kernels/disc_rows.h"

#include <bit>

#include "base/unroll.h"
#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

// 1024 / radius^2.5, and at least 1.
constexpr uint16_t kRadiusWeights[kDiscRadii] = {1024, 1024, 181, 65, 32, 18, 11, 7, 5, 4, 3,
                                                 2,    2,    1,   1,  1,  1,  1,  1, 1, 1};

// A cell is two lanes: the weighted sum of samples, and the sum of their weights. Both wrap around.
constexpr int kLanes = 2;
constexpr int kCellsAtOnce = 4;
constexpr int kRingRows = 2 * kDiscBorder;
constexpr int kGroupOfEight = 8;
constexpr uint8_t kEndOfRow = 0xFF;  // as a radius

// A stripe's memory, cut up for rows of `width` samples.
struct Workspace {
  Workspace(uint8_t* memory, int width)
      : length(RowLength(width)),
        ring(reinterpret_cast<uint32_t*>(memory)),
        sums(ring + kRingRows * kLanes * length),
        weights(sums + length),
        span(weights + length + kLanes * kMargin),
        moments(reinterpret_cast<uint16_t*>(span + kLanes * length)),
        radii(reinterpret_cast<uint8_t*>(moments + kLanes * length)) {}

  static constexpr int kMargin = 2 * kDiscBorder;  // cells
  static size_t RowLength(int width) { return RoomyLength(width + kMargin); }
  static size_t Bytes(int width) {
    constexpr size_t kCell = kLanes * sizeof(uint32_t);
    return ((kRingRows + 2) * kCell + kLanes * sizeof(uint16_t) + 1) * RowLength(width) + kMargin * kCell;
  }

  // Everything before the span, so the zeros of its margin too.
  void ClearAccumulators() const { std::fill(ring, span, 0); }
  uint32_t* RingRow(int y) const { return ring + kLanes * (y % kRingRows * length + kDiscBorder); }

  size_t length;   // of every row
  uint32_t* ring;  // cells: how each row's totals differ from those of the row above
  uint32_t* sums;  // the totals of the last row resolved
  uint32_t* weights;
  uint32_t* span;     // cells: what the span being drawn contributes
  uint16_t* moments;  // the source row as cells, weighted by the weight map alone
  uint8_t* radii;     // of the source row, followed by kEndOfRow
};

// Where two neighbouring groups of four radii each differ by 1 at most, each group takes its first radius.
// That keeps the spans long on gentle slopes.
ZELTORA_ALWAYS_INLINE uint8x16_t GroupRadii(uint8x16_t radii) {
  static constexpr uint8_t kNext[] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
  static constexpr uint8_t kFirst[] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
  const uint8x16_t next = vqtbl1q_u8(radii, vld1q_u8(kNext));
  const uint8x16_t opposite = vqtbl1q_u8(next, vld1q_u8(kNext));
  const uint8x16_t spread = vorrq_u8(vabdq_u8(radii, next), vabdq_u8(radii, opposite));
  const uint64x2_t uneven = vtstq_u64(vreinterpretq_u64_u8(spread), vreinterpretq_u64_u8(vdupq_n_u8(0xFE)));
  return vbslq_u8(vreinterpretq_u8_u64(uneven), radii, vqtbl1q_u8(radii, vld1q_u8(kFirst)));
}

template <int kChannels>
void PrepareRow(const DiscPlaneJob& job, int y, const Workspace& work) {
  const int width = job.source.width;
  const uint8_t* map = job.radii.row(kChannels * y);
  const auto radius = [](const uint8_t* in, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t radii = GroupRadii(vminq_u8(vld1q_u8(in), vdupq_n_u8(kMaxDiscRadius)));
    vst1q_u8(out, kChannels == 1 ? radii : vhaddq_u8(RepeatEvenBytes(radii), vdupq_n_u8(0)));
  };
  const int grouped = RoundDown(width, kGroupOfEight);
  ForEachBlock(grouped, radius, Read(map), Roomy(work.radii));
  for (int x = grouped; x < width; ++x) {
    work.radii[x] = std::min<uint8_t>(map[RoundDown(x, kChannels)], kMaxDiscRadius) / kChannels;
  }
  work.radii[width] = kEndOfRow;

  const auto weigh = [](const uint8_t* samples, const uint8_t* weights, uint16_t* out) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t weight = kChannels == 1 ? vld1q_u8(weights) : RepeatEvenBytes(vld1q_u8(weights));
    const uint8x16_t sample = vld1q_u8(samples), one = vdupq_n_u8(1);
    StoreWords(out, WideProduct(vzip1q_u8(sample, one), vzip1q_u8(weight, weight)));
    StoreWords(out + kBlock, WideProduct(vzip2q_u8(sample, one), vzip2q_u8(weight, weight)));
  };
  ForEachBlock(width, weigh, Read(job.source.row(y)), Read(job.weights.row(kChannels * y)),
               Roomy<kLanes>(work.moments));
}

// How many radii equal the first. Compares eight at a time.
int SpanLength(const uint8_t* radii) {
  const uint64_t repeated = radii[0] * uint64_t{0x0101010101010101};
  for (int length = 0;; length += sizeof(uint64_t)) {
    uint64_t eight;
    std::memcpy(&eight, radii + length, sizeof(eight));
    if (eight != repeated) return length + std::countr_zero(eight ^ repeated) / 8;
  }
}

// Neighbours of equal radius: cells first .. first + count - 1 of a row.
struct Span {
  int first;
  int count;
  const uint32_t* contributions;  // with zeros before and behind
};

// A bundle is summed only if it is narrower than this; otherwise its runs are cheaper one by one.
int WidestBundle(Span span) { return std::min(span.count / 2, 2 * kDiscBorder); }

Span WeighSpan(const Workspace& work, int first, int count, uint16_t weight) {
  const Span span = {first, count, work.span};
  const uint16_t* moments = work.moments + kLanes * first;
  uint32_t* const out = work.span;
  const uint16x8_t factor = vdupq_n_u16(weight);
  for (ptrdiff_t lane = 0; lane < kLanes * count; lane += kLanes * kCellsAtOnce) {
    const uint16x8_t four = vld1q_u16(moments + lane);
    vst1q_u32(out + lane, vmull_u16(vget_low_u16(four), vget_low_u16(factor)));
    vst1q_u32(out + lane + 4, vmull_high_u16(four, factor));
  }
  std::fill_n(out + kLanes * count, kLanes * (WidestBundle(span) + kCellsAtOnce), 0);
  return span;
}

// Draws kRuns runs of every pixel of the span, between two rows of the ring.
template <int kChannels, int kRuns>
ZELTORA_ALWAYS_INLINE void DrawRuns(Span span, const int* dx, uint32_t* top, uint32_t* below) {
  constexpr int kStep = kLanes * kCellsAtOnce;
  const uint32_t* sources[kRuns];
  Unroll<kRuns>([&](int i) ZELTORA_INLINE_LAMBDA {
    sources[i] = span.contributions - kLanes * kChannels * (dx[i] - dx[0]);
  });
  const ptrdiff_t start = kLanes * (span.first + kChannels * dx[0]);
  const uint32_t* const end = top + kLanes * (span.first + span.count + kChannels * dx[kRuns - 1]);
  top += start, below += start;
  do {
    uint32x4_t left = vdupq_n_u32(0), right = vdupq_n_u32(0);
    Unroll<kRuns>([&](int i) ZELTORA_INLINE_LAMBDA {
      left = vaddq_u32(left, vld1q_u32(sources[i]));
      right = vaddq_u32(right, vld1q_u32(sources[i] + 4));
      sources[i] += kStep;
    });
    const uint32x4_t top_left = vld1q_u32(top), top_right = vld1q_u32(top + 4);
    vst1q_u32(top, vaddq_u32(top_left, left));
    vst1q_u32(top + 4, vaddq_u32(top_right, right));
    const uint32x4_t below_left = vld1q_u32(below), below_right = vld1q_u32(below + 4);
    vst1q_u32(below, vsubq_u32(below_left, left));
    vst1q_u32(below + 4, vsubq_u32(below_right, right));
    top += kStep, below += kStep;
  } while (top < end);
}

template <int kChannels>
ZELTORA_ALWAYS_INLINE void DrawBundle(Span span, const RunBundle& bundle, uint32_t* top, uint32_t* below) {
  const int* dx = bundle.dx.data();
  const int count = bundle.count;
  if (kChannels * bundle.width() >= WidestBundle(span)) {
    for (int i = 0; i < count; ++i) DrawRuns<kChannels, 1>(span, dx + i, top, below);
    return;
  }
  Unroll<RunBundle::kCapacity>([&](auto i) ZELTORA_INLINE_LAMBDA {
    if (count == i + 1) DrawRuns<kChannels, i + 1>(span, dx, top, below);
  });
}

template <int kChannels>
void ScatterRow(const DiscPlaneJob& job, int y, Stripe stripe, const Workspace& work) {
  PrepareRow<kChannels>(job, y, work);

  // What lies above the stripe counts for its first row, and what lies below goes to a row never read.
  constexpr int kBorder = kDiscBorder / kChannels;
  uint32_t* ring_rows[2 * kBorder + 1];
  uint32_t** rows = ring_rows + kBorder;
  for (int dy = 1 - kBorder; dy <= kBorder; ++dy) {
    rows[dy] = work.RingRow(std::clamp(y + dy, stripe.first, stripe.end));
  }
  const int distance = std::max(stripe.first - y, y - (stripe.end - 1));

  for (int x = 0, cells; x < job.source.width; x += cells) {
    const int radius = work.radii[x];
    cells = SpanLength(work.radii + x);
    if (job.kernel->reach(radius) < distance) continue;
    const Span span = WeighSpan(work, x, cells, kRadiusWeights[radius]);
    for (const RunBundle& bundle : job.kernel->bundles(radius)) {
      DrawBundle<kChannels>(span, bundle, rows[bundle.dy0], rows[bundle.dy0 + bundle.height]);
    }
  }
}

constexpr auto Bokeh_DiscScatterLumaRow = ScatterRow<1>;
constexpr auto Bokeh_DiscScatterChromaRow = ScatterRow<2>;

// Moves four cells of the ring into the totals and returns their means. No weight gives NaN, and that 0.
ZELTORA_ALWAYS_INLINE int32x4_t ResolveFour(uint32_t* cells, uint32_t* sums, uint32_t* weights) {
  const uint32x4_t left = vld1q_u32(cells), right = vld1q_u32(cells + 4);
  const uint32x4_t sum = vaddq_u32(vld1q_u32(sums), vuzp1q_u32(left, right));
  const uint32x4_t weight = vaddq_u32(vld1q_u32(weights), vuzp2q_u32(left, right));
  vst1q_u32(cells, vdupq_n_u32(0));
  vst1q_u32(cells + 4, vdupq_n_u32(0));
  vst1q_u32(sums, sum);
  vst1q_u32(weights, weight);
  const float32x4_t reciprocal = vrecpeq_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(weight)));
  return vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(sum)), reciprocal));
}

void Bokeh_DiscResolveRow(const DiscPlaneJob& job, int y, const Workspace& work) {
  const int width = job.source.width;
  uint8_t* row = job.destination.row(y);
  const auto resolve = [](uint32_t* cells, uint32_t* sums, uint32_t* weights,
                          uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const auto eight = [&](int x) ZELTORA_INLINE_LAMBDA {
      const int32x4_t low = ResolveFour(cells + kLanes * x, sums + x, weights + x);
      const int32x4_t high = ResolveFour(cells + kLanes * (x + 4), sums + x + 4, weights + x + 4);
      return vqmovun_high_s32(vqmovun_s32(low), high);
    };
    const uint16x8_t low = eight(0);
    vst1q_u8(out, vmovn_high_u16(vmovn_u16(low), eight(8)));
  };
  ForEachBlock(width, resolve, Roomy<kLanes>(work.RingRow(y)), Roomy(work.sums), Roomy(work.weights),
               Write(row));

  const int band_width = width / job.channels / job.column_bands * job.channels;
  for (int band = 0; band < job.column_bands; ++band) {
    const int first = band * band_width;
    const int end = band == job.column_bands - 1 ? width : first + band_width;
    for (int x = first + RoundDown(end - first, kGroupOfEight); x < end; ++x) {
      row[x] = static_cast<uint8_t>(DivOrZero(work.sums[x], work.weights[x]));
    }
  }
}

}  // namespace

size_t DiscBytesPerStripe(int width) { return Workspace::Bytes(width); }

void Bokeh_DiscBlurRows(const DiscPlaneJob& job, Stripe stripe) {
  const Workspace work(stripe.scratch, job.source.width);
  work.ClearAccumulators();
  const auto scatter = job.channels == 1 ? Bokeh_DiscScatterLumaRow : Bokeh_DiscScatterChromaRow;
  const int reach = kDiscBorder / job.channels - 1;
  for (int y = std::max(stripe.first - reach, 0); y < stripe.end + reach; ++y) {
    if (y < job.source.height) scatter(job, y, stripe, work);
    if (y - reach >= stripe.first) Bokeh_DiscResolveRow(job, y - reach, work);
  }
}

}  // namespace zeltora::bokeh
