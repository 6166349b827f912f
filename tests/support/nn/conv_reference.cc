/*
 * Computes convolutions straight from their definition, as expected values for tests. Sources
 * works out, one axis at a time, which input position each kernel tap reads, with padding,
 * dilation and transposition settled there. ConvSums combines the axes into plain sums of
 * products. The two ReferenceConv functions then add the bias and finish, with an activation for
 * floats or requantization for bytes.
 */
#include "support/nn/conv_reference.h"

#include <algorithm>
#include <vector>

namespace zeltora::test {
namespace {

using nn::ConvPadType;
using nn::PadMode;

constexpr int kBorder = -1;   // a constant border's value
// Must stay below kBorder, and both below 0, because ConvSums takes the minimum over the axes to
// decide what a term is.
constexpr int kNothing = -2;  // a transposed convolution has no term here

// `lead` and `trail` are the padding before and after the input; `added` lengthens the output of a
// transposed convolution only.
struct Axis {
  int extent, kernel, stride, dilation, lead, trail, added;
};

// With extent 5, position -2 reads 2 when reflected, 1 when symmetric and 0 when replicated;
// position 6 reads 2, 3 and 4. It folds back only once, so reflected padding must be smaller than
// the extent and symmetric padding no larger than it.
int BorderSource(int position, int extent, ConvPadType type) {
  if (position >= 0 && position < extent) return position;
  const bool before = position < 0;
  switch (type) {
    case ConvPadType::kReflect:
      return before ? -position : 2 * extent - 2 - position;
    case ConvPadType::kSymmetric:
      return before ? -position - 1 : 2 * extent - 1 - position;
    case ConvPadType::kReplicate:
      return before ? 0 : extent - 1;
    default:
      return kBorder;
  }
}

// For each output position and each tap, the input position that it multiplies.
std::vector<std::vector<int>> Sources(Axis axis, const ConvDefinition& conv) {
  const int span = (axis.kernel - 1) * axis.dilation + 1;
  if (conv.options.pad_mode == PadMode::kValid) axis.lead = axis.trail = 0;
  if (conv.options.pad_mode == PadMode::kSame) {
    // Pads just enough for the last stride to fit, with the odd one at the end. Extent 10, kernel
    // 3 and stride 2 need 8 + 3 - 10 = 1, so lead is 0, trail is 1, and there are 5 outputs.
    const int total = std::max((axis.extent - 1) / axis.stride * axis.stride + span - axis.extent, 0);
    axis.lead = total / 2;
    axis.trail = total - axis.lead;
  }
  const bool transposed = conv.kind == ConvKind::kTransposed;
  const int outputs = transposed
                          ? (axis.extent - 1) * axis.stride + span - axis.lead - axis.trail + axis.added
                          : (axis.lead + axis.extent + axis.trail - span) / axis.stride + 1;
  std::vector<std::vector<int>> sources(std::max(outputs, 0));
  for (int out = 0; out < outputs; ++out) {
    for (int tap = 0; tap < axis.kernel; ++tap) {
      if (transposed) {
        // Solves the scatter backwards: input i reaches output i * stride + tap * dilation - lead.
        // With stride 2, lead 1 and dilation 1, output 2 gets input 1 through tap 1, while tap 0
        // gives 3 steps, no multiple of 2, and so no term.
        const int steps = out + axis.lead - tap * axis.dilation;
        const bool hits = steps >= 0 && steps % axis.stride == 0 && steps / axis.stride < axis.extent;
        sources[out].push_back(hits ? steps / axis.stride : kNothing);
      } else {
        const int position = out * axis.stride - axis.lead + tap * axis.dilation;
        sources[out].push_back(BorderSource(position, axis.extent, conv.options.pad_type));
      }
    }
  }
  return sources;
}

// Zeros suit an absent bias, and absent slopes too unless the activation is PReLU, which alone
// reads them.
template <class T>
std::vector<T> PerChannelOrZeros(const nn::writer::Constant& constant, int channels) {
  return constant.empty() ? std::vector<T>(channels) : constant.values<T>();
}

}  // namespace

Dense<double> ConvSums(const Dense<double>& input, const Dense<double>& weights, const ConvDefinition& conv) {
  const nn::writer::ConvOptions& o = conv.options;
  const nn::Dims in = input.dims;
  const nn::Dims kernel = weights.dims;
  const auto rows =
      Sources({in.h, kernel.h, o.stride.h, o.dilation.h, o.pads.top, o.pads.bottom, conv.added.h}, conv);
  const auto columns =
      Sources({in.w, kernel.w, o.stride.w, o.dilation.w, o.pads.left, o.pads.right, conv.added.w}, conv);
  // Without depth, a single tap on a single slice makes the loops below serve 2D as well.
  const auto slices =
      conv.kind == ConvKind::k3d
          ? Sources({in.d, kernel.d, o.stride.d, o.dilation.d, o.pads.front, o.pads.back, 0}, conv)
          : Sources({1, 1, 1, 1, 0, 0, 0}, conv);

  // Dims lists depth last, but at() and the index callbacks take it before the row. Keep the two
  // orders apart when changing the loops.
  Dense<double> sums({in.n, kernel.n, static_cast<int>(rows.size()), static_cast<int>(columns.size()),
                      static_cast<int>(slices.size())});
  ForEachIndex(sums.dims, [&](int n, int out, int d, int y, int x) {
    // The first input channel of this output's group. With 8 outputs, 2 groups and 3 channels per
    // filter, output 5 gives 5 / 4 * 3 = 3, so it reads channels 3 to 5.
    const int first_channel = out / (kernel.n / o.group) * kernel.c;
    double sum = 0;
    ForEachIndex({1, kernel.c, kernel.h, kernel.w, kernel.d}, [&](int, int c, int kd, int ky, int kx) {
      const int from_d = slices[d][kd], from_y = rows[y][ky], from_x = columns[x][kx];
      const int lowest = std::min({from_d, from_y, from_x});
      // One axis without a term drops the whole product, even where another axis lies in the
      // border.
      if (lowest == kNothing) return;
      const double value =
          lowest == kBorder ? o.pad_value : input.at(n, first_channel + c, from_d, from_y, from_x);
      sum += value * weights.at(out, c, kd, ky, kx);
    });
    sums.at(n, out, d, y, x) = sum;
  });
  return sums;
}

double Activate(double value, nn::FusedActivation activation, double slope) {
  switch (activation) {
    case nn::FusedActivation::kRelu:
      return std::max(value, 0.0);
    case nn::FusedActivation::kRelu6:
      return std::clamp(value, 0.0, 6.0);
    case nn::FusedActivation::kPrelu:
      return value < 0 ? value * slope : value;
    default:
      return value;
  }
}

// Computes sum * multiplier / 2^shift, rounded to nearest with halves going up. Doubling first
// keeps the half a whole number even at shift 0. For multiplier 1 and shift 1, sum 5 gives (10 +
// 2) >> 2 = 3 and sum -5 gives (-10 + 2) >> 2 = -2. The 128-bit product cannot overflow.
uint8_t RequantizeExactly(int64_t sum, int32_t multiplier, int shift, int zero_point) {
  const __int128_t doubled = __int128_t{sum} * multiplier * 2;
  const __int128_t rounded = (doubled + (__int128_t{1} << shift)) >> (shift + 1);
  return static_cast<uint8_t>(std::clamp<__int128_t>(rounded + zero_point, 0, 255));
}

Dense<float> ReferenceConv(const Dense<float>& input, const Dense<float>& weights,
                           const ConvDefinition& conv) {
  const Dense<double> sums = ConvSums(ToDoubles(input), ToDoubles(weights), conv);
  const std::vector<float> bias = PerChannelOrZeros<float>(conv.options.bias, sums.dims.c);
  const std::vector<float> slopes = PerChannelOrZeros<float>(conv.options.slopes, sums.dims.c);
  Dense<float> output(sums.dims);
  ForEachIndex(sums.dims, [&](int n, int c, int d, int y, int x) {
    output.at(n, c, d, y, x) =
        static_cast<float>(Activate(sums.at(n, c, d, y, x) + bias[c], conv.options.activation, slopes[c]));
  });
  return output;
}

Dense<uint8_t> ReferenceConv(const Dense<uint8_t>& input, nn::writer::Quantization input_quantization,
                             const Dense<uint8_t>& weights, nn::writer::Quantization weight_quantization,
                             const ConvDefinition& conv) {
  ConvDefinition centred = conv;
  // The sums run on data centred on its zero point, where a border of 0 stands for the zero point
  // itself.
  centred.options.pad_value = 0;
  const Dense<double> sums = ConvSums(ToDoubles(input, input_quantization.zero_point),
                                      ToDoubles(weights, weight_quantization.zero_point), centred);
  const std::vector<int32_t> bias = PerChannelOrZeros<int32_t>(conv.options.bias, sums.dims.c);
  const auto [scale, zero_point] = conv.options.output;
  // Turns units of the sums into output steps. Scales 0.5 and 0.25 with output scale 10 give
  // 0.0125, so a sum of 800 becomes 10 steps above the zero point.
  const nn::writer::FixedPointFactor factor =
      nn::writer::ToFixedPoint(double{input_quantization.scale} * weight_quantization.scale / scale);
  Dense<uint8_t> output(sums.dims);
  ForEachIndex(sums.dims, [&](int n, int c, int d, int y, int x) {
    // The bias is in units of the sums, so it goes in before scaling.
    const int64_t sum = static_cast<int64_t>(sums.at(n, c, d, y, x)) + bias[c];
    output.at(n, c, d, y, x) = RequantizeExactly(sum, factor.multiplier, factor.shift, zero_point);
  });
  return output;
}

}  // namespace zeltora::test
