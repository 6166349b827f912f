/*
 * Resizer_Resize turns byte widths into pixel counts, packs them with the planes into a Job and
 * picks one of three methods. If either axis grows, each source row is mixed horizontally into
 * integers and pairs of such rows are then mixed vertically. If neither grows and both factors are
 * whole, equal blocks are averaged. Otherwise tables of partly covered pixels drive a weighted sum
 * in floats. Scratch memory is allocated for each call and freed on return, so calls share no
 * state.
 */
#include "runner/input/resizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "base/numeric.h"
#include "runner/input/pixel_vectors.h"
#include "runner/input/two_row_cache.h"

namespace zeltora::input_prep {
namespace {

// In pixels.
struct Axis {
  int source;
  int destination;

  // Destination pixels for one source pixel; scale() is the inverse, so 640 to 320 has a zoom of
  // 0.5 and a scale of 2.
  double zoom() const { return static_cast<double>(destination) / source; }
  double scale() const { return 1 / zoom(); }
  int factor() const { return static_cast<int>(std::lround(scale())); }
  // 640 to 320 passes with a factor of 2; 640 to 300 has a scale of about 2.133 and fails.
  bool integral() const { return std::abs(scale() - factor()) < std::numeric_limits<double>::epsilon(); }
};

// The planes' widths count bytes, while the axes count pixels; `channels` links the two.
struct Job {
  Plane<const uint8_t> source;
  Plane<uint8_t> destination;
  int channels;
  Axis x, y;
};

// Whole factors.

template <int kChannels>
void Resizer_Box2x2(const Job& job) {
  // Gray handles 16 destination pixels in each round of the vector loop, the other formats 8.
  constexpr int kGroups = kChannels == 1 ? 2 : 1;
  for (int y = 0; y < job.y.destination; ++y) {
    const uint8_t* upper = job.source.row(2 * y);
    const uint8_t* lower = job.source.row(2 * y + 1);
    uint8_t* out = job.destination.row(y);
    int x = 0;
    while (x + kGroups * kGroup <= job.x.destination) {
      for (int group = 0; group < kGroups; ++group, x += kGroup) {
        const Pixels16<kChannels> a = Load16<kChannels>(upper + 2 * x * kChannels);
        const Pixels16<kChannels> b = Load16<kChannels>(lower + 2 * x * kChannels);
        Pixels8<kChannels> mean;
        // Neighbours are added in 16-bit lanes, where four bytes reach at most 1020. The rounding
        // shift adds 2 first, so 1, 2, 2 and 1 give 8 >> 2 = 2.
        for (int c = 0; c < kChannels; ++c)
          mean.channel[c] = vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.channel[c]), b.channel[c]), 2);
        Store8(out + x * kChannels, mean);
      }
    }
    // Finishes the row with the same rounding as the vectors, so a pixel's value does not depend
    // on which loop wrote it.
    for (int i = x * kChannels; i < job.destination.width; ++i) {
      // Gives the same channel in the doubled column: with three channels, i = 7 is channel 1 of
      // pixel 2, and 14 - 1 = 13 is channel 1 of pixel 4.
      const int left = 2 * i - i % kChannels;
      const int right = left + kChannels;
      out[i] = static_cast<uint8_t>((upper[left] + upper[right] + lower[left] + lower[right] + 2) >> 2);
    }
  }
}

// Adds each block's rows into one sum for each source byte column, then adds the columns of each
// block, so every source row is read once and in order. A 3 x 3 block with a sum of 95 has a mean
// of 10.56 and gives 10. An unchanged size also comes here, as blocks of one pixel.
StatusCode AverageBlocks(const Job& job) {
  // 32 bits hold the sum of 16,843,009 rows of 255; the sum across a block is kept in 64 bits.
  HeapBuffer<uint32_t> column_sums;
  if (!column_sums.Allocate(job.source.width)) return kOutOfMemory;
  const int block_width = job.x.factor();
  const int block_height = job.y.factor();
  const float reciprocal = 1.0f / static_cast<float>(int64_t{block_width} * block_height);
  for (int y = 0; y < job.y.destination; ++y) {
    std::ranges::fill(column_sums, 0);
    for (int row = y * block_height; row < (y + 1) * block_height; ++row)
      std::transform(column_sums.begin(), column_sums.end(), job.source.row(row), column_sums.begin(),
                     std::plus());
    uint8_t* out = job.destination.row(y);
    for (int x = 0; x < job.x.destination; ++x) {
      const uint32_t* block = &column_sums[x * block_width * job.channels];
      for (int c = 0; c < job.channels; ++c) {
        uint64_t sum = 0;
        for (int column = 0; column < block_width; ++column) sum += block[column * job.channels + c];
        *out++ = SaturateCast<uint8_t>(static_cast<float>(sum) * reciprocal);
      }
    }
  }
  return kOk;
}

// Halving rounds to nearest for the usual numbers of channels; every other mean truncates.
StatusCode Resizer_AreaInteger(const Job& job) {
  const bool halving = job.x.factor() == 2 && job.y.factor() == 2;
  if (halving && job.channels == 1) {
    Resizer_Box2x2<1>(job);
  } else if (halving && job.channels == 3) {
    Resizer_Box2x2<3>(job);
  } else if (halving && job.channels == 4) {
    Resizer_Box2x2<4>(job);
  } else {
    return AverageBlocks(job);
  }
  return kOk;
}

// Other factors above one.

// What a source position gives to a destination position; both are multiplied by the channels.
struct AreaWeight {
  int32_t source;
  int32_t destination;
  float weight;
};

// `table` has room for twice the source's size.
std::span<const AreaWeight> Resizer_BuildAreaTable(Axis axis, int channels, AreaWeight* table) {
  // Slivers below this share of a pixel are dropped; otherwise rounding in begin or end could add
  // an entry for a pixel that is hardly touched.
  constexpr double kNegligible = 0.001;
  // From 5 to 2 pixels the scale is 2.5. Destination 0 takes pixels 0 and 1 at 0.4 each and pixel
  // 2 at 0.2; destination 1 takes pixel 2 at 0.2 and pixels 3 and 4 at 0.4 each. Entries come out
  // in rising order of destination, which Resizer_AreaGeneral relies on to see where a row ends.
  const double scale = axis.scale();
  size_t count = 0;
  for (int d = 0; d < axis.destination; ++d) {
    const double begin = d * scale;
    const double end = begin + scale;
    // A cell that would pass the source's end is shortened, so that its weights still add up to
    // about one.
    const double cell = std::min(scale, axis.source - begin);
    const int last = std::min(static_cast<int>(std::floor(end)), axis.source - 1);
    const int first = std::min(static_cast<int>(std::ceil(begin)), last);
    const auto add = [&](int position, double covered) {
      table[count++] = {position * channels, d * channels, static_cast<float>(covered / cell)};
    };
    if (first - begin > kNegligible) add(first - 1, first - begin);
    for (int position = first; position < last; ++position) add(position, 1);
    // `last` is held inside the source, so the final pixel may be wholly covered and arrive here;
    // its share is capped at one pixel.
    if (end - last > kNegligible) add(last, std::min({end - last, 1.0, cell}));
  }
  return {table, count};
}

void WeighColumns(const uint8_t* row, std::span<const AreaWeight> columns, int channels,
                  std::span<float> weighed) {
  std::ranges::fill(weighed, 0.0f);
  for (const AreaWeight column : columns) {
    for (int c = 0; c < channels; ++c)
      weighed[column.destination + c] += static_cast<float>(row[column.source + c]) * column.weight;
  }
}

// The sums are single precision, so the order of the entries is part of the result.
StatusCode Resizer_AreaGeneral(const Job& job) {
  const size_t width = job.destination.width;
  HeapBuffer<AreaWeight> tables;
  HeapBuffer<float> buffers;
  // One allocation serves both tables, with the rows starting right after the last column entry.
  // The leading size_t{0} makes the addition 64-bit on a 64-bit platform. The floats are zeroed
  // because `sum` is added to before it is first cleared.
  if (!tables.Allocate(2 * (size_t{0} + job.x.source + job.y.source)) || !buffers.AllocateZeroed(2 * width))
    return kOutOfMemory;
  const std::span<const AreaWeight> columns = Resizer_BuildAreaTable(job.x, job.channels, tables.data());
  const std::span<const AreaWeight> rows = Resizer_BuildAreaTable(job.y, 1, tables.data() + columns.size());
  const std::span<float> weighed = buffers.span().first(width);
  const std::span<float> sum = buffers.span().last(width);

  for (size_t k = 0; k < rows.size(); ++k) {
    const AreaWeight row = rows[k];
    // A source row on the border of two destination rows has two adjacent entries, such as row 2
    // when 5 rows become 2, and is weighed only once.
    if (k == 0 || row.source != rows[k - 1].source)
      WeighColumns(job.source.row(row.source), columns, job.channels, weighed);
    for (size_t i = 0; i < width; ++i) sum[i] += row.weight * weighed[i];
    // The output row is written only after the last entry of its destination.
    if (k + 1 < rows.size() && rows[k + 1].destination == row.destination) continue;
    std::ranges::transform(sum, job.destination.row(row.destination), SaturateCast<uint8_t, float>);
    std::ranges::fill(sum, 0.0f);
  }
  return kOk;
}

// Growing.

constexpr int kMixOne = 2048;

struct Mix {
  int32_t near, far;  // positions, inside the source
  int16_t near_weight, far_weight;
};

// Source pixel `near` ends at (near + 1) * zoom on the destination's scale, and the part of the
// destination pixel past that edge goes to `far`. From 2 to 3 pixels, index 1 has near 0 and an
// overlap of 2 - 1.5 = 0.5, so both weights are 1024; index 0 has -0.5 and takes `near` alone.
Mix MixAt(Axis axis, int index) {
  const int near = static_cast<int>(std::floor(index * axis.scale()));
  const auto overlap = static_cast<float>((index + 1) - (near + 1) * axis.zoom());
  const float fraction = overlap <= 0 ? 0 : overlap - std::floor(overlap);
  // Both positions are held at the last pixel. The weights are truncated separately, so a fraction
  // of a third gives 1365 and 682, one short of kMixOne.
  return {std::min(near, axis.source - 1), std::min(near + 1, axis.source - 1),
          static_cast<int16_t>((1 - fraction) * kMixOne), static_cast<int16_t>(fraction * kMixOne)};
}

// Leaves the values multiplied by up to 2048, at most 522,240, without rounding;
// Resizer_VerticalPass removes that factor.
void Resizer_HorizontalPass(const uint8_t* row, std::span<const Mix> columns, int channels, int32_t* mixed) {
  for (const Mix column : columns) {
    for (int c = 0; c < channels; ++c) {
      *mixed++ = row[column.near * channels + c] * column.near_weight +
                 row[column.far * channels + c] * column.far_weight;
    }
  }
}

// Both rows are readable up to a multiple of 16 values.
void Resizer_VerticalPass(const int32_t* upper, const int32_t* lower, Mix rows, int count,
                          uint8_t* destination) {
  // The two passes multiply by 2048 twice, which is 22 bits, and the shifts by 4, 16 and 2 take
  // them off again. For 255 at full weight: 522,240 >> 4 = 32,640, times 2048 >> 16 = 1020, and
  // (1020 + 2) >> 2 = 255. The early shift keeps the product within 32 bits.
  const auto weigh = [](const int32_t* values, int32_t weight) ZELTORA_INLINE_LAMBDA {
    return vshrq_n_s32(vmulq_n_s32(vshrq_n_s32(vld1q_s32(values), 4), weight), 16);
  };
  const auto mix4 = [&](int i) ZELTORA_INLINE_LAMBDA {
    return vmovn_s32(vaddq_s32(weigh(upper + i, rows.near_weight), weigh(lower + i, rows.far_weight)));
  };
  const auto mix8 = [&](int i) ZELTORA_INLINE_LAMBDA {
    return vrshrn_n_u16(vreinterpretq_u16_s16(vcombine_s16(mix4(i), mix4(i + 4))), 2);
  };
  for (int i = 0; i < count; i += 16) {
    const uint8x16_t bytes = vcombine_u8(mix8(i), mix8(i + 8));
    // Vectors are always computed whole, but the tail is copied by length, so with a count of 20
    // the second round writes 4 bytes and leaves what follows the row alone.
    if (i + 16 <= count) {
      vst1q_u8(destination + i, bytes);
    } else {
      std::memcpy(destination + i, &bytes, count - i);
    }
  }
}

StatusCode Resizer_BilinearRows(const Job& job) {
  // Rounded up because Resizer_VerticalPass loads 16 values at a time; the padding is zeroed and
  // never reaches the destination.
  const size_t row_length = RoundUp<size_t>(job.destination.width, 16);
  HeapBuffer<Mix> columns;
  HeapBuffer<int32_t> buffers;
  if (!columns.Allocate(job.x.destination) || !buffers.AllocateZeroed(2 * row_length)) return kOutOfMemory;
  for (int x = 0; x < job.x.destination; ++x) {
    const Mix mix = MixAt(job.x, x);
    // At the last pixel both taps coincide, and two truncated weights could fall short of 2048, so
    // one tap takes the full weight.
    columns[x] = mix.near < mix.far ? mix : Mix{mix.near, mix.near, kMixOne, 0};
  }

  // Each half of the buffer holds one mixed row. The callback fills a row from the source, and its
  // result depends only on the row's number, so a row already held can serve the next output row
  // too.
  TwoRowCache<int32_t> cache(buffers.data(), buffers.data() + row_length);
  for (int y = 0; y < job.y.destination; ++y) {
    const Mix rows = MixAt(job.y, y);
    const auto [upper, lower] = cache.Fetch(rows.near, rows.far, [&](int row, int32_t* mixed) {
      Resizer_HorizontalPass(job.source.row(row), columns.span(), job.channels, mixed);
    });
    Resizer_VerticalPass(upper, lower, rows, job.destination.width, job.destination.row(y));
  }
  return kOk;
}

}  // namespace

StatusCode Resizer_Resize(Plane<const uint8_t> source, Plane<uint8_t> destination, int channels) {
  // The channel count is tested first because the axes below divide by it, and each row must hold
  // at least one whole pixel.
  if (channels < 1 || std::min(source.width, destination.width) < channels || source.empty() ||
      destination.empty())
    return kKernelRefused;
  const Job job = {source,
                   destination,
                   channels,
                   {source.width / channels, destination.width / channels},
                   {source.height, destination.height}};
  // One growing axis is enough: 100 x 100 to 200 x 50 is mixed bilinearly although its height
  // shrinks. An axis of equal size has a scale of 1 and does not count as growing.
  if (job.x.scale() < 1 || job.y.scale() < 1) return Resizer_BilinearRows(job);
  return job.x.integral() && job.y.integral() ? Resizer_AreaInteger(job) : Resizer_AreaGeneral(job);
}

}  // namespace zeltora::input_prep
