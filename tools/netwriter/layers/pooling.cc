/*
 * Builds the pooling layers for planes and volumes, and the unpooling that takes a mask as its
 * second input. Both pooling builders fill the words their records have in common through
 * SetSharedWords and then add their own.
 */
#include "netwriter/layers/pooling.h"

namespace zeltora::nn::writer {
namespace {

// A template because the two records are separate types that name these fields alike. A field
// renamed in one of them stops this from compiling.
template <class Params>
void SetSharedWords(Params& p, Value input, const PoolingOptions& options) {
  p.method = options.method;
  p.convention = options.convention;
  p.pad_mode = options.pad_mode;
  p.round_up = options.round_up;
  p.global = options.global;
  p.kernel_h = options.kernel.h;
  p.kernel_w = options.kernel.w;
  p.stride_h = options.stride.h;
  p.stride_w = options.stride.w;
  p.pad_top = options.pads.top;
  p.pad_left = options.pads.left;
  p.pad_bottom = options.pads.bottom;
  p.pad_right = options.pads.right;
  // Real zero is stored as the zero point in a quantised tensor, so padding with byte 0 would
  // shift averages. For floats the word is left alone.
  if (input.quantized()) p.pad_value.set_byte(static_cast<uint8_t>(input.quantization().zero_point));
}

}  // namespace

Value Pooling(Value input, const PoolingOptions& options) {
  // The mask is declared with the input's format, just like the pooled values.
  const std::vector<TensorFormat> outputs(options.with_mask ? 2 : 1, input.format());
  return AddLayer(LayerCode::kPooling, {{input}, {}, outputs}, [&](PoolingLayerParams& p) {
    SetSharedWords(p, input, options);
    p.exclude_padding = options.exclude_padding;
  });
}

Value Pooling3d(Value input, const PoolingOptions& options) {
  // These options are refused rather than ignored, so that a caller does not get a layer that
  // differs from the request.
  Require(!options.exclude_padding && !options.with_mask, "Pooling3D has no such option");
  return AddLayer(LayerCode::kPooling3d, {{input}}, [&](Pooling3dLayerParams& p) {
    SetSharedWords(p, input, options);
    p.kernel_d = options.kernel.d;
    p.stride_d = options.stride.d;
    p.pad_front = options.pads.front;
    p.pad_back = options.pads.back;
  });
}

Value Unpooling(Value data, Value mask, PerAxis size) {
  return AddLayer(LayerCode::kUnpooling, {{data, mask}}, [&](UnpoolingLayerParams& p) {
    p.out_h = size.h;
    p.out_w = size.w;
  });
}

}  // namespace zeltora::nn::writer
