/*
 * Replaces each byte with the least one in a square of 3, 5 or 7 bytes a side around it. The
 * square is handled in two passes: MinRow takes minima along x, and MinRows keeps those rows in a
 * ring and takes the least of each column. Dispatch runs the chosen size over stripes of rows.
 */
#include "bokeh/kernels/min_filter.h"

#include "bokeh/kernels/row_ring.h"

namespace zeltora::bokeh {
namespace {

template <int kRadius>
void MinRow(uint8_t* out, const uint8_t* in, int count) {
  ForEachEdgePosition(count, kRadius, [&](int x) {
    // The window is cut off at the row's ends. With radius 2 and 10 bytes, x = 0 looks at bytes 0
    // to 2, and x = 9 at bytes 7 to 9.
    out[x] = *std::min_element(in + std::max(x - kRadius, 0), in + std::min(x + kRadius + 1, count));
  });
  if (count <= 2 * kRadius) return;
  const auto minimum = [](const uint8_t* window, uint8_t* to) ZELTORA_INLINE_LAMBDA {
    uint8x16_t least = vld1q_u8(window);
    for (int i = 1; i <= 2 * kRadius; ++i) least = vminq_u8(least, vld1q_u8(window + i));
    vst1q_u8(to, least);
  };
  // Windows start at byte 0 and output at byte kRadius, which centres each window on the byte it
  // replaces.
  ForEachBlock(count - 2 * kRadius, minimum, Read<1, 2 * kRadius>(in), Write(out + kRadius));
}

template <int kRadius, auto kMinRow>
void MinRows(InPlane source, OutPlane destination, Stripe stripe) {
  const int width = source.width;
  const auto combine = [width](RowRing<uint8_t, kRadius> ring, uint8_t* row) {
    // Shared by all rows of the ring and moved on by each block, so it has to keep step with the
    // output pointer.
    ptrdiff_t x = 0;
    const auto minimum = [&](uint8_t* out) ZELTORA_INLINE_LAMBDA {
      uint8x16_t least = vld1q_u8(ring[0] + x);
      for (int i = 1; i <= 2 * kRadius; ++i) least = vminq_u8(least, vld1q_u8(ring[i] + x));
      vst1q_u8(out, least);
      x += kBlock;
    };
    ForEachBlock(width, minimum, Write(row));
  };
  FilterThroughRing<uint8_t, kRadius>(
      source, destination, stripe, [width](uint8_t* out, const uint8_t* in) { kMinRow(out, in, width); },
      combine);
}

// The radius sets the height of the window and the row function its width, so the two must agree
// for a square.
constexpr auto Bokeh_MinFilter3Rows = MinRows<1, MinRow<1>>;
constexpr auto Bokeh_MinFilter5Rows = MinRows<2, Bokeh_MinRow5>;
constexpr auto Bokeh_MinFilter7Rows = MinRows<3, Bokeh_MinRow7>;

template <auto kRows>
void Dispatch(const Stripes& stripes, InPlane source, OutPlane destination) {
  ForEachStripe(stripes, kCappedSplit, source.height,
                [&](Stripe stripe) { kRows(source, destination, stripe); });
}

}  // namespace

void Bokeh_MinRow5(uint8_t* out, const uint8_t* in, int count) { MinRow<2>(out, in, count); }
void Bokeh_MinRow7(uint8_t* out, const uint8_t* in, int count) { MinRow<3>(out, in, count); }

void Bokeh_MinFilter3(const Stripes& stripes, InPlane source, OutPlane destination) {
  Dispatch<Bokeh_MinFilter3Rows>(stripes, source, destination);
}

void Bokeh_MinFilter5(const Stripes& stripes, InPlane source, OutPlane destination) {
  Dispatch<Bokeh_MinFilter5Rows>(stripes, source, destination);
}

void Bokeh_MinFilter7(const Stripes& stripes, InPlane source, OutPlane destination) {
  Dispatch<Bokeh_MinFilter7Rows>(stripes, source, destination);
}

// Codes 1, 2 and 3 select squares of 3, 5 and 7 a side, and larger codes also mean 7. At zero or
// below no filter runs and the destination is not written.
void Bokeh_MinFilter(const Stripes& stripes, InPlane source, OutPlane destination, int size_code) {
  if (size_code == 1) Bokeh_MinFilter3(stripes, source, destination);
  if (size_code == 2) Bokeh_MinFilter5(stripes, source, destination);
  if (size_code >= 3) Bokeh_MinFilter7(stripes, source, destination);
}

}  // namespace zeltora::bokeh
