// ResizeBilinear. Each output column and row has a table entry {low index, high index, weight}; the tables
// are built into the workspace once per run, or come ready-made with the network. The planes are resampled in
// strips of columns: a strip first interpolates the input rows that its output rows need along x, keeping the
// last two, and then blends those two lines along y.
#include <algorithm>
#include <array>
#include <optional>
#include <span>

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
    Entry* const built = ScratchAt<Entry>(node, env.built_tables);
    BuildAxis({built, static_cast<size_t>(out.w)}, in.w, sampling, bytes);
    BuildAxis({built + out.w, static_cast<size_t>(out.h)}, in.h, sampling, bytes);
    entries = built;
  } else if (env.stored_tables != 0) {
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

// Eight output columns whose samples lie among sixteen neighbouring input samples: one load of the
// sixteen, and byte shuffles for the low and for the high samples.
constexpr int kGroupColumns = 8;
constexpr int kGroupSamples = 16;
constexpr int32_t kScalar = -1;

struct ColumnGroup {
  int32_t base = kScalar;   // the first of the sixteen, or kScalar when the samples lie further apart
  uint8_t shuffles[4][16];  // the low samples of columns 0-3 and 4-7, then the high ones
  float weights[kGroupColumns];
};

ColumnGroup GroupOf(std::span<const Entry> columns, int in_width) {
  ColumnGroup group;
  const int32_t base = std::min(columns[0].low, in_width - kGroupSamples);
  for (int k = 0; k < kGroupColumns; ++k) {
    const int offsets[2] = {columns[k].low - base, columns[k].high - base};
    for (int side = 0; side < 2; ++side) {
      if (base < 0 || offsets[side] < 0 || offsets[side] >= kGroupSamples) return {};
      for (int byte = 0; byte < 4; ++byte)
        group.shuffles[2 * side + k / 4][4 * (k % 4) + byte] = static_cast<uint8_t>(4 * offsets[side] + byte);
    }
    group.weights[k] = WeightOf(columns[k]);
  }
  group.base = base;
  return group;
}

// The groups of a strip's columns; the last count % 8 columns have none.
struct StripPlan {
  std::array<ColumnGroup, kStripColumns / kGroupColumns> groups;
  bool all_vector = true;

  StripPlan(std::span<const Entry> columns, int in_width) {
    for (size_t x = 0; x + kGroupColumns <= columns.size(); x += kGroupColumns) {
      ColumnGroup& group = groups[x / kGroupColumns];
      group =
          in_width >= kGroupSamples ? GroupOf(columns.subspan(x, kGroupColumns), in_width) : ColumnGroup{};
      all_vector = all_vector && group.base != kScalar;
    }
  }
};

ZELTORA_ALWAYS_INLINE void InterpolateGroup(const float* row, const ColumnGroup& group, float* line) {
  const uint8x16x4_t samples = vld1q_u8_x4(reinterpret_cast<const uint8_t*>(row + group.base));
  const uint8x16x4_t shuffles = vld1q_u8_x4(&group.shuffles[0][0]);
  const float32x4x2_t weights = vld1q_f32_x2(group.weights);
  for (int half = 0; half < 2; ++half) {
    const float32x4_t low = vreinterpretq_f32_u8(vqtbl4q_u8(samples, shuffles.val[half]));
    const float32x4_t high = vreinterpretq_f32_u8(vqtbl4q_u8(samples, shuffles.val[2 + half]));
    vst1q_f32(line + 4 * half, Blend(low, high, weights.val[half]));
  }
}

void InterpolateColumns(const float* row, std::span<const Entry> columns, int begin, int end, float* line) {
  for (int x = begin; x < end; ++x)
    line[x] = Blend(row[columns[x].low], row[columns[x].high], WeightOf(columns[x]));
}

// Interpolates one input row along x, for the columns of a strip.
void InterpolateRow(const float* row, std::span<const Entry> columns, const StripPlan& plan, float* line) {
  const int groups = static_cast<int>(columns.size()) / kGroupColumns;
  if (plan.all_vector) {
    for (int g = 0; g < groups; ++g) InterpolateGroup(row, plan.groups[g], line + kGroupColumns * g);
  } else {
    for (int g = 0; g < groups; ++g) {
      if (plan.groups[g].base == kScalar) {
        InterpolateColumns(row, columns, kGroupColumns * g, kGroupColumns * (g + 1), line);
      } else {
        InterpolateGroup(row, plan.groups[g], line + kGroupColumns * g);
      }
    }
  }
  InterpolateColumns(row, columns, kGroupColumns * groups, static_cast<int>(columns.size()), line);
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

void BlendLines(const float* top, const float* bottom, float weight, float* target, int count) {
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

void ResizeFloats(const TensorView<const float>& in, const TensorView<float>& out, const Tables& tables) {
  using Line = std::array<float, kStripColumns>;
  for (int begin = 0; begin < out.dims.w; begin += kStripColumns) {
    const int count = std::min(kStripColumns, out.dims.w - begin);
    const std::span<const Entry> columns = tables.columns.subspan(begin, count);
    const StripPlan plan(columns, in.dims.w);
    for (int n = 0; n < out.dims.n; ++n) {
      for (int c = 0; c < out.dims.c; ++c) {
        const Plane<const float> from = in.plane(n, c);
        const Plane<float> to = out.plane(n, c);
        LinePair<Line> lines;
        const auto make = [&](int row, Line& line) {
          InterpolateRow(from.row(row), columns, plan, line.data());
        };
        for (int y = 0; y < to.height; ++y) {
          const Entry& e = tables.rows[y];
          const Line& top = lines.Get(e.low, e.high, make);
          const Line& bottom = lines.Get(e.high, e.low, make);
          BlendLines(top.data(), bottom.data(), WeightOf(e), to.row(y) + begin, count);
        }
      }
    }
  }
}

// a + ((b - a) * weight >> bits), with products that wrap as 32-bit words do.
int32_t Step(int32_t a, int32_t b, uint32_t weight, int bits) {
  return WrappingAdd(a, WrappingMul(WrappingSub(b, a), static_cast<int32_t>(weight)) >> bits);
}

void ResizeBytePlane(Plane<const uint8_t> in, Plane<uint8_t> out, const Tables& tables, int bits) {
  using Line = std::array<int32_t, kStripColumns>;
  const int32x4_t shift = vdupq_n_s32(-bits);
  for (int begin = 0; begin < out.width; begin += kStripColumns) {
    const int end = std::min(begin + kStripColumns, out.width), count = end - begin;
    LinePair<Line> lines;
    const auto make = [&](int row, Line& line) {
      const uint8_t* const source = in.row(row);
      for (int x = begin; x < end; ++x) {
        const Entry& e = tables.columns[x];
        line[x - begin] = Step(source[e.low], source[e.high], e.weight, bits);
      }
    };
    for (int y = 0; y < out.height; ++y) {
      const Entry& e = tables.rows[y];
      const Line& top = lines.Get(e.low, e.high, make);
      const Line& bottom = lines.Get(e.high, e.low, make);
      uint8_t* const target = out.row(y) + begin;
      const int32x4_t weight = vdupq_n_s32(static_cast<int32_t>(e.weight));
      int x = 0;
      for (; x + 8 <= count; x += 8) {
        int32x4_t result[2];
        for (int half = 0; half < 2; ++half) {
          const int32x4_t a = vld1q_s32(top.data() + x + 4 * half),
                          b = vld1q_s32(bottom.data() + x + 4 * half);
          result[half] = vaddq_s32(a, vshlq_s32(vmulq_s32(vsubq_s32(b, a), weight), shift));
        }
        vst1_u8(target + x, vqmovn_u16(vcombine_u16(vqmovun_s32(result[0]), vqmovun_s32(result[1]))));
      }
      for (; x < count; ++x) target[x] = ClampToByte(Step(top[x], bottom[x], e.weight, bits));
    }
  }
}

KivoStatus SizeError(int height, int width) {
  Log("mf_Kivo_ResizeBilinear_Neon_FL", "[ERROR] Output Image Size Err: %d %d \n", height, width);
  LogLine(kTag, "Error: mf_Kivo_ResizeBilinear_Neon_FL.");
  LogLine(kTag, "Error: mf_Kivo_Neon_ResizeBilinear_Run_FL.");
  return Fail(kTag, "Error: mf_Kivo_ResizeBilinear_FLOAT_Neon_OpEnv.", kBadArgument);
}

KivoStatus CheckTensors(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const bool bytes = in.type == DataTypeCode::kUint8;
  if (bytes && in.dims.n != out.dims.n) {
    LogLine("mf_Kivo_ResizeBilinear_Quant_Neon_U8",
            "Error: The batch size of input and output is not equal.");
    return Fail(kTag, "Error: mf_Kivo_ResizeBilinear_Quant_Neon_U8.", kBadArgument);
  }
  if (!bytes && (out.dims.w < 2 || out.dims.h < 2 || in.dims.c != out.dims.c))
    return SizeError(out.dims.h, out.dims.w);
  const bool fits = HaveMatchingPlanes(in, out) && !IsVolume(in) && !IsVolume(out) && in.dims.d == 1 &&
                    out.dims.d == 1 && in.dims.h >= 1 && in.dims.w >= 1 && !SameData(in, out);
  const int bits = node.params<ResizeBilinearLayerParams>().weight_bits;
  if (!fits || (bytes && (bits < 1 || bits > kMaxWeightBits)))
    return Fail(kTag, "[ERROR] The tensors of ResizeBilinear do not fit.", kBadArgument);
  return kOk;
}

}  // namespace

size_t BilinearTableBytes(Node node) {
  const Dims out = node.output().dims;
  return sizeof(Entry) * (static_cast<size_t>(std::max(out.w, 0)) + std::max(out.h, 0)) + kBufferAlignment;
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
    const auto from = ViewOf<const float>(in);
    const auto to = ViewOf<float>(node.output());
    ResizeFloats(from, to, *tables);
    return kOk;
  }
  const auto from = ViewOf<const uint8_t>(in);
  const auto to = ViewOf<uint8_t>(node.output());
  for (int n = 0; n < to.dims.n; ++n) {
    for (int c = 0; c < to.dims.c; ++c)
      ResizeBytePlane(from.plane(n, c), to.plane(n, c), *tables, sampling.weight_bits);
  }
  return kOk;
}

}  // namespace zeltora::nn
