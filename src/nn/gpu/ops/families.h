// Every family of GPU operators.
#pragma once

#include "nn/gpu/op_frame.h"

namespace zeltora::nn::gpu {

extern const OperatorFamily kActivationFamily;
extern const OperatorFamily kConcatFamily;
extern const OperatorFamily kConvFamily;
extern const OperatorFamily kDeconvFamily;
extern const OperatorFamily kEltwiseFamily;
extern const OperatorFamily kIoFamily;
extern const OperatorFamily kLayoutFamily;
extern const OperatorFamily kMatrixFamily;
extern const OperatorFamily kNormFamily;
extern const OperatorFamily kPaddingStageFamily;
extern const OperatorFamily kPoolingFamily;
extern const OperatorFamily kResampleFamily;
extern const OperatorFamily kResizeBilinearFamily;
extern const OperatorFamily kSelectFamily;
extern const OperatorFamily kSlicingFamily;
extern const OperatorFamily kSoftmaxScaleFamily;
extern const OperatorFamily kVisionFamily;
extern const OperatorFamily kWinogradFamily;

// clang-format off
inline constexpr const OperatorFamily* kFamilies[] = {
    &kActivationFamily,
    &kConcatFamily,
    &kConvFamily,
    &kDeconvFamily,
    &kEltwiseFamily,
    &kIoFamily,
    &kLayoutFamily,
    &kMatrixFamily,
    &kNormFamily,
    &kPaddingStageFamily,
    &kPoolingFamily,
    &kResampleFamily,
    &kResizeBilinearFamily,
    &kSelectFamily,
    &kSlicingFamily,
    &kSoftmaxScaleFamily,
    &kVisionFamily,
    &kWinogradFamily,
};
// clang-format on

}  // namespace zeltora::nn::gpu
