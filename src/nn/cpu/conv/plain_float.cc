/*
 * Computes float convolutions, by a loop over windows for the general case and by dot products
 * where the window covers the input. The general path checks pads and size first, then takes an
 * offset table and, for positive pads, a bordered copy, and sums through the table. The
 * full-window routines need neither. Buffers come from the caller or the heap, and those from the
 * heap are freed when the call returns.
 */
#include "nn/cpu/conv/plain_float.h"

#include <bit>
#include <cmath>
#include <memory>

#include "base/neon.h"
#include "base/numeric.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"

namespace zeltora::nn {
namespace {

using conv::FloatJob;
using conv::kFloatLanes;

constexpr char kPlainName[] = "mf_Kivo_Conv_C_FL";

using HeapBlock = std::unique_ptr<void, decltype([](void* block) { mf_Kivo_FastFree_Align16Byte(block); })>;

// The caller's buffer if it gave one, or else a block that `owner` keeps.
void* GivenOrHeap(void* given, size_t bytes, HeapBlock& owner) {
  // A given buffer is not measured, so it must have the size asked for. The heap may fail, and
  // then the result is null.
  if (given) return given;
  owner.reset(mf_Kivo_FastMalloc_Align16Byte(bytes));
  return owner.get();
}

KivoStatus Report(KivoStatus status, LogSite site = kPlainName) {
  Log(site, "%x \n", static_cast<unsigned>(status));
  return status;
}

constexpr char kBorderName[] = "mf_Kivo_MakeBorder3D_C_FL";

// What the border routine refuses, with its lines.
KivoStatus CheckBorder(BorderMode mode, const Borders& pads) {
  if (mode != BorderMode::kConstant && mode != BorderMode::kReplicate) {
    Log(kBorderName, "Error: the padding type (%d).\n", static_cast<int>(mode));
    return KivoStatus::kBadArgument;
  }
  // One negative pad is enough to refuse the border, even beside a positive one.
  if (pads.any_negative()) {
    Log(kBorderName, "Error: Padding(Top, Left, Bottom, Right): %d %d %d %d\n", pads.top, pads.left,
        pads.bottom, pads.right);
    return KivoStatus::kBadArgument;
  }
  return KivoStatus::kOk;
}

KivoStatus ReportBorderFailure(KivoStatus status) {
  return LogIfFailed(kPlainName, "Error: mf_Kivo_MakeBorder3D_C_FL.", status);
}

// Makes `source` the input with its border.
KivoStatus AddBorder(const PlainConvArgs& args, HeapBlock& owner, PlaneStack<const float>& source) {
  // These sums fit an int because Fits has already refused a padded extent above INT32_MAX.
  const int height = args.pads.top + source.height + args.pads.bottom;
  const int width = args.pads.left + source.width + args.pads.right;
  void* const buffer =
      GivenOrHeap(args.border_buffer, PlainBorderBytes(source.channels, height, width), owner);
  if (!buffer) return Report(KivoStatus::kNoMemory);
  // The buffer may start anywhere. Rounding its address up can skip bytes, for which
  // PlainBorderBytes adds kBufferAlignment.
  auto* const planes = std::bit_cast<float*>(AlignUp(std::bit_cast<ptrdiff_t>(buffer), kBufferAlignment));
  const ptrdiff_t pitch = AlignUp(ptrdiff_t{height} * width, kFloatLanes);
  const KivoStatus status =
      mf_Kivo_MakeBorder3D_Neon_FL({source, args.padding_type, args.pads, args.fill, pitch, planes});
  // From here on the source is the copy, whose rows have no gaps. It is replaced even on failure,
  // so the caller must look at the status before it reads.
  source = {planes, source.channels, height, width, width, pitch};
  return ReportBorderFailure(status);
}

void FillOffsetTable(const PlainConvArgs& args, ptrdiff_t row_pitch, int32_t* table) {
  // The entries have the order of a filter's weights, row by row. A 2x2 kernel with dilation 2
  // both ways and a row pitch of 10 gives 0, 2, 20, 22.
  for (int row = 0; row < args.vertical.kernel; ++row) {
    for (int column = 0; column < args.horizontal.kernel; ++column)
      *table++ =
          static_cast<int32_t>(row * args.vertical.dilation * row_pitch + column * args.horizontal.dilation);
  }
}

void SumWindows(const PlainConvArgs& args, PlaneStack<const float> source, std::span<const int32_t> offsets) {
  const PlaneStack<float> output = args.job.output;
  for (int c = 0; c < output.channels; ++c) {
    // A filter has a weight for each tap of each input: with 9 taps and 4 inputs, output channel 2
    // starts at weight 72.
    const float* const filter = args.job.weights + offsets.size() * source.channels * c;
    for (int y = 0; y < output.height; ++y) {
      for (int x = 0; x < output.width; ++x) {
        const float* weight = filter;
        float sum = args.job.start(c);
        for (int input = 0; input < source.channels; ++input) {
          const float* const window =
              source.row(input, y * args.vertical.stride) + x * args.horizontal.stride;
          // The same offsets serve each input plane, while the weight pointer runs on from one
          // plane to the next.
          for (const int32_t offset : offsets) sum += window[offset] * *weight++;
        }
        output.row(c, y)[x] = sum;
      }
    }
  }
}

// `count` is a multiple of the lanes.
float32x4_t FuseProducts(float32x4_t sums, const float* a, const float* b, int count) {
  constexpr int kPrefetchFloats = 32;
  for (int i = 0; i < count; i += kFloatLanes) {
    __builtin_prefetch(a + i + kPrefetchFloats);
    __builtin_prefetch(b + i + kPrefetchFloats);
    sums = vfmaq_f32(sums, vld1q_f32(a + i), vld1q_f32(b + i));
  }
  return sums;
}

float AddProducts(float sum, const float* a, const float* b, int first, int end) {
  for (int i = first; i < end; ++i) sum += a[i] * b[i];
  return sum;
}

// Float sums depend on their order, so another order here can change the last bits of a result.
float AddLanes(float32x4_t sums) { return sums[3] + (sums[2] + (sums[0] + sums[1])); }

// As FuseProducts and AddProducts, lane by lane, for a plane whose rows are padded.
float32x4_t FuseProducts(float32x4_t sums, const DenseElements<const float>& a, const float* b, int count) {
  // std::fma rounds once, as vfmaq_f32 does, and element i goes to the lane the vector loop would
  // give it. Padded rows thus yield the same sums as dense ones; a separate multiply and add would
  // round twice.
  for (int i = 0; i < count; ++i) sums[i % kFloatLanes] = std::fma(a[i], b[i], sums[i % kFloatLanes]);
  return sums;
}

float AddProducts(float sum, const DenseElements<const float>& a, const float* b, int first, int end) {
  for (int i = first; i < end; ++i) sum += a[i] * b[i];
  return sum;
}

// Dense planes take the vector loop; padded rows the one that maps each element.
template <class Run>
void WithElements(const PlaneStack<const float>& input, int c, const Run& run) {
  // The callback gets a pointer in one case and a DenseElements in the other, so callers pass
  // generic lambdas and the overloads above pick the loop.
  if (input.dense_rows()) return run(input.channel(c));
  run(DenseElements<const float>{input.channel(c), input.order()});
}

}  // namespace

size_t PlainBorderBytes(int channels, int64_t padded_height, int64_t padded_width) {
  // Each plane is rounded up by itself. With 4 lanes, two planes of 5 by 5 take 28 floats each, so
  // 224 bytes and the alignment.
  return channels * AlignUp(padded_height * padded_width, kFloatLanes) * sizeof(float) + kBufferAlignment;
}

KivoStatus mf_Kivo_Conv_C_FL(const PlainConvArgs& args) {
  PlaneStack<const float> source = args.job.input;
  const PlaneStack<float>& output = args.job.output;
  // Without a positive pad the input is read as it is, and the pads count as none.
  const conv::LayerShape shape = {.input = {.h = source.height, .w = source.width},
                                  .output = {.h = output.height, .w = output.width},
                                  .vertical = args.vertical,
                                  .horizontal = args.horizontal,
                                  .pads = args.pads.any_positive() ? args.pads : Borders{}};
  // A border is refused first, as its routine refuses it; then an output that does not fit, before anything
  // is taken or written: a node's scratch has room for the border of a layer that fits, and only of that.
  if (args.pads.any_positive()) {
    if (const KivoStatus status = CheckBorder(args.padding_type, args.pads); Failed(status))
      return ReportBorderFailure(status);
  }
  if (!shape.Fits()) return Report(KivoStatus::kBadArgument);

  // These keep what the heap gave and must outlive SumWindows, which reads both blocks.
  HeapBlock own_table, own_border;
  auto* const table =
      static_cast<int32_t*>(GivenOrHeap(args.offset_table, shape.taps() * sizeof(int32_t), own_table));
  if (!table) return Report(KivoStatus::kNoMemory);
  if (args.pads.any_positive()) {
    if (const KivoStatus status = AddBorder(args, own_border, source); Failed(status)) return status;
  }
  // This has to follow AddBorder, which can change the row pitch: offsets made with the input's
  // own pitch would hit the wrong rows of the copy.
  FillOffsetTable(args, source.row_pitch, table);
  SumWindows(args, source, {table, shape.taps()});
  return KivoStatus::kOk;
}

void mf_Kivo_Conv_Full_Neon_FL(const FloatJob& job, bool depthwise) {
  const int count = job.input.height * job.input.width;
  if (depthwise) {
    // With 4 lanes, 12 of 14 elements go through the lanes and the last 2 through AddProducts.
    const int whole = RoundDown(count, kFloatLanes);
    // The fill covers the first element too, so the result must be stored after it.
    FillRow(job.output.data, static_cast<int>(job.output.plane_pitch), job.start(0));
    WithElements(job.input, 0, [&](const auto& elements) {
      const float lanes = AddLanes(FuseProducts(vdupq_n_f32(0), elements, job.weights, whole));
      *job.output.data = AddProducts(job.start(0) + lanes, elements, job.weights, whole, count);
    });
    return;
  }
  // Whole runs are two vectors long here, so of 14 elements 8 go through the lanes and 6 are added
  // singly. The lanes also join the sum last, while the depthwise branch adds them to the bias
  // before its remaining products. Merging the branches would change the rounding.
  const int whole = RoundDown(count, 2 * kFloatLanes);
  const float* weights = job.weights;
  // The weight pointer is not reset between outputs, so the filters must follow each other without
  // gaps. The lanes and the rest gather over all inputs of one output.
  for (int c = 0; c < job.output.channels; ++c) {
    float32x4_t lanes = vdupq_n_f32(0);
    float rest = job.start(c);
    for (int input = 0; input < job.input.channels; ++input, weights += count) {
      WithElements(job.input, input, [&](const auto& elements) {
        lanes = FuseProducts(lanes, elements, weights, whole);
        rest = AddProducts(rest, elements, weights, whole, count);
      });
    }
    *job.output.channel(c) = rest + AddLanes(lanes);
  }
}

KivoStatus mf_Kivo_FullConv_C_FL(PlaneStack<const float> input, float* output, int kernel_h, int kernel_w,
                                 const float* weights, const float* bias) {
  if (kernel_h != input.height || kernel_w != input.width) {
    Log({}, "input size or kernel error iKnlSize_h: %d,  iInpImgHgt: %d, iKnlSize_w: %d, iInpImgWth: %d \n",
        kernel_h, input.height, kernel_w, input.width);
    return KivoStatus::kBadArgument;
  }
  const int count = input.height * input.width;
  // The step is the plane's element count, not its pitch, so padded rows or planes would be
  // misread. The bias is read for each channel and must not be null.
  for (ptrdiff_t c = 0; c < input.channels; ++c)
    output[c] = AddProducts(0, input.data + c * count, weights + c * count, 0, count) + bias[c];
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
