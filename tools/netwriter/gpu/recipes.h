// Every file of recipes.
#pragma once

#include <span>

#include "netwriter/gpu/gpu_layer.h"

namespace zeltora::nn::writer {

using GpuRecipes = std::span<const GpuRecipe>;

extern const GpuRecipes kGpuElementwiseRecipes;
extern const GpuRecipes kGpuMatrixRecipes;
extern const GpuRecipes kGpuSlicingRecipes;
extern const GpuRecipes kGpuVisionRecipes;
extern const GpuRecipes kGpuWindowRecipes;

// clang-format off
inline constexpr const GpuRecipes* kAllGpuRecipes[] = {
    &kGpuElementwiseRecipes,
    &kGpuMatrixRecipes,
    &kGpuSlicingRecipes,
    &kGpuVisionRecipes,
    &kGpuWindowRecipes,
};
// clang-format on

}  // namespace zeltora::nn::writer
