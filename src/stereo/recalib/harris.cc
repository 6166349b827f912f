/*
 * Computes the corner measure row by row, holding only a few rows of intermediate sums. The image
 * is copied into a bordered plane so that the Sobel filter can read past its edges. Each row's
 * gradient products are added to those of the rows above and below, then to those of the columns
 * left and right, and the resulting 3 x 3 sums become one row of the response.
 */
#include "stereo/recalib/harris.h"

#include "base/numeric.h"
#include "stereo/recalib/bordered_plane.h"
#include "stereo/recalib/gradient.h"

namespace zeltora {
namespace {

constexpr int kTriple = 3;
// Keeps the determinant within 32 bits. A Sobel derivative reaches 4 * 255 = 1020, so a block sum
// reaches 9 * 1020^2 = 9363600, and the product of two such sums, about 8.8e13, scales down to
// about 3.3e8.
constexpr float kResponseScale = 0x1p-18f;

ZELTORA_ALWAYS_INLINE void StoreProducts(int16x4_t dx, int16x4_t dy, int32_t* triples) {
  const int32x4x3_t products = {{vmull_s16(dx, dx), vmull_s16(dx, dy), vmull_s16(dy, dy)}};
  vst3q_s32(triples, products);
}

void ProductRow(Plane<const uint8_t> bordered, int y, int32_t* triples) {
  // Whole groups of eight are written even past the width, which is why the row buffer is rounded
  // up to a multiple of 8.
  for (int x = 0; x < bordered.width; x += 8) {
    const Gradient8 gradient = Sobel(&bordered.at(x, y), bordered.pitch);
    StoreProducts(vget_low_s16(gradient.dx), vget_low_s16(gradient.dy), triples + kTriple * x);
    StoreProducts(vget_high_s16(gradient.dx), vget_high_s16(gradient.dy), triples + kTriple * (x + 4));
  }
}

void AddThree(const int32_t* a, const int32_t* b, const int32_t* c, int32_t* sums, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4)
    vst1q_s32(sums + i, vaddq_s32(vaddq_s32(vld1q_s32(a + i), vld1q_s32(b + i)), vld1q_s32(c + i)));
  for (; i < count; ++i) sums[i] = a[i] + b[i] + c[i];
}

void ResponseRow(const int32_t* triples, float k, int32_t* response, int width) {
  for (int x = 0; x < width; x += 4) {
    const int32x4x3_t sums = vld3q_s32(triples + kTriple * x);
    const float32x4_t xx = vcvtq_f32_s32(sums.val[0]);
    const float32x4_t xy = vcvtq_f32_s32(sums.val[1]);
    const float32x4_t yy = vcvtq_f32_s32(sums.val[2]);
    const float32x4_t determinant = vsubq_f32(vmulq_f32(xx, yy), vmulq_f32(xy, xy));
    const float32x4_t trace = vaddq_f32(xx, yy);
    const float32x4_t measure = vsubq_f32(determinant, vmulq_n_f32(vmulq_f32(trace, trace), k));
    // The response row may end inside a group of four, so only the lanes that belong to it are
    // stored.
    StoreLanes(response + x, vcvtq_s32_f32(vmulq_n_f32(measure, kResponseScale)), width - x);
  }
}

}  // namespace

void Corners_BoxRow3(const int32_t* triples, int32_t* sums, int width) {
  const int last = kTriple * (width - 1);
  // The end pixels have one neighbour each, which counts twice. This needs a width of at least 2;
  // at exactly 2 the middle call has nothing to add.
  AddThree(triples + kTriple, triples, triples + kTriple, sums, kTriple);
  AddThree(triples, triples + kTriple, triples + 2 * kTriple, sums + kTriple, last - kTriple);
  AddThree(triples + last - kTriple, triples + last, triples + last - kTriple, sums + last, kTriple);
}

StatusCode Corners_HarrisResponse(HostHeap heap, Plane<const uint8_t> image, Plane<int32_t> response,
                                  int block_size, double k, bool harris) {
  if (block_size != kHarrisBlockSize || !harris) return kUnsupported;
  const BorderedShape shape = {{image.width, image.height}, {1, 1}};
  HostBuffer<uint8_t> pixels;
  PlaneBuffer<int32_t> rows;  // the products of three image rows in turn, and two stages of their sum
  if (!pixels.AllocateZeroed(shape.elements(), heap) ||
      !rows.Allocate(kTriple * RoundUp(image.width, 8), 5, heap))
    return kOutOfMemory;
  const Plane<uint8_t> bordered = shape.Interior(pixels.data());
  Pyr_CopyWithBorders(image, bordered, shape.border);

  const auto products = [&](int y) { return rows.view().row(y % 3); };
  int32_t* column_sums = rows.view().row(3);
  int32_t* block_sums = rows.view().row(4);
  ProductRow(bordered, 0, products(0));
  for (int y = 0; y < image.height; ++y) {
    // Mirrors about the edge row: row 0 uses row 1 on both sides, and the last row uses the one
    // before it twice.
    const int above = y > 0 ? y - 1 : 1;
    const int below = y + 1 < image.height ? y + 1 : y - 1;
    // The new row takes the slot of row y - 2, which is no longer needed: at y = 4, row 5
    // overwrites row 2 in slot 2. On the last row nothing new is computed.
    if (below > y) ProductRow(bordered, below, products(below));
    AddThree(products(above), products(y), products(below), column_sums, kTriple * image.width);
    Corners_BoxRow3(column_sums, block_sums, image.width);
    ResponseRow(block_sums, static_cast<float>(k), response.row(y), image.width);
  }
  return kOk;
}

}  // namespace zeltora
