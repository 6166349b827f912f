// What the crop-and-resize operators share: the checks of a window, their scratch and its rebasing. The
// scratch holds, from its very first byte, the column table and then the row table (bilinear), or, from its
// first multiple of 16 bytes, the nearest column table of out-pitch entries: one word each (Crop_Resize) or
// two (the converters).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/layers/image_params.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/image/image_geometry.h"
#include "nn/cpu/image/resample.h"

namespace zeltora::nn {

struct ResizeEnv {
  ObjectCode code;
  Field<uint32_t> scratch;
};

inline constexpr EnvLayout kResizeEnv = {.size = 40, .kept = Words(1)};

constexpr bool IsResizeMode(ResizeMode mode) {
  return mode == ResizeMode::kBilinear || mode == ResizeMode::kNearest;
}

// The mode's tables, for an output `out`; `words` per nearest column.
inline size_t ResizeScratchBytes(const TensorRecord& out, ResizeMode mode, int words) {
  if (mode == ResizeMode::kBilinear)
    return sizeof(BilinearCoord) * (std::max(out.dims.w.get(), 0) + std::max(out.dims.h.get(), 0));
  // This table begins at the first multiple of 16 bytes.
  if (mode == ResizeMode::kNearest)
    return sizeof(int32_t) * words * std::max<ptrdiff_t>(RowPitchOf(out), 0) + 15;
  return 0;
}

template <class Params>
KivoStatus RebaseResizeScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node, Ref<MemoryPlan> plan) {
  if (IsResizeMode(Node(net, node).params<Params>().mode)) RebaseWords(net, env, plan, Words(1));
  return KivoStatus::kOk;
}

// A window in source pixels.
struct Window {
  int64_t left, top, height, width;
};

// Empty when the window suits the mode: a source to sample, a positive size, an origin in the source, and
// for a bilinear resize no sample beyond the source. A nearest resize clamps to the last source row and
// column, which an empty source does not have.
inline const char* WindowFault(const Window& w, int64_t source_w, int64_t source_h, ResizeMode mode) {
  if (source_w < 1 || source_h < 1) return "[ERROR] The source of the crop is empty.";
  if (w.height < 1 || w.width < 1) return "[ERROR] The crop window is empty.";
  if (w.left < 0 || w.top < 0) return "[ERROR] The crop window begins outside the source.";
  if (mode == ResizeMode::kBilinear && (w.left + w.width > source_w || w.top + w.height > source_h))
    return "[ERROR] The crop window reaches outside the source.";
  return nullptr;
}

// The tables in the scratch: bilinear columns then rows, or nearest columns.
struct ResizeTables {
  const BilinearCoord* columns = nullptr;
  const BilinearCoord* rows = nullptr;
  int32_t* nearest = nullptr;
  float scale_y = 0, scale_x = 0;
};

inline ResizeTables BuildResizeTables(Node node, const Window& w, int out_h, int out_w, ResizeMode mode) {
  ResizeTables t;
  t.scale_y = static_cast<float>(w.height) / static_cast<float>(out_h);
  t.scale_x = static_cast<float>(w.width) / static_cast<float>(out_w);
  if (mode == ResizeMode::kBilinear) {
    auto* const columns = node.net().workspace<BilinearCoord>(node.env<ResizeEnv>().scratch);
    mf_Kivo_BilinearCoordTable(static_cast<int>(w.width), out_w, columns, kWeightBits, t.scale_x);
    mf_Kivo_BilinearCoordTable(static_cast<int>(w.height), out_h, columns + out_w, kWeightBits, t.scale_y);
    t.columns = columns;
    t.rows = columns + out_w;
  } else {
    t.nearest = ScratchAt<int32_t>(node, node.env<ResizeEnv>().scratch);
  }
  return t;
}

}  // namespace zeltora::nn
