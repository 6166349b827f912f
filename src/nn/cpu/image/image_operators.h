// The operators that bring camera images into a CPU network and results out of it: crop, colour conversion,
// resize and rotation, fixed-point conversion and dequantisation. Each checks its tensors before it writes:
// every plane that it touches lies inside its tensor, for every item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/descriptors.h"
#include "nn/core/layers/image_params.h"
#include "nn/cpu/common/operator.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuImageOperators();

KivoStatus mf_Kivo_fixPoint_Forward(Node node);
KivoStatus mf_Kivo_unfixPoint_Forward(Node node);

void mf_Kivo_Dequantize_U8_Neon(Node node);
KivoStatus mf_Kivo_Dequantize_Forward(Node node);

KivoStatus mf_Kivo_Crop_Forward(Node node);

// Whole images between YUV and planar RGB.
KivoStatus mf_Kivo_NV21ToRGB_Forward(Node node);
KivoStatus mf_Kivo_I420ToRGB_Forward(Node node);
KivoStatus mf_Kivo_YV12ToRGB_Forward(Node node);
KivoStatus mf_Kivo_YUV422PToRGB_Forward(Node node);
KivoStatus mf_Kivo_YUYVToRGB_Forward(Node node);
KivoStatus mf_Kivo_RGBToNV21_Forward(Node node);
KivoStatus RGBToI420_Neon_forward(Node node);
KivoStatus mf_Kivo_RGBToYV12_Forward(Node node);
KivoStatus mf_Kivo_RGBToYUV422P_Forward(Node node);
KivoStatus mf_Kivo_RGBToYUYV_Forward(Node node);

// Crop and resize, with or without a conversion from YUV to RGB. Their scratch holds the coordinate tables.
size_t CropResizeScratchBytes(Node node);
KivoStatus mf_Kivo_Crop_Resize_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                             Ref<MemoryPlan> plan);
KivoStatus Crop_Resize_Neon_forward(Node node);
size_t CropConvertResizeScratchBytes(Node node);
KivoStatus mf_Kivo_Crop_ConvertResize_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                                    Ref<MemoryPlan> plan);
KivoStatus Crop_I420ToRGB_Resize_Neon_forward(Node node);
KivoStatus Crop_YV12ToRGB_Resize_Neon_forward(Node node);
KivoStatus Crop_NV21TORGB_Resize_Neon_forward(Node node);
KivoStatus mf_Kivo_Crop_YUV422PToRGB_Resize_Forward(Node node);
KivoStatus mf_Kivo_Crop_YUYVToRGB_Resize_Forward(Node node);

// Crop, rotate and resize.
uint32_t mf_Kivo_BilinearInterp_U8(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t fx, int32_t fy,
                                   int32_t shift);
uint32_t mf_Kivo_BilinearInterp_U16(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t fx, int32_t fy,
                                    int32_t shift);
KivoStatus mf_Kivo_Crop_I420ToRGB_Rotate_Resize_Forward(Node node);
KivoStatus Crop_YV12TORGB_Rotate_Resize_Neon_forward(Node node);
KivoStatus Crop_NV21TORGB_Rotate_Resize_Neon_forward(Node node);
KivoStatus mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_Forward(Node node);
KivoStatus mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_Forward(Node node);
KivoStatus mf_Kivo_Crop_RGBToGray_Rotate_Resize_Forward(Node node);
KivoStatus mf_Kivo_Crop_YPlaneToGray_Rotate_Resize_Forward(Node node);
KivoStatus mf_Kivo_Crop_YUYVToGray_Rotate_Resize_Forward(Node node);
KivoStatus Crop_Rotate_Resize_Neon_forward(Node node);

}  // namespace zeltora::nn
