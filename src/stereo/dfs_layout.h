// How a rectified pair lies in the images of the depth-from-stereo unit.
//
// The unit searches along rows, leftward, over 64 pixels. So a pair whose cameras are one above the other is
// turned by a quarter, a pair whose disparities are mostly negative is mirrored, and the right image is moved
// so that the search takes in the range with what it leaves over shared between the range's two ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/plane.h"
#include "stereo/disparity_job.h"
#include "stereo/recalib/point.h"

namespace zeltora {

inline constexpr uint8_t kValid = 255;

// The unit's two outputs, for images that are `width` wide.
struct DfsTiles {
  const uint8_t* disparity = nullptr;
  const uint8_t* validity = nullptr;
  int width = 0;
};

class DfsLayout {
 public:
  explicit DfsLayout(const DisparityJob& job);

  // Of the unit's images; the picture fills their top-left corner.
  ImageSize UnitImageSize() const;

  void FillLeft(Plane<const uint8_t> rectified, Plane<uint8_t> image) const { Fill(rectified, 0, image); }
  void FillRight(Plane<const uint8_t> rectified, Plane<uint8_t> image) const {
    Fill(rectified, offset_, image);
  }

  // A rectified plane as the unit sees it.
  template <class T>
  struct View {
    T* origin;
    ptrdiff_t x_step;
    ptrdiff_t y_step;
    int width;
    int height;

    T& at(int x, int y) const { return origin[x * x_step + y * y_step]; }
  };

  template <class T>
  View<T> Seen(Plane<T> plane) const {
    const int width = plane.width, height = plane.height;
    T* top_right = &plane.at(width - 1, 0);
    if (!turned_ && !mirrored_) return {plane.data, 1, plane.pitch, width, height};
    if (!turned_) return {top_right, -1, plane.pitch, width, height};
    if (!mirrored_) return {top_right, plane.pitch, -1, height, width};
    return {plane.row(height - 1), -plane.pitch, 1, height, width};
  }

  // Of an image row: those that its picture fills, the rest being copies of the picture's edge columns.
  struct Columns {
    int first;
    int end;
  };
  // Of the right image. The unit matches the copies as readily as the picture, though nothing can be seen
  // there: a disparity byte b at column x, D + 1 for a match at x - D, is a measurement only where
  // x + 1 - b lies in [first, end).
  Columns right_picture() const { return right_columns_; }

  bool turned() const { return turned_; }
  bool mirrored() const { return mirrored_; }
  // The unit's disparities plus this are the pair's, counted in the direction that the unit searches.
  int offset() const { return offset_; }
  int picture_width() const { return picture_.width; }
  int picture_height() const { return picture_.height; }

 private:
  // Of an image row whose picture is moved right by `offset`.
  Columns PictureColumns(int offset) const;

  void Fill(Plane<const uint8_t> rectified, int offset, Plane<uint8_t> image) const;

  bool turned_;
  bool mirrored_;
  int offset_;  // by which the right image moves to the right
  ImageSize picture_;
  Columns right_columns_;
};

// A surface that runs into the first `lines` of the unit's rows from beyond them hides from the right image
// what lies behind it there: a match among those lines, in a map that lies as the rectified planes do, whose
// columns in the right image a match beyond them at least 2 nearer also takes is no measurement, and its
// validity is cleared.
void HideBehindWhatRunsIn(const DfsLayout& layout, Plane<const uint8_t> disparity, Plane<uint8_t> validity,
                          int lines);

// Samples the unit's output into two smaller maps that lie as the rectified planes do. Validity is kValid or
// 0.
void Dfs_Untile(const DfsLayout& layout, const DfsTiles& tiles, Plane<uint8_t> disparity,
                Plane<uint8_t> validity);

}  // namespace zeltora
