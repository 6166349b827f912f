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

// The columns from `begin` to `end` in which the high index follows the low one, so that both are one load.
struct PairedColumns {
  int begin = 0, end = 0;
};

PairedColumns PairedIn(std::span<const Entry> columns) {
  const auto paired = [](const Entry& e) { return e.high == e.low + 1; };
  int begin = 0, end = static_cast<int>(columns.size());
  while (begin < end && !paired(columns[begin])) ++begin;
  while (end > begin && !paired(columns[end - 1])) --end;
  if (!std::all_of(columns.begin() + begin, columns.begin() + end, paired)) return {};
  return {begin, end};
}

float WeightOf(const Entry& e) { return std::bit_cast<float>(e.weight); }

// top + weight * (bottom - top), in the order of the scalar formula.
ZELTORA_ALWAYS_INLINE float Blend(float top, float bottom, float weight) {
  return top + weight * (bottom - top);
}
ZELTORA_ALWAYS_INLINE float32x4_t Blend(float32x4_t top, float32x4_t bottom, float32x4_t weight) {
  return vaddq_f32(top, vmulq_f32(weight, vsubq_f32(bottom, top)));
}

// Interpolates one input row along x, for the columns [begin, end) of the output.
void InterpolateRow(const float* row, std::span<const Entry> columns, PairedColumns paired, int begin,
                    int end, float* line) {
  int x = begin;
  const int vector_begin = std::max(begin, paired.begin), vector_end = std::min(end, paired.end);
  for (; x < vector_begin; ++x) {
    const Entry& e = columns[x];
    line[x - begin] = Blend(row[e.low], row[e.high], WeightOf(e));
  }
  for (; x + 4 <= vector_end; x += 4) {
    const float32x4x3_t entries = vld3q_f32(reinterpret_cast<const float*>(&columns[x]));
    const int32x4_t low = vreinterpretq_s32_f32(entries.val[0]);
    const float32x4_t first =
        vcombine_f32(vld1_f32(row + vgetq_lane_s32(low, 0)), vld1_f32(row + vgetq_lane_s32(low, 1)));
    const float32x4_t second =
        vcombine_f32(vld1_f32(row + vgetq_lane_s32(low, 2)), vld1_f32(row + vgetq_lane_s32(low, 3)));
    vst1q_f32(line + x - begin, Blend(vuzp1q_f32(first, second), vuzp2q_f32(first, second), entries.val[2]));
  }
  for (; x < end; ++x) {
    const Entry& e = columns[x];
    line[x - begin] = Blend(row[e.low], row[e.high], WeightOf(e));
  }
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

void ResizeFloatPlane(Plane<const float> in, Plane<float> out, const Tables& tables, PairedColumns paired) {
  using Line = std::array<float, kStripColumns>;
  for (int begin = 0; begin < out.width; begin += kStripColumns) {
    const int end = std::min(begin + kStripColumns, out.width), count = end - begin;
    LinePair<Line> lines;
    const auto make = [&](int row, Line& line) {
      InterpolateRow(in.row(row), tables.columns, paired, begin, end, line.data());
    };
    for (int y = 0; y < out.height; ++y) {
      const Entry& e = tables.rows[y];
      const Line& top = lines.Get(e.low, e.high, make);
      const Line& bottom = lines.Get(e.high, e.low, make);
      float* const target = out.row(y) + begin;
      const float weight = WeightOf(e);
      const float32x4_t weights = vdupq_n_f32(weight);
      int x = 0;
      for (; x + 4 <= count; x += 4)
        vst1q_f32(target + x, Blend(vld1q_f32(top.data() + x), vld1q_f32(bottom.data() + x), weights));
      for (; x < count; ++x) target[x] = Blend(top[x], bottom[x], weight);
    }
  }
}

// a + ((b - a) * weight >> bits), with products that wrap as 32-bit words do.
int32_t Step(int32_t a, int32_t b, uint32_t weight, int bits) {
  return a + (WrappingMul(b - a, static_cast<int32_t>(weight)) >> bits);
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
    const PairedColumns paired = PairedIn(tables->columns);
    for (int n = 0; n < to.dims.n; ++n) {
      for (int c = 0; c < to.dims.c; ++c) ResizeFloatPlane(from.plane(n, c), to.plane(n, c), *tables, paired);
    }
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
