// The CPU operators that combine values along an axis or across a whole item: fully connected layers and
// matrix products, softmax, the normalisations, reductions, and the two stages of box detection.
#pragma once

#include <cstddef>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuMathOperators();

// Each output value is an input item's dot product with a row of weights.
KivoStatus mf_Kivo_InnerProduct_Forward(Node node);
size_t InnerProductScratchBytes(Node node);

// The product of the matrices of two tensors, channel by channel.
KivoStatus mf_Kivo_MatMul_Forward(Node node);
size_t MatMulScratchBytes(Node node);

// Exponentials over their sum along the channels, the rows or the columns.
KivoStatus mf_Kivo_Softmax_Forward(Node node);
size_t SoftmaxMaximaBytes(Node node);
size_t SoftmaxSumsBytes(Node node);

// Zero mean and unit variance for every plane.
KivoStatus mf_Kivo_InstanceNorm_Forward(Node node);
size_t InstanceNormMeansBytes(Node node);
size_t InstanceNormFactorsBytes(Node node);

// A mean and a factor for each channel, and division by the norm across the channels.
KivoStatus mf_Kivo_Normalize_Forward(Node node);
KivoStatus mf_Kivo_NormalizeNN_Forward(Node node);
size_t NormalizeNnScratchBytes(Node node);

// Shares of the channels at each position, after those too far below the largest are dropped.
KivoStatus mf_Kivo_MaxSelectNorm_Forward(Node node);
size_t MaxSelectNormLineBytes(Node node);

// A mean, sum or maximum over the channels, or over each plane.
KivoStatus mf_Kivo_Reduction_Forward(Node node);

// The anchor boxes of a feature map, and the detections that the predictions make of them.
KivoStatus mf_Kivo_PriorBox_Forward(Node node);
KivoStatus mf_Kivo_DetectionOutput_Forward(Node node);
size_t DetectionWorkBytes(Node node);
size_t DetectionAreaBytes(Node node);

}  // namespace zeltora::nn
