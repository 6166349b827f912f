#include "nn/cpu/common/tensor_view.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/nn/dense.h"
#include "support/nn/tensor_record.h"

namespace zeltora::nn {
namespace {

using enum DataTypeCode;

using test::Record;

// Slice d of channel c of item n, counted from the first element, as Tile and Pooling3D lay a depth out:
// ((n * C + c) * D + d) planes, the channels being padded to a multiple of align.h.
ptrdiff_t NaiveSlice(const TensorRecord& t, int n, int c, int d) {
  const Dims dims = t.dims, align = t.align;
  const bool bytes = t.type == kUint8 || t.type == kUint16;
  const bool volume = t.layout == LayoutCode::kNcdhw;
  const ptrdiff_t rows = AlignUp(dims.w, volume ? align.d : bytes ? align.w : 1);
  const ptrdiff_t plane = volume || bytes ? rows * dims.h : AlignUp(rows * dims.h, align.c);
  const ptrdiff_t channels = (dims.c + align.h - 1) / align.h * align.h;
  return ((n * channels + c) * dims.d + d) * plane;
}

// Every element of every layout has a place of its own inside the room that the size rule gives the tensor,
// and the slices of a channel lie one after another there.
TEST(TensorView, SlicesOfEveryLayoutLieApartInsideTheRoomOfTheTensor) {
  const struct {
    const char* name;
    TensorRecord tensor;
  } cases[] = {
      {"float planes with a depth", Record(kFloat32, {2, 3, 2, 3, 4}, {1, 4, 1, 1, 1})},
      {"float planes of one slice", Record(kFloat32, {2, 3, 2, 3, 1}, {1, 4, 1, 1, 1})},
      {"byte rows with a depth", Record(kUint8, {2, 2, 3, 5, 3}, {1, 1, 1, 8, 1})},
      {"channels padded, with a depth", Record(kInt32, {2, 3, 2, 2, 2}, {1, 1, 4, 1, 1})},
      {"volumes", Record(kFloat32, {2, 3, 2, 5, 4}, {1, 1, 1, 1, 8}, LayoutCode::kNcdhw)},
      {"byte volumes", Record(kUint8, {1, 2, 3, 3, 2}, {1, 1, 1, 1, 8}, LayoutCode::kNcdhw)},
  };
  for (const auto& [name, tensor] : cases) {
    SCOPED_TRACE(name);
    // Counted in elements.
    const uint64_t room = CpuActivationBytes(tensor) / ElementBytes(tensor.type);
    const std::vector<std::byte> elements(room);
    const TensorView<const std::byte> view = {elements.data(), tensor.dims, PitchesOf(tensor)};
    std::set<ptrdiff_t> places;
    test::ForEachIndex(tensor.dims, [&](int n, int c, int d, int y, int x) {
      const ptrdiff_t place = view.row(n, c, d, y) + x - view.data;
      EXPECT_EQ(view.row(n, c, d, 0) - view.data, NaiveSlice(tensor, n, c, d)) << n << c << d;
      EXPECT_LT(static_cast<uint64_t>(place), room);
      EXPECT_TRUE(places.insert(place).second) << "twice: " << n << c << d << y << x;
    });
  }
}

}  // namespace
}  // namespace zeltora::nn
