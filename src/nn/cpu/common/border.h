// Surrounds planes with a border, and cuts one away. A routine that fails has written nothing, and none
// touches the padding of a row or a plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/codes.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

enum class BorderMode : int32_t { kConstant = 0, kReplicate = 1 };

struct Borders {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;

  bool operator==(const Borders&) const = default;

  bool any_positive() const { return top > 0 || left > 0 || bottom > 0 || right > 0; }
  bool any_negative() const { return top < 0 || left < 0 || bottom < 0 || right < 0; }
};

inline constexpr auto kBorderWithoutData = static_cast<KivoStatus>(100);
inline constexpr auto kBorderChannelsDiffer = static_cast<KivoStatus>(-1);

struct MakeBorderArgs {
  PlaneStack<const float> source;
  BorderMode mode = BorderMode::kConstant;
  Borders borders;
  float fill = 0;
  ptrdiff_t destination_plane_pitch = 0;
  float* destination = nullptr;  // its rows follow each other
};

struct QuantMakeBorderArgs {
  PlaneStack<const uint8_t> source;
  PlaneStack<uint8_t> destination;  // what it has beyond the source is the bottom and the right border
  int32_t top = 0;
  int32_t left = 0;
  uint8_t fill = 0;
  BorderMode mode = BorderMode::kConstant;
};

// Without any border they succeed and write nothing: the caller goes on with the source. A negative border is
// kBadArgument. So is an unknown mode for floats; for bytes it writes nothing.
KivoStatus mf_Kivo_MakeBorder3D_Neon_FL(const MakeBorderArgs& args);
KivoStatus mf_Kivo_MakeBorder3D_neon_qua(const QuantMakeBorderArgs& args);

// A transposed convolution's additions to its output size, which take back part of the bottom and right pads.
struct OutputAdjustments {
  uint8_t first_height = 0;
  uint8_t first_width = 0;
  uint8_t second_height = 0;
  uint8_t second_width = 0;

  int rows() const { return first_height + second_height; }
  int columns() const { return first_width + second_width; }
};

template <class T>
struct BasicCutBorderArgs {
  PlaneStack<const T> source;
  PlaneStack<T> destination;
  Borders pads;
  OutputAdjustments adjustments;
};

using CutBorderArgs = BasicCutBorderArgs<float>;
using QuantCutBorderArgs = BasicCutBorderArgs<uint8_t>;

// kBadArgument unless the destination is the source less the pads plus the adjustments, and lies inside it.
KivoStatus mf_Kivo_CutBorder3D_Neon_FL(const CutBorderArgs& args);
KivoStatus mf_Kivo_CutBorder3D_Neon_Quant(const QuantCutBorderArgs& args);
KivoStatus mf_Kivo_CutBorder3D_C_FL(const CutBorderArgs& args);
KivoStatus mf_Kivo_CutBorder3D_C_Qua(const QuantCutBorderArgs& args);

// The NEON cuts, with one more log line after a failure.
KivoStatus mf_Kivo_Neon_CutBorder_Run_FL(const CutBorderArgs& args);
KivoStatus mf_Kivo_Neon_CutBorder_Run_U8(const QuantCutBorderArgs& args);

}  // namespace zeltora::nn
