// Every file of recipes.
#pragma once

#include <span>

#include "netwriter/gpu/gpu_layer.h"

namespace zeltora::nn::writer {

using GpuRecipes = std::span<const GpuRecipe>;

// A new file of recipes needs a declaration here and an entry in kAllGpuRecipes, or RecipeFor does
// not search it. The array holds addresses of the spans, so it can be constexpr although their
// contents are defined elsewhere.
extern const GpuRecipes kGpuElementwiseRecipes;
extern const GpuRecipes kGpuLayoutRecipes;
extern const GpuRecipes kGpuMatrixRecipes;
extern const GpuRecipes kGpuNormRecipes;
extern const GpuRecipes kGpuSlicingRecipes;
extern const GpuRecipes kGpuVisionRecipes;
extern const GpuRecipes kGpuWindowRecipes;

// clang-format off
inline constexpr const GpuRecipes* kAllGpuRecipes[] = {
    &kGpuElementwiseRecipes,
    &kGpuLayoutRecipes,
    &kGpuMatrixRecipes,
    &kGpuNormRecipes,
    &kGpuSlicingRecipes,
    &kGpuVisionRecipes,
    &kGpuWindowRecipes,
};
// clang-format on

}  // namespace zeltora::nn::writer
