// A tensor record with nothing but its type, layout, dims and alignments, as the layout rule reads it.
#pragma once

#include "nn/core/records.h"

namespace zeltora::test {

inline nn::TensorRecord Record(nn::DataTypeCode type, nn::Dims dims, nn::Dims align,
                               nn::LayoutCode layout = nn::LayoutCode::kNchw) {
  nn::TensorRecord tensor{};
  tensor.type = type;
  tensor.layout = layout;
  tensor.dims = dims;
  tensor.align = align;
  return tensor;
}

}  // namespace zeltora::test
