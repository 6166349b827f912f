// The record of every layer type. All but the bare, Input and Output records are made from one table.
#include <algorithm>
#include <iterator>
#include <utility>

#include "nn/core/layer_common.h"
#include "nn/core/layers/defaults.h"
#include "nn/core/layers/shape_rules.h"
#include "nn/core/registry.h"

namespace zeltora::nn {
namespace {

using namespace shape_rule;
using enum ImageInput;
using enum ImageSize;

struct LayerRow {
  LayerType type;
  LayerCode code;
  uint32_t size;
  uint32_t named_size;  // the part of the node that its NodeRecord and parameter record cover
  const ShapeRule* rule;
  bool in_place;
  void (*set_defaults)(Node);
};

struct NoParams {};

constexpr bool kInPlace = true;

template <class Params = NoParams>
constexpr LayerRow Layer(LayerType type, LayerCode code, uint32_t size, const ShapeRule& rule,
                         bool in_place = false) {
  return {type, code, size, sizeof(NodeRecord) + sizeof(Params), &rule, in_place, [](Node node) {
            SetDefaults(node.params<Params>());
          }};
}

#define LAYER(name) LayerType::name, LayerCode::name

// Parameters, name, node size and shape rule.
constexpr LayerRow kLayers[] = {
    Layer<ConvLayerParams>(LAYER(kConv), 172, kConv),
    Layer<PoolingLayerParams>(LAYER(kPooling), 120, kPooling),
    Layer(LAYER(kRelu), 76, kCopy5, kInPlace),
    Layer<InnerProductLayerParams>(LAYER(kInnerProduct), 96, kInnerProduct),
    Layer<SoftmaxLayerParams>(LAYER(kSoftmax), 592, kSoftmax),
    Layer<PermuteLayerParams>(LAYER(kPermute), 124, kPermute),
    Layer(LAYER(kFlatten), 69, kFlatten, kInPlace),
    Layer<ConcatLayerParams>(LAYER(kConcat), 116, kConcat),
    Layer<ReshapeLayerParams>(LAYER(kReshape), 84, kReshape, kInPlace),
    Layer<LookupLayerParams>(LAYER(kSigmoid), 320, kCopy5),
    Layer(LAYER(kUnnamed12), 68, kUntouched),
    Layer(LAYER(kDequantize), 64, kCopy5),
    Layer(LAYER(kIdentity), 68, kCopy4, kInPlace),
    Layer<EltwiseLayerParams>(LAYER(kEltwise), 116, kEltwise),
    Layer<PreluLayerParams>(LAYER(kPrelu), 72, kCopy4, kInPlace),
    Layer<SliceLayerParams>(LAYER(kSlice), 160, kSlice),
    Layer<ShuffleChannelLayerParams>(LAYER(kShuffleChannel), 76, kCopy4),
    Layer<UpSampleLayerParams>(LAYER(kUpSample), 72, kUpSample),
    Layer<PriorBoxLayerParams>(LAYER(kPriorBox), 488, kPriorBox),
    Layer<DeconvLayerParams>(LAYER(kDeconv), 171, kDeconv),
    Layer<ResizeBilinearLayerParams>(LAYER(kResizeBilinear), 81, kResizeBilinear),
    Layer(LAYER(kUnnamed24), 68, kCopy4, kInPlace),
    Layer<ScaleLayerParams>(LAYER(kScale), 80, kCopy5, kInPlace),
    Layer<Padding3dLayerParams>(LAYER(kPadding3d), 104, kPadding3d),
    Layer<TransposeLayerParams>(LAYER(kTranspose), 112, kTranspose),
    Layer<DepthToSpaceLayerParams>(LAYER(kDepthToSpace), 76, kDepthToSpace),
    Layer<DepthToSpaceLayerParams>(LAYER(kSpaceToDepth), 76, kSpaceToDepth),
    Layer<Unnamed30LayerParams>(LAYER(kUnnamed30), 80, kUnnamed30, kInPlace),
    Layer(LAYER(kUnnamed31), 64, kCopy4),
    Layer<Unnamed32LayerParams>(LAYER(kUnnamed32), 100, kUnnamed32),
    Layer<ResizeNearestLayerParams>(LAYER(kResizeNearestNeighbor), 88, kResizeNearest),
    Layer(LAYER(kRelu6), 76, kCopy5, kInPlace),
    Layer<InstanceNormLayerParams>(LAYER(kInstanceNorm), 76, kCopy4),
    Layer<ReductionLayerParams>(LAYER(kReduction), 92, kReduction),
    Layer<NormalizeLayerParams>(LAYER(kNormalize), 100, kCopy4),
    Layer<ColorConvertLayerParams>(LAYER(kNv21ToRgb), 72, kImage<kYAndChroma, 3, kLumaRows>),
    Layer(LAYER(kUnnamed39), 80, kCopy5),
    Layer<ConcatLayerParams>(LAYER(kShuffleChannelConcat), 116, kShuffleChannelConcat),
    Layer<Unnamed41LayerParams>(LAYER(kUnnamed41), 100, kCopy4),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToNv21), 72, kImage<kOneTensor, 2, kSame>),
    Layer<LookupLayerParams>(LAYER(kTanh), 320, kCopy4),
    Layer(LAYER(kClamp), 64, kCopy4ToFirstOutput),
    Layer<UnpoolingLayerParams>(LAYER(kUnpooling), 88, kUnpooling),
    Layer<Unnamed46LayerParams>(LAYER(kUnnamed46), 65, kCopy5),
    Layer<GroupNormLayerParams>(LAYER(kGroupNorm), 80, kCopy5),
    Layer<TileLayerParams>(LAYER(kTile), 84, kTile),
    Layer(LAYER(kSoftPlus), 64, kCopy4),
    Layer<AxpyLayerParams>(LAYER(kAxpy), 80, kAxpy),
    Layer<DetectionOutputLayerParams>(LAYER(kDetectionOutput), 116, kDetectionOutput),
    Layer<HardSwishLayerParams>(LAYER(kHardSwish), 76, kCopy4),
    Layer<GmanLayerParams>(LAYER(kGman), 72, kCopy4),
    Layer<BilateralSliceApplyLayerParams>(LAYER(kBilateralSliceApply), 88, kBilateralSliceApply),
    Layer<MaxSelectNormLayerParams>(LAYER(kMaxSelectNorm), 76, kCopy4),
    Layer<UpSample3dLayerParams>(LAYER(kUpSample3d), 76, kUpSample3d),
    Layer<Conv3dLayerParams>(LAYER(kConv3d), 192, kConv3d),
    Layer<ConstExpandLayerParams>(LAYER(kConstExpand), 76, kConstExpand),
    Layer(LAYER(kEqualSelect), 64, kCopy5OfTwoInputs),
    Layer(LAYER(kMaxSelect), 68, kCopy5),
    Layer<StridedSliceLayerParams>(LAYER(kStridedSlice), 144, kStridedSlice),
    Layer<MathFunctionLayerParams>(LAYER(kMathFunction), 84, kCopy5),
    Layer<NormalizeNnLayerParams>(LAYER(kNormalizeNn), 76, kCopy5),
    Layer<PassThroughLayerParams>(LAYER(kPassThrough), 84, kUntouched),
    Layer<Pooling3dLayerParams>(LAYER(kPooling3d), 144, kPooling3d),
    Layer<FixPointLayerParams>(LAYER(kFixPoint), 68, kFixPoint),
    Layer<FixPointLayerParams>(LAYER(kUnfixPoint), 68, kUnfixPoint),
    Layer<PaddingLayerParams>(LAYER(kPadding), 104, kPadding),
    Layer<CropLayerParams>(LAYER(kCrop), 80, kCrop),
    Layer(LAYER(kUnnamed70), 68, kCopy5),
    Layer<ColorConvertLayerParams>(LAYER(kYv12ToRgb), 68, kImage<kYvuPlanes, 3, kSame>),
    Layer<Unnamed72LayerParams>(LAYER(kUnnamed72), 72, kCopy5),
    Layer<CropConvertResizeLayerParams>(LAYER(kCropYv12ToRgbResize), 96, kImage<kYvuPlanes, 3, kConverted>),
    Layer<CropResizeLayerParams>(LAYER(kCropResize), 92, kImage<kOneTensor, kInputChannels, kResized>),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToYv12), 68, kImage<kOneTensor, 2, kSame>),
    Layer<ColorConvertLayerParams>(LAYER(kI420ToRgb), 68, kImage<kYuvPlanes, 3, kSame>),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToI420), 68, kImage<kOneTensor, 2, kSame>),
    Layer<ColorConvertLayerParams>(LAYER(kYuv422pToRgb), 68, kImage<kYuvPlanes, 3, kSame>),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToYuv422p), 68, kImage<kOneTensor, 2, kSame>),
    Layer<ColorConvertLayerParams>(LAYER(kYuyvToRgb), 68, kImage<kOneTensor, 3, kHalfWidth>),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToYuyv), 68, kImage<kOneTensor, 1, kDoubleWidth>),
    Layer<LstmLayerParams>(LAYER(kLstm), 76, kLstm),
    Layer<CropConvertResizeLayerParams>(LAYER(kCropI420ToRgbResize), 96, kImage<kYuvPlanes, 3, kConverted>),
    Layer<Unnamed84LayerParams>(LAYER(kUnnamed84), 100, kUnnamed84),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropRotateResize), 116,
                                       kImage<kOneTensor, kInputChannels, kRotated>),
    Layer<BatchToSpaceLayerParams>(LAYER(kBatchToSpace), 68, kBatchToSpace),
    Layer<BatchToSpaceLayerParams>(LAYER(kSpaceToBatch), 72, kSpaceToBatch),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropYv12ToRgbRotateResize), 120,
                                       kImage<kYvuPlanes, 3, kRotated>),
    Layer<CropConvertResizeLayerParams>(LAYER(kCropNv21ToRgbResize), 96, kImage<kYAndChroma, 3, kConverted>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropNv21ToRgbRotateResize), 120,
                                       kImage<kYAndChroma, 3, kRotated>),
    Layer<CropConvertResizeLayerParams>(LAYER(kCropYuv422pToRgbResize), 96,
                                        kImage<kYuvPlanes, 3, kConverted>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropYuv422pToRgbRotateResize), 120,
                                       kImage<kYuvPlanes, 3, kRotated>),
    Layer<CropConvertResizeLayerParams>(LAYER(kCropYuyvToRgbResize), 96, kImage<kOneTensor, 3, kConverted>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropYuyvToRgbRotateResize), 120,
                                       kImage<kOneTensor, 3, kRotated>),
    Layer<ColorConvertLayerParams>(LAYER(kRgbToGray), 68, kImage<kOneTensor, 1, kSame>),
    Layer(LAYER(kYPlaneToGray), 64, kImage<kOneTensor, 1, kSame>),
    Layer(LAYER(kYuyvToGray), 64, kImage<kOneTensor, 1, kHalfWidth>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropRgbToGrayRotateResize), 120,
                                       kImage<kOneTensor, 1, kRotated>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropYPlaneToGrayRotateResize), 116,
                                       kImage<kOneTensor, 1, kRotated>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropYuyvToGrayRotateResize), 116,
                                       kImage<kOneTensor, 1, kRotated>),
    Layer<CropRotateResizeLayerParams>(LAYER(kCropI420ToRgbRotateResize), 120,
                                       kImage<kYuvPlanes, 3, kRotated>),
    Layer<MatMulLayerParams>(LAYER(kMatMul), 64, kMatMul),
    Layer<Unnamed103LayerParams>(LAYER(kUnnamed103), 76, kUnnamed103),
    Layer<ArgLayerParams>(LAYER(kArgMax), 68, kArg),
    Layer<MadInLayerParams>(LAYER(kMadIn), 80, kCopy5OfThreeInputs),
    Layer(LAYER(kUnnamed106), 64, kCopy5),
    Layer<GridSampleLayerParams>(LAYER(kGridSample), 76, kGridSample),
    Layer<ArgLayerParams>(LAYER(kArgMin), 68, kArg),
    Layer<EluLayerParams>(LAYER(kElu), 68, kCopy5, kInPlace),
    Layer(LAYER(kUnnamed110), 64, kCopy5OfTwoInputs, kInPlace),
    Layer<GatherLayerParams>(LAYER(kGather), 72, kGather),
    Layer<TopKLayerParams>(LAYER(kTopK), 72, kTopK),
    Layer<CostVolumeLayerParams>(LAYER(kCostVolume), 92, kCostVolume),
    Layer<LayerNormLayerParams>(LAYER(kLayerNorm), 84, kCopy5),
};

#undef LAYER

static_assert(std::ranges::all_of(kLayers, [](const LayerRow& row) { return row.named_size <= row.size; }));

void InitNode(const LayerRow& row, Node node) {
  mf_Kivo_Layer_InitCommon(node.net(), node.record());
  std::fill_n(&node.params<std::byte>(), row.size - sizeof(NodeRecord), std::byte{0});
  row.set_defaults(node);
  node.record().code = ObjectCode::Stored(row.code);
}

KivoStatus InferShape(const ShapeRule& rule, Node node) {
  if (!node.ref()) return KivoStatus::kOk;
  if (!rule.inputs.Contains(node.input_count()) || !rule.outputs.Contains(node.output_count())) {
    return KivoStatus::kBadArgument;
  }
  return rule.apply(node);
}

bool InPlace(NetImage, const NodeRecord&) { return true; }

template <size_t kRow>
constexpr LayerTypeRecord RecordOfRow() {
  constexpr LayerRow row = kLayers[kRow];
  return {
      .code = row.code,
      .size = row.size,
      .init = [](NetImage net, NodeRecord& node) { InitNode(kLayers[kRow], Node(net, node)); },
      .release = mf_Kivo_Layer_ReleaseCommon,
      .op_type = row.type,
      .is_in_place = row.in_place ? InPlace : mf_Kivo_Layer_NotInPlace,
      .infer_shape = [](NetImage net,
                        Ref<NodeRecord> node) { return InferShape(*kLayers[kRow].rule, Node(net, node)); },
  };
}

template <size_t... kRows>
constexpr auto AllRecords(std::index_sequence<kRows...>) {
  return std::to_array<LayerTypeRecord>({
      {LayerCode::kBare, sizeof(NodeRecord), mf_Kivo_Layer_InitCommon, mf_Kivo_Layer_ReleaseCommon,
       LayerType::kOutput, nullptr, nullptr},
      {LayerCode::kOutput, sizeof(NodeRecord) + sizeof(IoNodeParams), mf_Kivo_OutputLayer_Init,
       mf_Kivo_OutputLayer_Release, LayerType::kOutput, mf_Kivo_Layer_NotInPlace,
       mf_Kivo_OutputLayer_InferShape},
      {LayerCode::kInput, sizeof(NodeRecord) + sizeof(InputNodeParams), mf_Kivo_InputLayer_Init,
       mf_Kivo_InputLayer_Release, LayerType::kInput, mf_Kivo_Layer_NotInPlace,
       mf_Kivo_InputLayer_InferShape},
      RecordOfRow<kRows>()...,
  });
}

constexpr auto kRecords = AllRecords(std::make_index_sequence<std::size(kLayers)>());
static_assert(kRecords.size() == 115);

}  // namespace

std::span<const LayerTypeRecord> LayerTypeRecords() { return kRecords; }

}  // namespace zeltora::nn
