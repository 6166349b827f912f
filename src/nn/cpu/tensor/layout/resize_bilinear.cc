// ResizeBilinear. Each output column and row has a table entry {low index, high index, weight}; the tables
// are built into the workspace once per run, or come ready-made with the network. The planes are resampled in
// strips of columns: a strip first interpolates the input rows that its output rows need along x, keeping the
// last two, and then blends those two lines along y.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <type_traits>

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "9d3b6e1f7a0c48e2b5d19f4a6c2e8073";
constexpr int kStripColumns = 256;
constexpr int kMaxWeightBits = 31;

struct BilinearEnv {
  ObjectCode code;
  Field<uint32_t> stored_tables;  // in the ParamBlob, like a constant's data
  Field<uint32_t> built_tables;   // in the workspace; 0: use the stored ones
};

// The weight is a float fraction, or for uint8 that fraction in fixed point.
struct Entry {
  int32_t low;
  int32_t high;
  uint32_t weight;
};
static_assert(sizeof(Entry) == 12);

struct Sampling {
  bool align_corners = false;
  bool half_pixel = false;
  int weight_bits = 0;  // uint8 only
};

void BuildAxis(std::span<Entry> entries, int in_extent, const Sampling& sampling, bool bytes) {
  const int out_extent = static_cast<int>(entries.size());
  const int a = sampling.align_corners && out_extent >= 2 ? 1 : 0;
  const float scale = static_cast<float>(in_extent - a) / static_cast<float>(out_extent - a);
  for (int i = out_extent - 1; i >= 0; --i) {
    const float index = static_cast<float>(i);
    const float source = sampling.half_pixel ? scale * (index + 0.5f) - 0.5f : scale * index;
    const int32_t truncated = SaturateCast<int32_t>(source);
    const int32_t low = source < 0 ? truncated - 1 : truncated;
    const float fraction = source - static_cast<float>(low);
    const uint32_t weight = bytes ? static_cast<uint32_t>(SaturateCast<int32_t>(
                                        fraction * static_cast<float>(int64_t{1} << sampling.weight_bits)))
                                  : std::bit_cast<uint32_t>(fraction);
    entries[i] = {std::clamp(low, 0, in_extent - 1), std::min(low + 1, in_extent - 1), weight};
  }
}

bool IndicesInside(std::span<const Entry> entries, int in_extent) {
  return std::ranges::all_of(entries, [in_extent](const Entry& e) {
    return e.low >= 0 && e.low < in_extent && e.high >= 0 && e.high < in_extent;
  });
}

// Stored tables come with the network, so they must lie inside its ParamBlob.
bool StoredTablesFit(NetImage net, uint32_t offset, size_t count) {
  return offset >= kRegionBias &&
         uint64_t{offset - kRegionBias} + sizeof(Entry) * uint64_t{count} <= net.header().param_size;
}

struct Tables {
  std::span<const Entry> columns, rows;
};

std::optional<Tables> TablesOf(Node node, const Sampling& sampling) {
  const Dims in = node.input().dims, out = node.output().dims;
  const BilinearEnv& env = node.env<BilinearEnv>();
  const size_t count = size_t{static_cast<uint32_t>(out.w)} + static_cast<uint32_t>(out.h);
  const bool bytes = node.input().type == DataTypeCode::kUint8;
  const Entry* entries = nullptr;
  if (env.built_tables != 0) {
    Entry* const built = node.net().workspace<Entry>(env.built_tables);
    BuildAxis({built, static_cast<size_t>(out.w)}, in.w, sampling, bytes);
    BuildAxis({built + out.w, static_cast<size_t>(out.h)}, in.h, sampling, bytes);
    entries = built;
  } else if (StoredTablesFit(node.net(), env.stored_tables, count)) {
    entries = reinterpret_cast<const Entry*>(node.net().param_blob() + (env.stored_tables - kRegionBias));
  } else {
    return std::nullopt;
  }
  const Tables tables = {{entries, static_cast<size_t>(out.w)},
                         {entries + out.w, static_cast<size_t>(out.h)}};
  if (!IndicesInside(tables.columns, in.w) || !IndicesInside(tables.rows, in.h)) return std::nullopt;
  return count > 0 ? std::optional(tables) : std::nullopt;
}

float WeightOf(const Entry& e) { return std::bit_cast<float>(e.weight); }

// top + weight * (bottom - top), in the order of the scalar formula.
ZELTORA_ALWAYS_INLINE float Blend(float top, float bottom, float weight) {
  return top + weight * (bottom - top);
}
ZELTORA_ALWAYS_INLINE float32x4_t Blend(float32x4_t top, float32x4_t bottom, float32x4_t weight) {
  return vaddq_f32(top, vmulq_f32(weight, vsubq_f32(bottom, top)));
}

// Eight output columns whose samples lie among sixteen neighbouring input samples take them from one load
// by byte shuffles: a float group has shuffles for the low and the high samples of columns 0-3 and 4-7, a
// byte group one for all low and one for all high samples.
constexpr int kGroupColumns = 8;
constexpr int kGroupSamples = 16;
constexpr int32_t kScalar = -1;

struct FloatGroup {
  int32_t base = kScalar;  // the first of the sixteen, or kScalar when the samples lie further apart
  uint8_t shuffles[4][16];
  float weights[kGroupColumns];

  void Set(int k, int low, int high, const Entry& e) {
    for (int byte = 0; byte < 4; ++byte) {
      shuffles[k / 4][4 * (k % 4) + byte] = static_cast<uint8_t>(4 * low + byte);
      shuffles[2 + k / 4][4 * (k % 4) + byte] = static_cast<uint8_t>(4 * high + byte);
    }
    weights[k] = WeightOf(e);
  }

  ZELTORA_ALWAYS_INLINE void Interpolate(const float* row, float* line) const {
    const uint8x16x4_t samples = vld1q_u8_x4(reinterpret_cast<const uint8_t*>(row + base));
    const uint8x16x4_t masks = vld1q_u8_x4(&shuffles[0][0]);
    const float32x4x2_t w = vld1q_f32_x2(weights);
    for (int half = 0; half < 2; ++half) {
      const float32x4_t low = vreinterpretq_f32_u8(vqtbl4q_u8(samples, masks.val[half]));
      const float32x4_t high = vreinterpretq_f32_u8(vqtbl4q_u8(samples, masks.val[2 + half]));
      vst1q_f32(line + 4 * half, Blend(low, high, w.val[half]));
    }
  }
};

// a + ((b - a) * weight >> bits), with products that wrap as 32-bit words do.
int32_t Step(int32_t a, int32_t b, uint32_t weight, int bits) {
  return WrappingAdd(a, WrappingMul(WrappingSub(b, a), static_cast<int32_t>(weight)) >> bits);
}

ZELTORA_ALWAYS_INLINE int32x4_t Step(int32x4_t a, int32x4_t b, int32x4_t weight, int32x4_t shift) {
  return vaddq_s32(a, vshlq_s32(vmulq_s32(vsubq_s32(b, a), weight), shift));
}

struct ByteGroup {
  int32_t base = kScalar;
  uint8_t low[kGroupColumns], high[kGroupColumns];
  int32_t weights[kGroupColumns];

  void Set(int k, int low_offset, int high_offset, const Entry& e) {
    low[k] = static_cast<uint8_t>(low_offset);
    high[k] = static_cast<uint8_t>(high_offset);
    weights[k] = static_cast<int32_t>(e.weight);
  }

  // `shift` holds -bits.
  ZELTORA_ALWAYS_INLINE void Interpolate(const uint8_t* row, int32x4_t shift, int32_t* line) const {
    const uint8x16_t samples = vld1q_u8(row + base);
    const int16x8_t a = vreinterpretq_s16_u16(vmovl_u8(vqtbl1_u8(samples, vld1_u8(low))));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(vqtbl1_u8(samples, vld1_u8(high))));
    vst1q_s32(line, Step(vmovl_s16(vget_low_s16(a)), vmovl_s16(vget_low_s16(b)), vld1q_s32(weights), shift));
    vst1q_s32(line + 4, Step(vmovl_high_s16(a), vmovl_high_s16(b), vld1q_s32(weights + 4), shift));
  }
};

template <class Group>
Group GroupOf(std::span<const Entry> columns, int in_width) {
  Group group;
  const int32_t base = std::min(columns[0].low, in_width - kGroupSamples);
  for (int k = 0; k < kGroupColumns; ++k) {
    const int low = columns[k].low - base, high = columns[k].high - base;
    if (base < 0 || low < 0 || high < 0 || low >= kGroupSamples || high >= kGroupSamples) return {};
    group.Set(k, low, high, columns[k]);
  }
  group.base = base;
  return group;
}

// The groups of a strip's columns; the last count % 8 columns have none.
template <class Group>
struct StripPlan {
  std::array<Group, kStripColumns / kGroupColumns> groups;
  bool all_vector = true;

  StripPlan(std::span<const Entry> columns, int in_width) {
    for (size_t x = 0; x + kGroupColumns <= columns.size(); x += kGroupColumns) {
      Group& group = groups[x / kGroupColumns];
      group =
          in_width >= kGroupSamples ? GroupOf<Group>(columns.subspan(x, kGroupColumns), in_width) : Group{};
      all_vector = all_vector && group.base != kScalar;
    }
  }
};

// One line of a strip: vector(group, first column) for the groups, scalar(column) for the rest.
template <class Group, class Vector, class Scalar>
void InterpolateLine(const StripPlan<Group>& plan, int count, Vector vector, Scalar scalar) {
  const int groups = count / kGroupColumns;
  if (plan.all_vector) {
    for (int g = 0; g < groups; ++g) vector(plan.groups[g], kGroupColumns * g);
  } else {
    for (int g = 0; g < groups; ++g) {
      if (plan.groups[g].base != kScalar) {
        vector(plan.groups[g], kGroupColumns * g);
      } else {
        for (int x = kGroupColumns * g; x < kGroupColumns * (g + 1); ++x) scalar(x);
      }
    }
  }
  for (int x = kGroupColumns * groups; x < count; ++x) scalar(x);
}

// The two most recent lines of a strip, by input row.
template <class Line>
class LinePair {
 public:
  // The line of input row `row`, made by `make(row, line)` unless it is kept; `keep` is not overwritten.
  template <class Make>
  const Line& Get(int row, int keep, Make make) {
    for (int i = 0; i < 2; ++i) {
      if (rows_[i] == row) return lines_[i];
    }
    const int slot = rows_[0] == keep ? 1 : 0;
    rows_[slot] = row;
    make(row, lines_[slot]);
    return lines_[slot];
  }

 private:
  std::array<int, 2> rows_ = {-1, -1};
  std::array<Line, 2> lines_;
};

void BlendLines(const float* top, const float* bottom, const Entry& row, float* target, int count) {
  const float weight = WeightOf(row);
  const float32x4_t weights = vdupq_n_f32(weight);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const float32x4x4_t a = vld1q_f32_x4(top + x), b = vld1q_f32_x4(bottom + x);
    for (int i = 0; i < 4; ++i) vst1q_f32(target + x + 4 * i, Blend(a.val[i], b.val[i], weights));
  }
  for (; x + 4 <= count; x += 4)
    vst1q_f32(target + x, Blend(vld1q_f32(top + x), vld1q_f32(bottom + x), weights));
  for (; x < count; ++x) target[x] = Blend(top[x], bottom[x], weight);
}

void BlendLines(const int32_t* top, const int32_t* bottom, const Entry& row, int bits, uint8_t* target,
                int count) {
  const int32x4_t weight = vdupq_n_s32(static_cast<int32_t>(row.weight)), shift = vdupq_n_s32(-bits);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const int32x4_t low = Step(vld1q_s32(top + x), vld1q_s32(bottom + x), weight, shift);
    const int32x4_t high = Step(vld1q_s32(top + x + 4), vld1q_s32(bottom + x + 4), weight, shift);
    vst1_u8(target + x, vqmovn_u16(vcombine_u16(vqmovun_s32(low), vqmovun_s32(high))));
  }
  for (; x < count; ++x) target[x] = ClampToByte(Step(top[x], bottom[x], row.weight, bits));
}

// T is float or uint8_t; lines hold floats or 32-bit integers.
template <class T>
void Resize(const TensorView<const T>& in, const TensorView<T>& out, const Tables& tables, int bits) {
  constexpr bool kBytes = sizeof(T) == 1;
  using Value = std::conditional_t<kBytes, int32_t, float>;
  using Group = std::conditional_t<kBytes, ByteGroup, FloatGroup>;
  using Line = std::array<Value, kStripColumns>;
  const int32x4_t shift = vdupq_n_s32(-bits);
  for (int begin = 0; begin < out.dims.w; begin += kStripColumns) {
    const int count = std::min(kStripColumns, out.dims.w - begin);
    const std::span<const Entry> columns = tables.columns.subspan(begin, count);
    const StripPlan<Group> plan(columns, in.dims.w);
    for (int n = 0; n < out.dims.n; ++n) {
      for (int c = 0; c < out.dims.c; ++c) {
        const Plane<const T> from = in.plane(n, c);
        const Plane<T> to = out.plane(n, c);
        LinePair<Line> lines;
        const auto make = [&](int y, Line& line) {
          const T* const row = from.row(y);
          InterpolateLine(
              plan, count,
              [&](const Group& group, int x) {
                if constexpr (kBytes) {
                  group.Interpolate(row, shift, line.data() + x);
                } else {
                  group.Interpolate(row, line.data() + x);
                }
              },
              [&](int x) {
                const Entry& e = columns[x];
                if constexpr (kBytes) {
                  line[x] = Step(row[e.low], row[e.high], e.weight, bits);
                } else {
                  line[x] = Blend(row[e.low], row[e.high], WeightOf(e));
                }
              });
        };
        for (int y = 0; y < to.height; ++y) {
          const Entry& e = tables.rows[y];
          const Line& top = lines.Get(e.low, e.high, make);
          const Line& bottom = lines.Get(e.high, e.low, make);
          if constexpr (kBytes) {
            BlendLines(top.data(), bottom.data(), e, bits, to.row(y) + begin, count);
          } else {
            BlendLines(top.data(), bottom.data(), e, to.row(y) + begin, count);
          }
        }
      }
    }
  }
}

KivoStatus SizeError(int height, int width) {
  Log("mf_Kivo_ResizeBilinear_Neon_FL", "[ERROR] Output Image Size Err: %d %d \n", height, width);
  LogLine(kTag, "Error: mf_Kivo_ResizeBilinear_Neon_FL.");
  LogLine(kTag, "Error: mf_Kivo_Neon_ResizeBilinear_Run_FL.");
  return Fail(kTag, "Error: mf_Kivo_ResizeBilinear_FLOAT_Neon_OpEnv.", kBadArgument);
}

// A float node checks its sizes before each batch item, so one without items passes. Beyond what the
// errors above name, the tensors must be planar with memory of their own, the input not empty and the
// weight bits below 32, and every output item and channel must have its input.
KivoStatus CheckTensors(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const bool bytes = in.type == DataTypeCode::kUint8;
  if (bytes && in.dims.n != out.dims.n) {
    LogLine("mf_Kivo_ResizeBilinear_Quant_Neon_U8",
            "Error: The batch size of input and output is not equal.");
    return Fail(kTag, "Error: mf_Kivo_ResizeBilinear_Quant_Neon_U8.", kBadArgument);
  }
  if (!bytes && out.dims.n < 1) return kOk;
  if (!bytes && (out.dims.w < 2 || out.dims.h < 2 || in.dims.c != out.dims.c))
    return SizeError(out.dims.h, out.dims.w);
  const auto planes = [](const TensorRecord& t) { return !IsVolume(t) && t.dims.d == 1 && t.data.get(); };
  const bool fits = HoldsPlanes(out, in.type) && planes(in) && planes(out) && in.dims.h >= 1 &&
                    in.dims.w >= 1 && out.dims.n <= in.dims.n && out.dims.c <= in.dims.c &&
                    !SameData(in, out);
  const int bits = node.params<ResizeBilinearLayerParams>().weight_bits;
  if (!fits || (bytes && bits > kMaxWeightBits))
    return Fail(kTag, "[ERROR] The tensors of ResizeBilinear do not fit.", kBadArgument);
  return kOk;
}

}  // namespace

size_t BilinearTableBytes(Node node) {
  const Dims out = node.output().dims;
  return sizeof(Entry) * (static_cast<size_t>(std::max(out.w, 0)) + std::max(out.h, 0));
}

void PlanBilinearTables(Node node, ScratchPlanner& planner) {
  node.env<BilinearEnv>().built_tables = planner.Reserve(BilinearTableBytes(node));
}

KivoStatus mf_Kivo_ResizeBilinear_Forward(Node node) {
  const TensorRecord& in = node.input();
  if (!IsFloatOrByte(in.type)) return UnsupportedDataType(kTag);
  if (const KivoStatus status = CheckTensors(node); Failed(status)) return status;
  const auto& p = node.params<ResizeBilinearLayerParams>();
  const Sampling sampling = {p.align_corners != 0, p.half_pixel != 0, p.weight_bits};
  if (ElementCount(node.output().dims) == 0) return kOk;
  const std::optional<Tables> tables = TablesOf(node, sampling);
  if (!tables)
    return Fail(kTag, "[ERROR] The sampling tables of ResizeBilinear are missing or wrong.", kBadArgument);
  if (in.type == DataTypeCode::kFloat32) {
    Resize(ViewOf<const float>(in), ViewOf<float>(node.output()), *tables, 0);
  } else {
    Resize(ViewOf<const uint8_t>(in), ViewOf<uint8_t>(node.output()), *tables, sampling.weight_bits);
  }
  return kOk;
}

}  // namespace zeltora::nn
