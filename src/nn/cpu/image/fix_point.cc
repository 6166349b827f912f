// fixPoint and unfixPoint bound a stretch of a network that computes in fixed point. fixPoint scales float32
// or uint8 values to int32 (or takes them to bytes) and lays them out as the fixed-point tensor's alignment
// words ask; unfixPoint returns them. Both sides other than the fixed-point tensor have the usual padding of
// their type, which is fixed: planes of float32 rounded up to 4, rows of bytes to 8, rows of 16 bits to 4.
// Their other modes only re-lay elements: planar to interleaved and back, or padded to dense and back.
#include <cstring>

#include "base/neon.h"
#include "base/numeric.h"
#include "nn/core/layers/image_params.h"
#include "nn/cpu/image/image_geometry.h"
#include "nn/cpu/image/image_operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum DataTypeCode;

constexpr char kFixTag[] = "2f6c1a9e84d047b3a5c9e0d17b3f6a28";
constexpr char kUnfixTag[] = "d3a70e52c9b84f16a2e4b8c05d1f7e93";

constexpr int kVectorLanes = 8;

// How the usual side of a conversion keeps a plane: rows `row` apart, planes `plane` apart.
struct PlaneGrid {
  // All three count elements, not bytes. Typed pointers scale them by themselves; MovePlanes,
  // which works on bytes, multiplies by the element size.
  ptrdiff_t row = 0;
  ptrdiff_t plane = 0;
  ptrdiff_t item = 0;
};

// Floats pad the end of a plane and keep their rows dense, while the other types pad each row. For
// H = 3 and W = 5, floats get rows 5 apart and planes of 16; bytes get rows 8 apart and planes of
// 24.
PlaneGrid UsualGrid(DataTypeCode type, const Dims& d) {
  if (type == kFloat32) {
    const ptrdiff_t plane = AlignUp(ptrdiff_t{d.h} * d.w, 4);
    return {d.w, plane, d.c * plane};
  }
  const ptrdiff_t row = AlignUp(d.w, type == kUint16 ? 4 : 8);
  return {row, row * d.h, d.c * row * d.h};
}

PlaneGrid DenseGrid(const Dims& d) {
  const ptrdiff_t plane = ptrdiff_t{d.h} * d.w;
  return {d.w, plane, d.c * plane};
}

// The fixed-point layout. `padded_planes` is how many planes an item holds.
struct FixedGrid {
  PlaneGrid grid;
  int padded_planes = 0;
};

enum class Rule { kRows, kChannels };

// The index tells FixedGridFor which rule applies, and the value is the multiple to round up to.
struct Alignment {
  int index;  // of the first word that is not 1, from word 6; 4 for none
  int32_t value;
};

// Stops at the first word that differs from 1, so later words have no effect. The words 1, 1, 16,
// 1 give index 2 and value 16.
Alignment AlignmentOf(const TensorRecord& fixed) {
  const int32_t words[] = {fixed.align.n, fixed.align.c, fixed.align.h, fixed.align.w};
  for (int index = 0; index < 4; ++index) {
    if (words[index] != 1) return {index, words[index]};
  }
  return {4, 1};
}

// Rounds either the row or the number of planes up to a multiple of `a`, never both. With a = 4, W
// = 6 gives rows 8 apart under kRows, and C = 3 gives items of 4 dense planes under kChannels. `a`
// must be at least 1, which FixedGridFor checks.
FixedGrid FixedGridOf(Rule rule, int32_t a, const Dims& d) {
  if (rule == Rule::kRows) {
    const ptrdiff_t row = RoundUp<ptrdiff_t>(d.w, a);
    return {{row, row * d.h, d.c * row * d.h}, d.c};
  }
  const int planes = RoundUp<int>(d.c, a);
  const ptrdiff_t plane = ptrdiff_t{d.h} * d.w;
  return {{d.w, plane, planes * plane}, planes};
}

// One row of W elements; `convert` takes 8 lanes or one element.
template <class From, class To, class Convert>
ZELTORA_ALWAYS_INLINE void ConvertRow(const From* from, To* to, int width, const Convert& convert) {
  // The position in the row decides whether Eight or One converts an element, so a converter has
  // to keep the two in agreement on truncation and saturation.
  int x = 0;
  for (; x + kVectorLanes <= width; x += kVectorLanes) convert.Eight(from + x, to + x);
  for (; x < width; ++x) to[x] = convert.One(from[x]);
}

// Float scaled to int32, truncated and saturated.
struct FloatToFixed {
  float factor;
  ZELTORA_ALWAYS_INLINE void Eight(const float* from, int32_t* to) const {
    // The conversion instruction itself truncates toward zero and saturates, so no clamp is
    // needed: with factor 10, -0.37 becomes -3.
    vst1q_s32(to, vcvtq_s32_f32(vmulq_n_f32(vld1q_f32(from), factor)));
    vst1q_s32(to + 4, vcvtq_s32_f32(vmulq_n_f32(vld1q_f32(from + 4), factor)));
  }
  int32_t One(float value) const { return SaturateCast<int32_t>(value * factor); }
};

// Computes (q - zero point) * factor, where the factor already includes the input's scale. With
// zero point 128 and factor 0.5, q = 131 gives 1.5 and so 1, and q = 125 gives -1.5 and so -1.
struct BytesToFixed {
  int32_t zero_point;
  float factor;
  ZELTORA_ALWAYS_INLINE void Eight(const uint8_t* from, int32_t* to) const {
    // Reading the widened bytes as signed changes no value, since they are at most 255, and it
    // lets the zero point be subtracted in signed arithmetic.
    const int16x8_t q = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(from)));
    const int32x4_t zero = vdupq_n_s32(zero_point);
    const auto half = [&](int16x4_t part) ZELTORA_INLINE_LAMBDA {
      return vcvtq_s32_f32(vmulq_n_f32(vcvtq_f32_s32(vsubq_s32(vmovl_s16(part), zero)), factor));
    };
    vst1q_s32(to, half(vget_low_s16(q)));
    vst1q_s32(to + 4, half(vget_high_s16(q)));
  }
  int32_t One(uint8_t q) const {
    // The subtraction wraps as vsubq_s32 does, so an extreme zero point gives the tail the same
    // difference as the vector lanes.
    return SaturateCast<int32_t>(static_cast<float>(WrappingSub<int32_t>(q, zero_point)) * factor);
  }
};

// Uses neither scale nor zero point: the value is truncated and held to 0..255, so 12.9 becomes
// 12, -3 becomes 0 and 300.7 becomes 255. The vector form gets there by two saturating narrowings,
// to 16 bits and then to 8.
struct FloatToBytes {
  ZELTORA_ALWAYS_INLINE void Eight(const float* from, uint8_t* to) const {
    const auto half = [&](const float* p)
                          ZELTORA_INLINE_LAMBDA { return vqmovun_s32(vcvtq_s32_f32(vld1q_f32(p))); };
    vst1_u8(to, vqmovn_u16(vcombine_u16(half(from), half(from + 4))));
  }
  uint8_t One(float value) const { return SaturateCast<uint8_t>(value); }
};

// Changes no value. It lets bytes go through ConvertPlanes just for the new pitches and the zeroed
// padding.
struct SameBytes {
  ZELTORA_ALWAYS_INLINE void Eight(const uint8_t* from, uint8_t* to) const { vst1_u8(to, vld1_u8(from)); }
  uint8_t One(uint8_t q) const { return q; }
};

// Undoes FloatToFixed up to what truncation lost: with factor 256, 384 returns as 1.5.
struct FixedToFloat {
  float reciprocal;
  ZELTORA_ALWAYS_INLINE void Eight(const int32_t* from, float* to) const {
    vst1q_f32(to, vmulq_n_f32(vcvtq_f32_s32(vld1q_s32(from)), reciprocal));
    vst1q_f32(to + 4, vmulq_n_f32(vcvtq_f32_s32(vld1q_s32(from + 4)), reciprocal));
  }
  float One(int32_t x) const { return static_cast<float>(x) * reciprocal; }
};

// Computes x * multiplier + zero point, truncated into 0..255. With multiplier 0.5 and zero point
// 128, x = 7 gives 131.5 and so 131.
struct FixedToBytes {
  float multiplier;
  float zero_point;
  ZELTORA_ALWAYS_INLINE void Eight(const int32_t* from, uint8_t* to) const {
    const auto half = [&](const int32_t* p) ZELTORA_INLINE_LAMBDA {
      const float32x4_t x =
          vaddq_f32(vmulq_n_f32(vcvtq_f32_s32(vld1q_s32(p)), multiplier), vdupq_n_f32(zero_point));
      // The clamp has to come before the narrowing, because vmovn just drops the high bits and 256
      // would turn into 0. vmaxnmq picks the number when the other operand is NaN, so a NaN lane
      // ends as 0.
      return vmovn_u32(vcvtq_u32_f32(vminq_f32(vmaxnmq_f32(x, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f))));
    };
    vst1_u8(to, vmovn_u16(vcombine_u16(half(from), half(from + 4))));
  }
  uint8_t One(int32_t x) const {
    return SaturateCast<uint8_t>(static_cast<float>(x) * multiplier + zero_point);
  }
};

// Converts N x C planes of H x W between two grids; for a fixPoint output, zeroes its padding.
template <class From, class To, class Convert>
void ConvertPlanes(const From* from, const PlaneGrid& source, To* to, const FixedGrid& target, const Dims& d,
                   const Convert& convert, bool zero_padding) {
  // Under either fixed-point rule at most one kind of padding exists: kRows leaves a gap after
  // each row, and kChannels adds whole planes at the end of an item. This is 0 for dense rows.
  const ptrdiff_t row_padding = target.grid.row - d.w;
  for (int n = 0; n < d.n; ++n) {
    for (int c = 0; c < d.c; ++c) {
      for (int y = 0; y < d.h; ++y) {
        To* const row = to + n * target.grid.item + c * target.grid.plane + y * target.grid.row;
        ConvertRow(from + n * source.item + c * source.plane + y * source.row, row, d.w, convert);
        if (zero_padding && row_padding > 0) std::memset(row + d.w, 0, row_padding * sizeof(To));
      }
    }
    // The extra planes follow the last real one, so one memset per item covers them. With C = 3
    // rounded up to 4, it clears plane 3.
    if (zero_padding && target.padded_planes > d.c) {
      std::memset(to + n * target.grid.item + d.c * target.grid.plane, 0,
                  (target.padded_planes - d.c) * target.grid.plane * sizeof(To));
    }
  }
}

// Whether N items of C planes of H rows of W lie in the tensor; `planes` is how many the item holds.
bool GridFits(const TensorRecord& tensor, const PlaneGrid& grid, const Dims& d, int planes = 0) {
  // With `planes` given, the item must hold them in full, because ConvertPlanes also writes their
  // padding. Without it the need ends at the last element: one plane of H = 2, W = 5 and rows 8
  // apart needs 13 elements, against 16 with planes = 1.
  const Extent rows = RowsExtent(0, d.h, grid.row, d.w);
  const int64_t end = planes > 0 ? planes * grid.plane : (d.c - 1) * grid.plane + rows.end;
  return d.c < 1 || Holds(tensor, d.n, grid.item, {0, end}, ElementBytes(tensor.type));
}

KivoStatus DoesNotFit(LogSite site) {
  return Fail(site, "Error: a tensor is smaller than its layout in fixPoint.", kBadArgument);
}

// Chooses the rule of the fixed-point tensor.
KivoStatus FixedGridFor(LogSite site, const TensorRecord& fixed, const Dims& d, FixedGrid& grid) {
  // Only the first and third alignment words select a layout. Four words of 1 give index 4 and are
  // refused as well. `grid` is written only on success.
  const Alignment a = AlignmentOf(fixed);
  if ((a.index != 0 && a.index != 2) || a.value < 1) {
    Log(site, "Error Alignment in fixPoint [%d].\n", a.index);
    return kBadArgument;
  }
  grid = FixedGridOf(a.index == 0 ? Rule::kRows : Rule::kChannels, a.value, d);
  return kOk;
}

KivoStatus FixConvert(LogSite site, const TensorRecord& in, TensorRecord& out, uint32_t factor) {
  const Dims d = in.dims;
  FixedGrid fixed;
  if (const KivoStatus s = FixedGridFor(site, out, d, fixed); Failed(s)) return s;
  if ((in.type != kFloat32 && in.type != kUint8) || (out.type != kUint8 && out.type != kInt32)) {
    Log(site, "Error data type. %d %d \n", static_cast<int>(in.type.get()), static_cast<int>(out.type.get()));
    return kBadArgument;
  }
  const PlaneGrid usual = UsualGrid(in.type, d);
  // The output is measured with its padding planes, since they are zeroed. Both tests come before
  // the first write, so a refused call leaves the output untouched.
  if (!GridFits(in, usual, d) || !GridFits(out, fixed.grid, d, fixed.padded_planes)) return DoesNotFit(site);
  if (in.type == kFloat32 && out.type == kInt32) {
    const FloatToFixed convert{static_cast<float>(static_cast<int32_t>(factor))};
    ConvertPlanes(in.data_as<const float>(), usual, out.data_as<int32_t>(), fixed, d, convert, true);
  } else if (in.type == kFloat32) {
    ConvertPlanes(in.data_as<const float>(), usual, out.data_as<uint8_t>(), fixed, d, FloatToBytes{}, true);
  } else if (out.type == kInt32) {
    // Joins dequantisation and scaling in one product: scale 0.5 and factor 256 give 128, so a
    // byte 3 above the zero point becomes 384.
    const BytesToFixed convert{in.zero_point, in.scale * static_cast<float>(factor)};
    ConvertPlanes(in.data_as<const uint8_t>(), usual, out.data_as<int32_t>(), fixed, d, convert, true);
  } else {
    ConvertPlanes(in.data_as<const uint8_t>(), usual, out.data_as<uint8_t>(), fixed, d, SameBytes{}, true);
  }
  return kOk;
}

KivoStatus UnfixConvert(LogSite site, const TensorRecord& in, TensorRecord& out, uint32_t factor) {
  const Dims d = in.dims;
  FixedGrid fixed;
  if (const KivoStatus s = FixedGridFor(site, in, d, fixed); Failed(s)) return s;
  if (in.type != kInt32 || (out.type != kFloat32 && out.type != kUint8 && out.type != kInt32)) {
    Log(site, "Error data type. %d %d \n", static_cast<int>(in.type.get()), static_cast<int>(out.type.get()));
    return kBadArgument;
  }
  // An int32 output passes the type test above just to be refused here with a message of its own.
  if (out.type == kInt32) return Fail(site, "Error NEON Don't Support S32 type yet.", kBadArgument);
  const PlaneGrid usual = UsualGrid(out.type, d);
  // Here the fixed-point tensor is read, and its padding is skipped, so no plane count is passed
  // and memory for trailing padding is not required.
  if (!GridFits(in, fixed.grid, d) || !GridFits(out, usual, d)) return DoesNotFit(site);
  // ConvertPlanes expects a FixedGrid as its target. Setting the plane count to C means there are
  // no extra planes, and the `false` passed below leaves the usual row or plane padding as it was.
  const FixedGrid target = {usual, d.c};
  if (out.type == kFloat32) {
    const FixedToFloat convert{1.0f / static_cast<float>(factor)};
    ConvertPlanes(in.data_as<const int32_t>(), fixed.grid, out.data_as<float>(), target, d, convert, false);
  } else {
    // The inverse of the factor in FixConvert: with scale 0.5 and factor 256, 384 / 128 = 3 is
    // added to the zero point.
    const FixedToBytes convert{1.0f / (out.scale * static_cast<float>(factor)),
                               static_cast<float>(out.zero_point)};
    ConvertPlanes(in.data_as<const int32_t>(), fixed.grid, out.data_as<uint8_t>(), target, d, convert, false);
  }
  return kOk;
}

// Moves every plane or row between two grids of one element type, in an order that is safe in place.
void MovePlanes(const std::byte* from, const PlaneGrid& source, std::byte* to, const PlaneGrid& target,
                const Dims& d, int element_bytes, bool rows) {
  const auto move = [&](int n, int c, int y) {
    const ptrdiff_t s = n * source.item + c * source.plane + y * source.row;
    const ptrdiff_t t = n * target.item + c * target.plane + y * target.row;
    // memmove allows a piece to overlap its own new place. When `rows` is false a whole plane
    // moves at once, which needs dense rows on both sides.
    std::memmove(to + t * element_bytes, from + s * element_bytes,
                 (rows ? d.w : ptrdiff_t{d.h} * d.w) * element_bytes);
  };
  const int row_count = rows ? d.h : 1;
  // Growing pitches push data to higher addresses, so the last piece has to go first. Taking rows
  // of 5 to rows 8 apart, row 1 lands on 8..12, over the start of source row 2 at 10. Shrinking
  // pitches need the opposite order.
  const bool backwards = target.row > source.row || target.plane > source.plane;
  const int64_t count = int64_t{d.n} * d.c * row_count;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i = backwards ? count - 1 - k : k;
    // Splits the running index into item, plane and row. With C = 3 and 4 rows, i = 17 is item 1,
    // plane 1, row 1, as 12 + 4 + 1 = 17.
    move(static_cast<int>(i / (int64_t{d.c} * row_count)), static_cast<int>(i / row_count % d.c),
         static_cast<int>(i % row_count));
  }
}

// Between the usual padding of the type and none.
KivoStatus Repitch(LogSite site, const TensorRecord& in, TensorRecord& out, bool add_padding) {
  const Dims d = in.dims;
  if (in.type != kFloat32 && in.type != kUint8 && in.type != kUint16) return kBadArgument;
  // Elements are moved as raw bytes, so the types need to agree in size only.
  if (ElementBytes(out.type) != ElementBytes(in.type)) return kBadArgument;
  const PlaneGrid usual = UsualGrid(in.type, d), dense = DenseGrid(d);
  const PlaneGrid& source = add_padding ? dense : usual;
  const PlaneGrid& target = add_padding ? usual : dense;
  if (!GridFits(in, source, d) || !GridFits(out, target, d)) return DoesNotFit(site);
  // The last argument asks for moves row by row. Floats go by whole planes, because their usual
  // padding leaves the rows dense.
  MovePlanes(in.data_as<const std::byte>(), source, out.data_as<std::byte>(), target, d,
             ElementBytes(in.type), in.type != kFloat32);
  return kOk;
}

// Goes one element at a time, with p its planar place and i its interleaved one. The two buffers
// must not overlap, since a write could hit an element not yet read.
template <class T>
void Interleave(const T* from, const PlaneGrid& planar, T* to, const Dims& d, bool to_interleaved) {
  for (int n = 0; n < d.n; ++n) {
    for (int y = 0; y < d.h; ++y) {
      for (int x = 0; x < d.w; ++x) {
        for (int c = 0; c < d.c; ++c) {
          const ptrdiff_t p = n * planar.item + c * planar.plane + y * planar.row + x;
          // The channel varies fastest: for H = 2, W = 3, C = 3, the element n = 0, y = 1, x = 2,
          // c = 1 lies at (3 + 2) * 3 + 1 = 16.
          const ptrdiff_t i = ((ptrdiff_t{n} * d.h + y) * d.w + x) * d.c + c;
          if (to_interleaved) {
            to[i] = from[p];
          } else {
            to[p] = from[i];
          }
        }
      }
    }
  }
}

// Planar bytes to dense interleaved ones (fixPoint), or dense interleaved floats to planar ones.
KivoStatus Relay(LogSite site, const TensorRecord& in, TensorRecord& out, bool fix) {
  const Dims d = in.dims;
  const DataTypeCode type = fix ? kUint8 : kFloat32;
  if (in.type != type || ElementBytes(out.type) != ElementBytes(type)) return kBadArgument;
  const PlaneGrid planar = UsualGrid(type, d), dense = DenseGrid(d);
  // The planar side is the input of fixPoint and the output of unfixPoint. The dense grid serves
  // to measure the interleaved side, which holds the same H * W * C elements per item.
  if (!GridFits(fix ? in : out, planar, d) || !GridFits(fix ? out : in, dense, d)) return DoesNotFit(site);
  if (fix) {
    Interleave(in.data_as<const uint8_t>(), planar, out.data_as<uint8_t>(), d, true);
  } else {
    Interleave(in.data_as<const float>(), planar, out.data_as<float>(), d, false);
  }
  return kOk;
}

KivoStatus Run(Node node, bool fix) {
  const LogSite site(fix ? kFixTag : kUnfixTag);
  const TensorRecord& in = node.input();
  TensorRecord& out = node.output();
  // N is not compared. The loops take it from the input, and GridFits makes sure the output has
  // memory for that many items.
  if (in.dims.w != out.dims.w || in.dims.h != out.dims.h || in.dims.c != out.dims.c)
    return Fail(site, "Error size don't match.", kBadArgument);
  const FixPointLayerParams& p = node.params<FixPointLayerParams>();
  switch (p.mode.get()) {
    case FixPointMode::kConvert:
    case FixPointMode::kConvertAlias1:
    case FixPointMode::kConvertAlias5:
      return fix ? FixConvert(site, in, out, p.factor) : UnfixConvert(site, in, out, p.factor);
    case FixPointMode::kRelay: {
      const bool planar_to_interleaved = in.layout == LayoutCode::kNchw && out.layout == LayoutCode::kNhwc;
      const bool interleaved_to_planar = in.layout == LayoutCode::kNhwc && out.layout == LayoutCode::kNchw;
      // Both layouts must match the direction for elements to be reordered. Other pairs fall
      // through to Repitch, where fixPoint drops the padding and unfixPoint adds it.
      if (fix ? planar_to_interleaved : interleaved_to_planar) return Relay(site, in, out, fix);
      return Repitch(site, in, out, !fix);
    }
    case FixPointMode::kRepitch:
      return Repitch(site, in, out, !fix);
    default:
      Log(site,
          fix ? "Error ,no support type in fixPoint [%d] \n" : "Error ,no support type in unfixPoint [%d] \n",
          static_cast<int>(p.mode.get()));
      return kBadArgument;
  }
}

}  // namespace

KivoStatus mf_Kivo_fixPoint_Forward(Node node) { return Run(node, true); }
KivoStatus mf_Kivo_unfixPoint_Forward(Node node) { return Run(node, false); }

}  // namespace zeltora::nn
