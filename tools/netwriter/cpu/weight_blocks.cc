/*
 * Turns plain weights into packed ones in two ways. WeightPacker copies elements unchanged and
 * appends them to a constant that starts empty, so the order of the calls is the order of the
 * bytes. WinogradWeights computes new values and scatters them over a zeroed array, one kernel for
 * each pair of output and input channel. Both first check the type and size of the plain data, and
 * both carry over its dims and format except for the layout.
 */
#include "netwriter/cpu/weight_blocks.h"

#include <utility>
#include <vector>

#include "base/numeric.h"
#include "netwriter/write_error.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn::writer {
namespace {

bool IsBytes(const Constant& weights) { return weights.format.type == DataTypeCode::kUint8; }

size_t CheckedElementSize(const Constant& plain) {
  const size_t size = IsBytes(plain) ? 1 : sizeof(float);
  Require((IsBytes(plain) || plain.format.type == DataTypeCode::kFloat32) && !plain.empty() &&
              plain.bytes.size() == size * ElementCount(plain.dims),
          "only plain float32 and uint8 weights can be packed");
  return size;
}

// Each round transforms the last axis and makes it the first, so that all end up in their old order.
std::vector<double> TransformKernel(std::vector<double> kernel, int axes, double gain) {
  for (int axis = 0; axis < axes; ++axis) {
    const size_t lines = kernel.size() / 3;
    // Three taps become four values, so a 3x3 kernel grows from 9 to 12 to 16, and a 3x3x3 one
    // from 27 to 36, 48 and 64.
    std::vector<double> next(4 * lines);
    for (size_t line = 0; line < lines; ++line) {
      const double* const g = &kernel[3 * line];
      // Taps 1, 2, 3 give 1, 3, 1, 3. The halves are the reason for a gain of 2 with bytes: it
      // cancels the division and keeps integers whole.
      const double transformed[] = {g[0], (g[0] + g[1] + g[2]) / 2, (g[0] - g[1] + g[2]) / 2, g[2]};
      for (size_t i = 0; i < 4; ++i) next[i * lines + line] = gain * transformed[i];
    }
    kernel = std::move(next);
  }
  return kernel;
}

template <class Plain, class Packed>
std::vector<std::byte> TransformAll(const Constant& plain, int axes, size_t input_channels, double gain,
                                    double zero_point) {
  const std::vector<Plain> weights = plain.values<Plain>();
  const size_t taps = axes == 2 ? 9 : 27, positions = size_t{1} << (2 * axes);
  const size_t outputs = plain.dims.n, inputs = plain.dims.c;
  Require(weights.size() == outputs * inputs * taps && inputs <= input_channels,
          "the kernel cannot be transformed");

  // Outputs are rounded up to whole blocks, 6 to 8 with blocks of 4. Places that no pair fills
  // keep the zeros that the vector starts with.
  const size_t position_size = RoundUp(outputs, kBlockChannels) * input_channels;
  std::vector<Packed> packed(positions * position_size);
  for (size_t pair = 0; pair < outputs * inputs; ++pair) {
    std::vector<double> kernel(taps);
    for (size_t tap = 0; tap < taps; ++tap) kernel[tap] = weights[pair * taps + tap] - zero_point;
    kernel = TransformKernel(std::move(kernel), axes, gain);
    const size_t output = pair / inputs, input = pair % inputs;
    // With blocks of 4 and 8 input channels, output 5 and input 2 land at (1 * 8 + 2) * 4 + 1 = 41
    // within each position.
    const size_t place =
        (output / kBlockChannels * input_channels + input) * kBlockChannels + output % kBlockChannels;
    // Bytes fit int16: a difference is at most 255 in size and each axis at most triples it, so
    // three axes reach 255 * 27 = 6885.
    for (size_t p = 0; p < positions; ++p) packed[p * position_size + place] = static_cast<Packed>(kernel[p]);
  }
  return Constant(packed, plain.dims).bytes;
}

Constant EmptyLike(const Constant& plain, LayoutCode layout) {
  Constant packed;
  packed.dims = plain.dims;
  packed.format = plain.format;
  packed.format.layout = layout;
  return packed;
}

}  // namespace

// Keeps a reference to `plain`, which must outlive the packer. Members are set in the order of
// their declaration, so CheckedElementSize refuses empty weights before depth_ divides by dims.n.
// Eight outputs of 4 inputs and 9 taps have a depth of 36.
WeightPacker::WeightPacker(const Constant& plain, LayoutCode layout)
    : plain_(plain),
      packed_(EmptyLike(plain, layout)),
      element_size_(CheckedElementSize(plain)),
      depth_(static_cast<int>(ElementCount(plain.dims) / plain.dims.n)) {}

// Six channels make two blocks of 4. The second holds two real channels, and fillers take the
// other two places of each row. Blocks count from `first_channel`, which need not be a multiple of
// 4.
void WeightPacker::AppendBlocks(int first_channel, int channels, int filler_rows) {
  for (int block = 0; block < channels; block += kBlockChannels) {
    for (int index = 0; index < depth_ + filler_rows; ++index) {
      for (int channel = block; channel < block + kBlockChannels; ++channel) {
        if (channel < channels && index < depth_) {
          Append(first_channel + channel, index);
        } else {
          AppendFiller();
        }
      }
    }
  }
}

void WeightPacker::AppendPlain(int first_channel, int channels) {
  for (int channel = first_channel; channel < first_channel + channels; ++channel) {
    for (int index = 0; index < depth_; ++index) Append(channel, index);
  }
}

void WeightPacker::Append(int channel, int index) {
  const std::byte* const weight =
      &plain_.bytes.at((static_cast<size_t>(channel) * depth_ + index) * element_size_);
  packed_.bytes.insert(packed_.bytes.end(), weight, weight + element_size_);
}

void WeightPacker::AppendFiller() {
  // A byte that equals the zero point stands for 0. A float 0 is four zero bytes, so repeating one
  // byte serves both types.
  const auto filler = static_cast<std::byte>(IsBytes(plain_) ? plain_.format.quantization.zero_point : 0);
  packed_.bytes.insert(packed_.bytes.end(), element_size_, filler);
}

Constant WinogradWeights(const Constant& plain, LayoutCode layout, int axes, int input_channels) {
  CheckedElementSize(plain);
  Constant packed = EmptyLike(plain, layout);
  packed.bytes = IsBytes(plain) ? TransformAll<uint8_t, int16_t>(plain, axes, input_channels, 2,
                                                                 plain.format.quantization.zero_point)
                                : TransformAll<float, float>(plain, axes, input_channels, 1, 0);
  return packed;
}

}  // namespace zeltora::nn::writer
