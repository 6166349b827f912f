// Crop_Resize: a window of every plane of a uint8 image, scaled to the output's size.
#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/resize_window.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "a7c3e91f02b64d58b9e7a1c4f36d0b82";
constexpr char kRunner[] = "mf_Kivo_Crop_Resize_Quant_OpEnv_U8_NEON";

// One plane from the window's origin.
struct PlaneSource {
  static constexpr int kComponents = 1;
  // Points at the window's top-left sample, not the plane's, so Rows and Fetch take rows and
  // columns counted from the window.
  const uint8_t* origin;
  ptrdiff_t pitch;

  struct RowState {
    const uint8_t* a;
    const uint8_t* b;
  };
  RowState Rows(int i0, int i1) const { return {origin + i0 * pitch, origin + i1 * pitch}; }
  // Fills one lane with four neighbours: a and b come from row i0 at columns xa and xb, c and d
  // from row i1 at the same columns.
  void Fetch(const RowState& s, int xa, int xb, int lane, Neighbours<1>& n) const {
    n.a[0][lane] = s.a[xa];
    n.b[0][lane] = s.a[xb];
    n.c[0][lane] = s.b[xa];
    n.d[0][lane] = s.b[xb];
  }
};

// Holds the tensors by reference, so it must not outlive the node's records; Resize keeps it on
// the stack for one call.
struct Plan {
  Window window;
  ResizeMode mode;
  int planes;
  const TensorRecord& in;
  const TensorRecord& out;
};

// Scales one plane. Bilinear positions are relative to the window, which is why the window's
// offset is added to the source pointer first. Nearest hands the window to NearestCoordinate
// instead and indexes from the plane's own start; mixing the two would apply the offset twice or
// not at all.
void ResizePlane(const Plan& p, const ResizeTables& t, const uint8_t* source, uint8_t* destination) {
  const ptrdiff_t sp = RowPitchOf(p.in), dp = RowPitchOf(p.out);
  const int out_h = p.out.dims.h, out_w = p.out.dims.w;
  if (p.mode == ResizeMode::kBilinear) {
    const PlaneSource plane = {source + p.window.top * sp + p.window.left, sp};
    for (int y = 0; y < out_h; ++y) {
      uint8_t* const row = destination + y * dp;
      BilinearRow(plane, t.rows[y], t.columns, out_w,
                  [&](int x, int lanes, const Blends<1>& b) { StoreLanes(row + x, b.value[0], lanes); });
    }
    return;
  }
  const int64_t step_y = NearestStep(t.scale_y);
  for (int y = 0; y < out_h; ++y) {
    const uint8_t* const from = source + NearestCoordinate(p.window.top, y, step_y, p.in.dims.h - 1) * sp;
    uint8_t* const row = destination + y * dp;
    for (int x = 0; x < out_w; ++x) row[x] = from[t.nearest[x]];
  }
}

KivoStatus Resize(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const CropResizeLayerParams& params = node.params<CropResizeLayerParams>();
  const Plan p = {{params.crop.left, params.crop.top, params.crop.height, params.crop.width},
                  params.mode,
                  out.dims.c,
                  in,
                  out};
  // An empty output or batch succeeds before the mode and window are looked at, so bad parameters
  // go unreported there.
  if (out.dims.h < 1 || out.dims.w < 1 || in.dims.n < 1) return kOk;
  if (!IsResizeMode(p.mode)) {
    LogLine("mf_Kivo_Crop_Resize_Neon_Quant_Inferface", "[ERROR] Unsupported Resize Mode.");
    return Fail(kRunner, "[ERROR] mf_Kivo_Crop_Resize_Neon_Quant_Inferface.", kUnsupported);
  }
  if (const char* fault = WindowFault(p.window, in.dims.w, in.dims.h, p.mode))
    return Fail(kRunner, fault, kBadArgument);
  const ptrdiff_t source_plane = PlaneBytesOf(in), out_plane = PlaneBytesOf(out);
  // The planes count as one run of rows: 3 planes of 480 rows are checked as 1440. Their number
  // comes from the output's c, so this check also covers an input with fewer channels than the
  // output. The product is taken in 64 bits.
  const Extent source = RowsExtent(0, int64_t{p.planes} * in.dims.h, RowPitchOf(in), in.dims.w);
  const Extent destination = RowsExtent(0, int64_t{p.planes} * out.dims.h, RowPitchOf(out), out.dims.w);
  if (!Holds(in, in.dims.n, PitchesOf(in).item, source) ||
      !Holds(out, in.dims.n, PitchesOf(out).item, destination))
    return Fail(kRunner, "[ERROR] A plane lies outside its tensor in Crop_Resize.", kBadArgument);

  const ResizeTables t = BuildResizeTables(node, p.window, out.dims.h, out.dims.w, p.mode);
  // Nearest columns are the same for every row, plane and item, so they are worked out once here.
  // ResizePlane reads them and must run after this loop.
  if (p.mode == ResizeMode::kNearest) {
    const int64_t step_x = NearestStep(t.scale_x);
    for (int x = 0; x < out.dims.w; ++x)
      t.nearest[x] = NearestCoordinate(p.window.left, x, step_x, in.dims.w - 1);
  }
  for (int n = 0; n < in.dims.n; ++n) {
    const uint8_t* const source_item = in.data_as<const uint8_t>() + n * PitchesOf(in).item;
    uint8_t* const out_item = out.data_as<uint8_t>() + n * PitchesOf(out).item;
    for (int c = 0; c < p.planes; ++c)
      ResizePlane(p, t, source_item + c * source_plane, out_item + c * out_plane);
  }
  return kOk;
}

}  // namespace

size_t CropResizeScratchBytes(Node node) {
  return ResizeScratchBytes(node.output(), node.params<CropResizeLayerParams>().mode, 1);
}

KivoStatus mf_Kivo_Crop_Resize_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                             Ref<MemoryPlan> plan) {
  return RebaseResizeScratch<CropResizeLayerParams>(net, env, node, plan);
}

KivoStatus Crop_Resize_Neon_forward(Node node) {
  const DataTypeCode type = node.input().type;
  if (type == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported Crop_Resize(FL)", kUnsupported);
  if (type != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in Crop_Resize_Neon_forward.", kBadArgument);
  // Resize accesses both tensors as uint8_t, so the output must match the input type just checked.
  if (node.output().type != type)
    return Fail(kTag, "[ERROR] The output of Crop_Resize should have the data type of its input.",
                kUnsupported);
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_Crop_Resize_Quant_OpEnv_U8_NEON.", Resize(node));
}

}  // namespace zeltora::nn
