// Parameters of the layers that map or normalise values and keep the shape. Multipliers and shifts serve
// uint8 tensors, activations float32 ones.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

enum class EltwiseMethod : uint32_t { kProduct = 0, kSum = 1, kMax = 2, kProductAlias = 3 };

struct EltwiseLayerParams {
  Field<EltwiseMethod> method;
  Fields<int32_t, kMaxRequantizedInputs> multipliers;
  Field<int32_t> shift;
  Field<FusedActivation> activation;
};
static_assert(offsetof(EltwiseLayerParams, shift) == ParamWord(19) &&
              sizeof(EltwiseLayerParams) == ParamWord(21));

// input 0 (one factor for each channel) * input 1 + input 2, if there is one.
struct AxpyLayerParams {
  Field<int32_t> product_multiplier;
  Field<int32_t> addend_multiplier;
  Field<int32_t> shift;
  Field<FusedActivation> activation;
};
static_assert(sizeof(AxpyLayerParams) == ParamWord(12));

// input * constant 0 + constant 1.
struct ScaleLayerParams {
  Reserved<4> reserved;
  Field<int32_t> multiplier;
  Field<int32_t> shift;
  Field<FusedActivation> activation;
};
static_assert(offsetof(ScaleLayerParams, multiplier) == ParamWord(9) &&
              sizeof(ScaleLayerParams) == ParamWord(12));

struct PreluLayerParams {
  Field<int32_t> multiplier;  // for values at or above the zero point; constant 0 holds those for the rest
  Field<int32_t> shift;
};
static_assert(sizeof(PreluLayerParams) == ParamWord(10));

struct HardSwishLayerParams {
  Field<int32_t> output_multiplier;
  Field<int32_t> gate_multiplier;
  Field<int32_t> shift;
};
static_assert(sizeof(HardSwishLayerParams) == ParamWord(11));

// Sigmoid and TanH.
struct LookupLayerParams {
  std::array<uint8_t, 256> table;  // the output byte of each input byte
};
static_assert(sizeof(LookupLayerParams) == ParamWord(72));

struct EluLayerParams {
  Field<float> alpha;
};
static_assert(sizeof(EluLayerParams) == ParamWord(9));

enum class MathFunction : uint32_t {
  kAbs = 0,
  kExp = 1,
  kLog = 2,
  kSqrt = 3,
  kNegate = 4,
  kPow = 5,
  kReciprocal = 6,
};

struct MathFunctionLayerParams {
  Field<MathFunction> function;
  Field<float> parameter;  // the exponent of kPow
};
static_assert(sizeof(MathFunctionLayerParams) == ParamWord(10));

// input * constant 0 + constant 1.
struct GmanLayerParams {
  Field<int32_t> coefficient_count;  // over all channels
};
static_assert(sizeof(GmanLayerParams) == ParamWord(9));

enum class InstanceNormAffine : uint32_t {
  kNone = 0,
  kPerChannel = 4,  // constant 0 scales, constant 1 shifts
};

struct InstanceNormLayerParams {
  Field<float> epsilon;
  Field<InstanceNormAffine> affine;
  Field<FusedActivation> activation;
};
static_assert(sizeof(InstanceNormLayerParams) == ParamWord(11));

struct GroupNormLayerParams {
  Field<float> epsilon;
  Field<int32_t> groups;
};
static_assert(sizeof(GroupNormLayerParams) == ParamWord(10));

struct LayerNormLayerParams {
  Field<float> epsilon;
  Field<uint32_t> over_planes;  // 0: each row has its own statistics
};
static_assert(sizeof(LayerNormLayerParams) == ParamWord(10));

// The instance-normalised input 0 * input 1 + input 2.
struct MadInLayerParams {
  Field<uint32_t> mode;  // only 0 exists
  Field<float> epsilon;
};
static_assert(sizeof(MadInLayerParams) == ParamWord(10));

// A mean and a factor for each of up to four channels.
struct NormalizeLayerParams {
  Fields<float, 4> means;
  Fields<float, 4> factors;
};
static_assert(sizeof(NormalizeLayerParams) == ParamWord(16));

// Divides by the norm along an axis. The operators know power 2 along the channels.
struct NormalizeNnLayerParams {
  Field<float> power;
  Field<int32_t> axis;
  Field<float> epsilon;
};
static_assert(sizeof(NormalizeNnLayerParams) == ParamWord(11));

struct MaxSelectNormLayerParams {
  Reserved<4> reserved;
  Field<float> epsilon;
  Field<float> threshold;
};
static_assert(offsetof(MaxSelectNormLayerParams, epsilon) == ParamWord(9) &&
              sizeof(MaxSelectNormLayerParams) == ParamWord(11));

// No mode moves data.
enum class PassThroughMode : uint32_t {
  kDefault = 0,
  kRefused = 2,
  kUnsupported = 4,  // reported, but no failure
  kLast = 5,
};

struct PassThroughLayerParams {
  Field<PassThroughMode> mode;
};
static_assert(sizeof(PassThroughLayerParams) == ParamWord(9));

}  // namespace zeltora::nn
