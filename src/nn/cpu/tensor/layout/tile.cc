// Tile: output element (n, c, d, h, w) is the input element at the output's coordinates modulo the input's
// extents. A row is filled from its source once and then from itself, doubling the length each time.
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "e4b2c7091f3a4d5e8c6b1a0f7d92e364";

void RepeatRow(const float* source, int length, float* row, int width) {
  int filled = std::min(length, width);
  CopyRun(source, row, filled);
  while (filled < width) {
    const int count = std::min(filled, width - filled);
    CopyRun(row, row + filled, count);
    filled += count;
  }
}

bool Fits(const TensorRecord& in, const TensorRecord& out) {
  if (!HoldsPlanes(in, DataTypeCode::kFloat32) || !HoldsPlanes(out, DataTypeCode::kFloat32) ||
      !in.data.get() || !out.data.get() || in.plane_align() < 1 || out.plane_align() < 1)
    return false;
  if (ElementCount(out.dims) == 0) return true;
  for (int axis = 0; axis < kRank; ++axis) {
    if (in.dims.get()[axis] <= 0) return false;
  }
  return true;
}

}  // namespace

KivoStatus mf_Kivo_Tile_Forward(Node node) {
  const TensorRecord& input = node.input();
  if (input.type != DataTypeCode::kFloat32) {
    Log(kTag, "[ERROR] Unsupported Data Type (%d).\n", static_cast<int>(input.type.get()));
    return kUnsupported;
  }
  if (!Fits(input, node.output())) return Fail(kTag, "[ERROR] The tensors of Tile do not fit.", kBadArgument);
  const auto in = ViewOf<const float>(input);
  const auto out = ViewOf<float>(node.output());
  // Within one buffer each element is read after the elements before it are written, one at a time.
  const bool in_place = SameData(input, node.output());
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) {
      for (int d = 0; d < out.dims.d; ++d) {
        for (int y = 0; y < out.dims.h; ++y) {
          const float* source = in.row(n % in.dims.n, c % in.dims.c, d % in.dims.d, y % in.dims.h);
          float* const row = out.row(n, c, d, y);
          if (!in_place) {
            RepeatRow(source, in.dims.w, row, out.dims.w);
            continue;
          }
          for (int x = 0; x < out.dims.w; ++x) row[x] = source[x % in.dims.w];
        }
      }
    }
  }
  return kOk;
}

}  // namespace zeltora::nn
