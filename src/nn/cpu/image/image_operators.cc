/*
 * Ties each image operation code to the function that carries it out, in one table built at
 * compile time, and hands that table out as a span. The plain entries name just a code and a
 * forward function. The entries made through Resizer also carry a function that plans scratch
 * memory and one that rebases it. No operator runs here; a caller reads the descriptors and works
 * from them.
 */
#include "nn/cpu/image/image_operators.h"

namespace zeltora::nn {
namespace {

using enum OpCode;

// Shared by the entries made through Resizer and by three rotating ones that name it themselves:
// YV12, NV21 and the plain crop, rotate and resize. The other rotating entries leave this argument
// at its default.
constexpr EnvLayout kKeptWord1 = {.size = 40, .kept = Words(1)};

// Fixes the environment layout, so an entry supplies only its two scratch functions. They belong
// together: the plain crop and resize has its own pair, and the five that also convert from YUV
// share another. Change both slots when an entry moves to a different scratch layout.
template <OpCode kCode, ForwardFunction kForward>
constexpr OpDescriptor Resizer(OpDescriptor::PlanSlot plan, OpDescriptor::ScratchSlot rebase) {
  return CpuOperator<kCode, kForward, kKeptWord1>(plan, rebase);
}

// Code and function are template arguments, so each pairing is settled at compile time. Entries
// look alike, and swapping two functions of the same signature would still compile.
constexpr OpDescriptor kOperators[] = {
    CpuOperator<kCpuFixPoint, mf_Kivo_fixPoint_Forward>(),
    CpuOperator<kCpuUnfixPoint, mf_Kivo_unfixPoint_Forward>(),
    CpuOperator<kCpuDequantize, mf_Kivo_Dequantize_Forward>(),
    CpuOperator<kCpuCrop, mf_Kivo_Crop_Forward>(),
    CpuOperator<kCpuNv21ToRgb, mf_Kivo_NV21ToRGB_Forward>(),
    CpuOperator<kCpuI420ToRgb, mf_Kivo_I420ToRGB_Forward>(),
    CpuOperator<kCpuYv12ToRgb, mf_Kivo_YV12ToRGB_Forward>(),
    CpuOperator<kCpuYuv422pToRgb, mf_Kivo_YUV422PToRGB_Forward>(),
    CpuOperator<kCpuYuyvToRgb, mf_Kivo_YUYVToRGB_Forward>(),
    CpuOperator<kCpuRgbToNv21, mf_Kivo_RGBToNV21_Forward>(),
    CpuOperator<kCpuRgbToI420, RGBToI420_Neon_forward>(),
    CpuOperator<kCpuRgbToYv12, mf_Kivo_RGBToYV12_Forward>(),
    CpuOperator<kCpuRgbToYuv422p, mf_Kivo_RGBToYUV422P_Forward>(),
    CpuOperator<kCpuRgbToYuyv, mf_Kivo_RGBToYUYV_Forward>(),
    Resizer<kCpuCropResize, Crop_Resize_Neon_forward>(PlanScratch<CropResizeScratchBytes>,
                                                      mf_Kivo_Crop_Resize_RebaseScratch),
    Resizer<kCpuCropI420ToRgbResize, Crop_I420ToRGB_Resize_Neon_forward>(
        PlanScratch<CropConvertResizeScratchBytes>, mf_Kivo_Crop_ConvertResize_RebaseScratch),
    Resizer<kCpuCropYv12ToRgbResize, Crop_YV12ToRGB_Resize_Neon_forward>(
        PlanScratch<CropConvertResizeScratchBytes>, mf_Kivo_Crop_ConvertResize_RebaseScratch),
    Resizer<kCpuCropNv21ToRgbResize, Crop_NV21TORGB_Resize_Neon_forward>(
        PlanScratch<CropConvertResizeScratchBytes>, mf_Kivo_Crop_ConvertResize_RebaseScratch),
    Resizer<kCpuCropYuv422pToRgbResize, mf_Kivo_Crop_YUV422PToRGB_Resize_Forward>(
        PlanScratch<CropConvertResizeScratchBytes>, mf_Kivo_Crop_ConvertResize_RebaseScratch),
    Resizer<kCpuCropYuyvToRgbResize, mf_Kivo_Crop_YUYVToRGB_Resize_Forward>(
        PlanScratch<CropConvertResizeScratchBytes>, mf_Kivo_Crop_ConvertResize_RebaseScratch),
    CpuOperator<kCpuCropI420ToRgbRotateResize, mf_Kivo_Crop_I420ToRGB_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropYv12ToRgbRotateResize, Crop_YV12TORGB_Rotate_Resize_Neon_forward, kKeptWord1>(),
    CpuOperator<kCpuCropNv21ToRgbRotateResize, Crop_NV21TORGB_Rotate_Resize_Neon_forward, kKeptWord1>(),
    CpuOperator<kCpuCropYuv422pToRgbRotateResize, mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropYuyvToRgbRotateResize, mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropRgbToGrayRotateResize, mf_Kivo_Crop_RGBToGray_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropYPlaneToGrayRotateResize, mf_Kivo_Crop_YPlaneToGray_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropYuyvToGrayRotateResize, mf_Kivo_Crop_YUYVToGray_Rotate_Resize_Forward>(),
    CpuOperator<kCpuCropRotateResize, Crop_Rotate_Resize_Neon_forward, kKeptWord1>(),
};

}  // namespace

// The span points at the constant table itself, which lives as long as the program, so callers may
// keep it and have nothing to free.
std::span<const OpDescriptor> CpuImageOperators() { return kOperators; }

}  // namespace zeltora::nn
