// 3 x 3 convolution by the Winograd transform F(4 x 4, 3 x 3). The weights are transformed once, at creation;
// a run transforms the input's tiles, multiplies, and transforms back. winograd.cl has the tensors' layouts.
// The form for volumes has no kernels of its own in the library, and runs only where a device's are
// registered.
#pragma once

#include "nn/gpu/op_env.h"
#include "nn/gpu/ops/padding_stage.h"

namespace zeltora::nn::gpu {

inline constexpr int32_t kWinogradTile = 4;        // outputs along each side
inline constexpr int32_t kWinogradPositions = 36;  // of a transformed tile

struct WinogradEnv {
  ObjectCode code;
  KernelSlot steps[4];  // weights (only during creation), input, product, output
  KernelSlot padding_kernel;
  Stage padded;  // to whole tiles
  OwnedTensor weights;
  ScratchTensor tiles;
  ScratchTensor products;
  BlockIndex tiles_block;
  BlockIndex products_block;
  Activation activation;
  Reserved<128> reserved;

  auto parts() {
    return std::tie(padding_kernel, padded, steps, weights, tiles, products, tiles_block, products_block);
  }
};
static_assert(offsetof(WinogradEnv, padded) == 364 && offsetof(WinogradEnv, weights) == 484 &&
              offsetof(WinogradEnv, tiles_block) == 820 && sizeof(WinogradEnv) == 964);

// The node's padding, widened to the right and below until `out` is whole tiles.
Padding PaddingToTiles(Padding padding, const Dims& out);

}  // namespace zeltora::nn::gpu
