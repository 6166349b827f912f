#include "stereo/dfs_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "cvp/cvp.h"

namespace zeltora {
namespace {

constexpr int kSearched = 64;     // disparities, from the right image's offset on
constexpr int kHidingMargin = 2;  // disparity bytes by which a hiding surface is nearer

// Of a range counted in the direction that the unit searches. A far end at or below 0 is brought to 0. For a
// positive one the search takes in the range and as much beyond its near end as beyond its far end, with the
// far end at 1 at the least and the right image never moved left; a range wider than the search keeps its
// far end at 1 and loses its near end.
int OffsetFor(int far, int near) {
  if (far <= 0) return far;
  const int spare = std::max(kSearched - (near - far + 1), 0);
  return std::max(far - 1 - spare / 2, 0);
}

// Whether any of `count` bytes from `first` on, `step` apart, is set; a row that runs either way is read 8
// bytes at a time.
bool AnySet(const uint8_t* first, ptrdiff_t step, int count) {
  if (step != 1 && step != -1) {
    for (int i = 0; i < count; ++i) {
      if (first[i * step]) return true;
    }
    return false;
  }
  if (step == -1) first -= count - 1;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, first + i, sizeof word);
    if (word != 0) return true;
  }
  for (; i < count; ++i) {
    if (first[i]) return true;
  }
  return false;
}

}  // namespace

DfsLayout::DfsLayout(const DisparityJob& job)
    : turned_(job.orientation == Orientation::k90 || job.orientation == Orientation::k270),
      mirrored_(std::abs(job.range.min) >= std::abs(job.range.max)),
      offset_(mirrored_ ? OffsetFor(-job.range.max, -job.range.min)
                        : OffsetFor(job.range.min, job.range.max)),
      picture_{Seen(job.left).width, Seen(job.left).height},
      right_columns_(PictureColumns(offset_)) {}

ImageSize DfsLayout::UnitImageSize() const {
  // Rows of tiles would overlap at a width that is not whole tiles.
  return {RoundUp(std::max(picture_.width, turned_ ? kCvpMinShortSide : kCvpMinLongSide), kCvpTileSide),
          std::max(picture_.height, turned_ ? kCvpMinLongSide : kCvpMinShortSide)};
}

DfsLayout::Columns DfsLayout::PictureColumns(int offset) const {
  const int width = picture_.width;
  // The far end in 64 bits: an offset may lie at the end of int.
  const int64_t end = std::clamp<int64_t>(int64_t{width} + offset, 0, width);
  return {std::clamp(offset, 0, width), static_cast<int>(end)};
}

void DfsLayout::Fill(Plane<const uint8_t> rectified, int offset, Plane<uint8_t> image) const {
  const View<const uint8_t> source = Seen(rectified);
  const auto [first, end] = PictureColumns(offset);
  for (int y = 0; y < source.height; ++y) {
    uint8_t* row = image.row(y);
    std::fill(row, row + first, source.at(0, y));
    for (int x = first; x < end; ++x) row[x] = source.at(x - offset, y);
    std::fill(row + end, row + source.width, source.at(source.width - 1, y));
  }
}

void Dfs_Untile(const DfsLayout& layout, const DfsTiles& tiles, Plane<uint8_t> disparity,
                Plane<uint8_t> validity) {
  constexpr unsigned kSide = kCvpTileSide;
  constexpr int kBatch = 64;  // columns whose places in the tiles are worked out once for all rows
  const DfsLayout::View<uint8_t> disparities = layout.Seen(disparity);
  const DfsLayout::View<uint8_t> validities = layout.Seen(validity);
  const float x_scale = static_cast<float>(layout.picture_width()) / static_cast<float>(disparities.width);
  const float y_scale = static_cast<float>(layout.picture_height()) / static_cast<float>(disparities.height);
  // A match off the right image's picture is none: of a byte b at column x, x + 1 - b must lie among the
  // picture's columns.
  const DfsLayout::Columns matchable = layout.right_picture();
  const auto picture_columns = static_cast<unsigned>(matchable.end - matchable.first);
  const uint8_t* const unit_disparity = tiles.disparity;
  const uint8_t* const unit_validity = tiles.validity;
  for (int first = 0; first < disparities.width; first += kBatch) {
    const int count = std::min(kBatch, disparities.width - first);
    std::array<unsigned, kBatch> in_row;  // of a pixel from the start of its row of tiles
    std::array<int, kBatch> match_of_0;   // where a byte of 0 would match, from the picture's first column
    for (int i = 0; i < count; ++i) {
      const auto x = static_cast<unsigned>(x_scale * static_cast<float>(first + i));
      in_row[i] = x / kSide * kSide * kSide + x % kSide;
      match_of_0[i] = static_cast<int>(x) + 1 - matchable.first;
    }
    for (int row = 0; row < disparities.height; ++row) {
      const auto y = static_cast<unsigned>(y_scale * static_cast<float>(row));
      const unsigned row_start = y / kSide * kSide * tiles.width + y % kSide * kSide;
      for (int i = 0; i < count; ++i) {
        const unsigned index = row_start + in_row[i];
        const uint8_t value = unit_disparity[index];
        const bool valid = unit_validity[index / 8] >> index % 8 & 1 &&
                           static_cast<unsigned>(match_of_0[i] - value) < picture_columns;
        disparities.at(first + i, row) = value;
        validities.at(first + i, row) = valid ? kValid : 0;
      }
    }
  }
}

void HideBehindWhatRunsIn(const DfsLayout& layout, Plane<const uint8_t> disparity, Plane<uint8_t> validity,
                          int lines) {
  const DfsLayout::View<const uint8_t> disparities = layout.Seen(disparity);
  const DfsLayout::View<uint8_t> validities = layout.Seen(validity);
  lines = std::min(lines, disparities.width);
  if (lines <= 0) return;
  // Of a map column, the unit's column; a map pixel stands for the unit's columns up to the next one's.
  const float x_scale = static_cast<float>(layout.picture_width()) / static_cast<float>(disparities.width);
  std::vector<int> unit_column(disparities.width + 1);
  for (int i = 0; i <= disparities.width; ++i)
    unit_column[i] = static_cast<int>(x_scale * static_cast<float>(i));
  // A byte b at unit column x matches the right image's column x + 1 - b.
  const int reach = unit_column[lines] + 1;
  // Of each right-image column below `reach`, the nearest byte beyond the lines that takes it; 0 outside the
  // columns that the row at work has touched.
  std::vector<uint8_t> nearest(reach);
  const ptrdiff_t disparity_step = disparities.x_step, validity_step = validities.x_step;
  for (int row = 0; row < disparities.height; ++row) {
    const uint8_t* const values = &disparities.at(0, row);
    uint8_t* const valid = &validities.at(0, row);
    // Only the right-image columns that the lines' matches can take are looked at: up to the one after the
    // unit's last column of the match farthest from the edge. Only a byte at least kHidingMargin above the
    // least of the lines' matches can hide one.
    if (!valid[(lines - 1) * validity_step] && !AnySet(valid, validity_step, lines - 1)) continue;
    int last = -1;
    int least = kSearched;
    for (int i = 0; i < lines; ++i) {
      if (!valid[i * validity_step]) continue;
      last = i;
      least = std::min<int>(least, values[i * disparity_step]);
    }
    const int hiding = least + kHidingMargin;
    if (last < 0 || hiding > kSearched) continue;
    const int end = std::min(unit_column[last + 1] + 1, reach);
    // The unit's bytes for its matches are at most kSearched, so a match from the unit's column end - 1 +
    // kSearched on takes no column below `end`.
    int touched_first = end, touched_end = 0, nearest_byte = 0;
    for (int i = lines; i < disparities.width && unit_column[i] < end - 1 + kSearched; ++i) {
      const int value = values[i * disparity_step];
      const int first = unit_column[i] + 1 - value;
      if (value < hiding || first >= end || value > kSearched || !valid[i * validity_step]) continue;
      const int from = std::max(first, 0);
      const int to = std::min(unit_column[i + 1] + 1 - value, end);
      if (from >= to) continue;
      for (int column = from; column < to; ++column) {
        nearest[column] = std::max<uint8_t>(nearest[column], static_cast<uint8_t>(value));
      }
      touched_first = std::min(touched_first, from);
      touched_end = std::max(touched_end, to);
      nearest_byte = std::max(nearest_byte, value);
    }
    if (touched_first >= touched_end) continue;
    for (int i = 0; i <= last; ++i) {
      const int value = values[i * disparity_step];
      if (value + kHidingMargin > nearest_byte || !valid[i * validity_step]) continue;
      const int from = std::max(unit_column[i] + 1 - value, touched_first);
      const int to = std::min(unit_column[i + 1] + 1 - value, touched_end);
      for (int column = from; column < to; ++column) {
        if (nearest[column] >= value + kHidingMargin) {
          valid[i * validity_step] = 0;
          break;
        }
      }
    }
    std::fill(nearest.begin() + touched_first, nearest.begin() + touched_end, 0);
  }
}

}  // namespace zeltora
