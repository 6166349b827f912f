/*
 * Checks the cached convolution operator around its kernels: which nodes it takes, which status it
 * gives for the others, and what it hands to a kernel. Most tests load a sound layer, change one
 * thing in the loaded image and call Forward, or prepare first where constants are concerned.
 * Where a node is refused, the output is mostly checked as well and must still hold its untouched
 * filling. The last test passes a recording function as the kernel to see the arguments of each
 * call.
 */
#include <algorithm>

#include "conv_case.h"
#include "nn/core/registry.h"
#include "nn/cpu/conv3d/cached/cached_conv.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using writer::Pads;

template <class T>
void ExpectCacheNeed(const Kind& kind, int bytes) {
  ConvCase<T> conv(kind, {1, 5, 6, 9}, 10, Pads::Around(1));
  test::LoadedNet& run = conv.Load();
  run.Write(conv.in, conv.x);
  EXPECT_EQ(conv.cache().dims.w, bytes) << kind.name;
  // Ends one byte short, so the exact need is tested from both sides.
  conv.cache().dims.w = bytes - 1;
  EXPECT_EQ(run.Forward(conv.out), kUnsupported) << kind.name;
  EXPECT_TRUE(run.Untouched(conv.out));
  // The needs in the table are even, so aligning to 2 brings the odd size back up to the full
  // need, for example 2463 to 2464. The alignment has to count as part of the cache.
  conv.cache().align.w = 2;
  EXPECT_EQ(run.Forward(conv.out), kOk) << kind.name;
}

TEST(CachedConvOperator, TakesExactlyTheCacheThatItsKernelNeeds) {
  // Bytes of cache for floats, then for bytes, with 5 input channels. Nine columns and two pads
  // make 11, which the depthwise rows round up to 12 floats or 16 bytes: seven rows take 28 * 12
  // or 7 * 16 bytes, plus 1024. The pointwise need is the same for both types.
  const std::tuple<Kind, int, int> needs[] = {
      {kPointwise, 525312, 525312},
      {kDirect, 288 * 5 + 1024, 54 * 5 + 1024},
      {kStrided, 672 * 5 + 1024, 156 * 5 + 1024},
      {kWinograd, 1536 * (12 + 8) + 1024, 1536 * 12 + 768 * 8 + 1280},
      {kDepthwise, 28 * 12 + 1024, 7 * 16 + 1024},
      {kStridedDepthwise, 28 * 12 + 1024, 7 * 16 + 1024},
  };
  for (const auto& [kind, for_floats, for_bytes] : needs) {
    ExpectCacheNeed<float>(kind, for_floats);
    ExpectCacheNeed<uint8_t>(kind, for_bytes);
  }
}

template <class T>
struct Damage {
  const char* name;
  KivoStatus status;
  // Runs on the loaded image, so it can make nodes that the writer might never produce.
  void (*apply)(ConvCase<T>&);
  Kind kind = kDirect;
};

template <class T>
void ExpectRefused(const std::vector<Damage<T>>& damages) {
  for (const Damage<T>& damage : damages) {
    ConvCase<T> conv(damage.kind, {1, 4, 6, 9}, 4, Pads::Around(1));
    test::LoadedNet& run = conv.Load();
    // Taken before the damage, which may change the output's own record. Each damage gets a
    // freshly loaded case and cannot affect the next one.
    const std::span<std::byte> output = run.Storage(conv.out);
    damage.apply(conv);
    EXPECT_EQ(run.Forward(conv.out), damage.status) << damage.name;
    EXPECT_EQ(std::ranges::count(output, test::kPoisonByte), std::ssize(output)) << damage.name;
  }
}

template <class T>
std::vector<Damage<T>> CommonDamages() {
  using C = ConvCase<T>;
  // Several entries make up for their side effects, so that only the named damage can be the
  // cause. Dilation 2 widens the kernel to 5, and a left pad of 3 keeps the output at 9 + 3 + 1 -
  // 5 + 1 = 9 columns. Pads of -1 and 3 add up to the former 1 and 1. The oversized panel has one
  // channel more than fits: 21888 bytes a pixel times 24 pixels is exactly the cache of 525312.
  return {
      {"no cache", kUnsupported, [](C& c) { c.run->image().ext().cache_tensor_or_arena_size = 0; }},
      {"no extensions", kUnsupported, [](C& c) { c.run->image().flags().Clear(NetFlags::kExtensions); }},
      {"cache not planned", kUnsupported, [](C& c) { c.cache().memory_class = 0; }},
      {"cache not bound", kUnsupported, [](C& c) { c.cache().data = nullptr; }},
      {"another layout", kUnsupported, [](C& c) { c.run->node(c.out).constant().layout = kStrided.layout; }},
      {"two groups", kUnsupported, [](C& c) { c.params().group = 2; }},
      {"block split", kUnsupported, [](C& c) { c.params().block_split = 2; }},
      {"reflected border", kUnsupported, [](C& c) { c.params().pad_type = ConvPadType::kReflect; }},
      {"dilation", kUnsupported, [](C& c) { c.params().dilation_w = 2, c.params().pad_left = 3; }},
      {"no input channels", kUnsupported, [](C& c) { c.run->tensor(c.in).dims.c = 0; }, kPointwise},
      {"panel beyond the cache", kUnsupported,
       [](C& c) { c.run->tensor(c.in).dims.c = 21888 / sizeof(T) + 1; }, kPointwise},
      {"depthwise 1 x 1", kUnsupported, [](C& c) { c.params().group = 4; }, kPointwise},
      {"data type", kUnsupported, [](C& c) { c.run->tensor(c.in).type = DataTypeCode::kInt32; }},
      {"negative pad", kBadArgument, [](C& c) { c.params().pad_left = -1, c.params().pad_right = 3; }},
      {"huge pads", kBadArgument, [](C& c) { c.params().pad_left = c.params().pad_top = 1 << 30; }},
      {"stride 0", kBadArgument, [](C& c) { c.params().stride_h = 0; }},
      {"output too high", kBadArgument, [](C& c) { c.params().pad_top = 0; }},
      {"batch", kBadArgument, [](C& c) { c.run->tensor(c.in).dims.n = 2; }},
      {"no input data", kBadArgument, [](C& c) { c.run->tensor(c.in).data = nullptr; }},
      {"border past the workspace", kBadArgument, [](C& c) { c.params().pad_bottom = 1000; }},
  };
}

TEST(CachedConvOperator, RefusesBadFloatNodesBeforeItWrites) {
  using C = ConvCase<float>;
  ExpectRefused(CommonDamages<float>());
  ExpectRefused<float>({
      {"pad value", kUnsupported, [](C& c) { c.params().pad_value.set_float(1); }},
      {"activation", kUnsupported, [](C& c) { c.params().activation = FusedActivation{4}; }},
      {"byte output", kBadArgument, [](C& c) { c.run->tensor(c.out).type = DataTypeCode::kUint8; }},
  });
}

TEST(CachedConvOperator, RefusesBadByteNodesBeforeItWrites) {
  using C = ConvCase<uint8_t>;
  ExpectRefused(CommonDamages<uint8_t>());
  ExpectRefused<uint8_t>({
      {"output pitch", kUnsupported, [](C& c) { c.run->tensor(c.out).align.w = 4; }},
      {"pitches differ", kUnsupported, [](C& c) { c.run->tensor(c.out).align.w = 32; }, kPointwise},
      {"shift", kBadArgument, [](C& c) { c.params().shift = 64; }},
  });
}

// Five input channels and seven outputs: the pointwise blocks carry a filler row, the direct and strided
// ones a fourth lane for the last three channels, the transformed ones fill up to eight by eight.
struct WeightsOfFiveToSeven {
  Kind kind;
  int floats, bytes;  // that the packed weights take in the ParamBlob
};
// `floats` counts values and `bytes` counts bytes. Pointwise: four outputs over 5 inputs filled up
// to 6, then three single outputs over 5, together 39. Direct and strided: 7 outputs filled up to
// 8. Transformed weights of the byte kernels take two bytes each. Depthwise kinds have 5 outputs,
// not 7.
constexpr WeightsOfFiveToSeven kPackedWeights[] = {
    {kPointwise, 4 * 6 + 3 * 5, 4 * 6 + 3 * 5},
    {kDirect, 9 * 5 * 8, 9 * 5 * 8},
    {kStrided, 9 * 5 * 8, 9 * 5 * 8},
    {kWinograd, 16 * 8 * 8, 2 * 16 * 8 * 8},
    {kDepthwise, 9 * 5, 9 * 5},
    {kStridedDepthwise, 9 * 5, 9 * 5},
};

// kWeightDims shortens what the record declares; kPackedTail leaves the record whole and ends the
// ParamBlob too early.
enum class Shortage { kNone, kWeightDims, kPackedTail, kBias, kSlopes };

// Makes the constant one value shorter than the node's channel counts ask, or, for kNone, ends the
// ParamBlob right after the packed weights.
template <class T>
KivoStatus ForwardShort(const WeightsOfFiveToSeven& weights, Shortage shortage) {
  ConvCase<T> conv(weights.kind, {1, 5, 6, 9}, 7, Pads::Around(1));
  const bool last_is_weights = shortage == Shortage::kNone || shortage == Shortage::kPackedTail;
  // Without a bias the packed weights end the ParamBlob, so moving its end cuts into them and
  // nothing else.
  if (last_is_weights) conv.options.bias = {};
  if (shortage == Shortage::kSlopes) conv.Activate(FusedActivation::kPrelu);
  test::LoadedNet& run = conv.Load();
  run.Write(conv.in, conv.x);
  const Node node = run.node(conv.out);
  const auto one_short = [](TensorRecord& constant) {
    const Dims dims = constant.dims;
    // Puts all values but one into a single dim: a bias of 7 becomes 6.
    constant.dims = Dims{.c = static_cast<int32_t>(ElementCount(dims)) - 1};
  };
  // One value less than the packed size: 39 * 4 - 4 = 152 bytes for pointwise floats. kNone adds
  // that value back and ends the blob at 156, the smallest size that must pass.
  const uint32_t packed = (sizeof(T) == 1 ? weights.bytes : weights.floats * 4) - sizeof(T);
  switch (shortage) {
    case Shortage::kNone:
      run.image().header().param_size = node.constant().data_slot - kRegionBias + packed + sizeof(T);
      break;
    case Shortage::kWeightDims:
      one_short(node.constant(0));
      break;
    case Shortage::kPackedTail:
      run.image().header().param_size = node.constant().data_slot - kRegionBias + packed;
      break;
    case Shortage::kBias:
      one_short(node.constant(1));
      break;
    case Shortage::kSlopes:
      // The slopes are the node's last constant.
      one_short(node.constant(node.constant_count() - 1));
      break;
  }
  // Prepare has to run on the changed image, as it is the step that measures the constants.
  // Forward follows only if prepare accepts them.
  KivoStatus status = OperatorOf(node)->prepare(run.image(), node.record().op_env, node.ref());
  if (status == KivoStatus::kOk) status = run.Forward(conv.out);
  if (status == KivoStatus::kOk) {
    EXPECT_EQ(Difference(run.Read<T>(conv.out), conv.Reference()), "") << weights.kind.name;
  } else {
    EXPECT_TRUE(run.Untouched(conv.out)) << weights.kind.name;
  }
  return status;
}

TEST(CachedConvOperator, PrepareRefusesConstantsShorterThanTheChannelsAsk) {
  for (const WeightsOfFiveToSeven& weights : kPackedWeights) {
    for (const Shortage shortage : {Shortage::kWeightDims, Shortage::kPackedTail, Shortage::kBias}) {
      EXPECT_EQ(ForwardShort<float>(weights, shortage), kBadArgument)
          << weights.kind.name << " float " << static_cast<int>(shortage);
      EXPECT_EQ(ForwardShort<uint8_t>(weights, shortage), kBadArgument)
          << weights.kind.name << " uint8 " << static_cast<int>(shortage);
    }
    // Slopes are shortened for floats only. The kNone runs show that the limits are exact and not
    // merely strict.
    EXPECT_EQ(ForwardShort<float>(weights, Shortage::kSlopes), kBadArgument) << weights.kind.name;
    EXPECT_EQ(ForwardShort<float>(weights, Shortage::kNone), kOk) << weights.kind.name;
    EXPECT_EQ(ForwardShort<uint8_t>(weights, Shortage::kNone), kOk) << weights.kind.name;
  }
}

TEST(CachedConvOperator, RefusesAnInputLowerThanItsKernel) {
  ConvCase<float> conv(kStrided, {1, 2, 3, 3}, 2);
  // A check of the output height alone would miss this: (2 - 3) / 2 + 1 is 1 in integer division,
  // the very height the output has.
  conv.Load().tensor(conv.in).dims.h = 2;
  EXPECT_EQ(conv.run->Forward(conv.out), kBadArgument);
}

TEST(CachedConvOperator, ReportsAnUnsupportedNodeAtBothLevels) {
  ConvCase<float> conv(kDirect, {1, 2, 3, 3}, 2);
  conv.Load();
  // Two channels do not divide into three groups. The reason is logged first, then the name of the
  // failing operator function on a line of its own.
  conv.params().group = 3;
  testing::internal::CaptureStdout();
  conv.run->Forward(conv.out);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log.starts_with("mf_Kivo_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide@")) << log;
  EXPECT_NE(log.find(": [ERROR] Unsupported Cached-optimizing Convolution.\n"), log.npos) << log;
  EXPECT_TRUE(log.ends_with(": [ERROR] mf_Kivo_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide\n")) << log;
}

TEST(CachedConvOperator, ABiasFlagOfTwoCountsOnlyForSomeDepthwiseKernels) {
  for (const Kind& kind : kKinds) {
    ConvCase<float> conv(kind, {1, 4, 5, 5}, 4);
    test::LoadedNet& run = conv.Load();
    conv.params().has_bias = 2;
    // An activation of -1 is accepted and acts as none, unlike the value 4, which is refused.
    conv.params().activation = static_cast<FusedActivation>(-1);
    run.Write(conv.in, conv.x);
    ASSERT_EQ(run.Forward(conv.out), kOk);
    // The bias is still in the image. Only the depthwise kernel at stride 1 is expected to add it
    // when the flag is 2, so the reference drops it for the other kinds.
    if (!kind.depthwise() || kind.stride == 2) conv.options.bias = {};
    EXPECT_EQ(Difference(run.Read<float>(conv.out), conv.Reference()), "") << kind.name;
  }
}

TEST(CachedConvOperator, CallsAKernelForEachItemAndGroup) {
  ConvCase<float> conv(kDirect, {2, 4, 4, 4}, 6);
  conv.Activate(FusedActivation::kPrelu);
  const Node node = conv.Load().node(conv.out);
  // Static because the recorder captures nothing and so can be passed as a plain function pointer.
  // The clear() keeps repeated runs of the test apart.
  static std::vector<CachedConvArgs> calls;
  calls.clear();
  const auto record = [](CachedConvArgs* args) { calls.push_back(*args); };

  // Four groups divide the 4 input channels but not the 6 outputs.
  conv.params().group = 4;
  EXPECT_EQ(mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide_Cache(node, record), kBadArgument);
  conv.params().group = 2;
  ASSERT_EQ(mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide_Cache(node, record), kOk);
  ASSERT_EQ(calls.size(), 4u);
  const CachedConvArgs &first = calls[0], &last = calls[3];
  EXPECT_EQ(std::pair(last.in_channels, last.out_channels), std::pair(2, 3));
  // The last call is item 1, group 1. Its input lies 4 + 2 = 6 planes of 16 floats further on, its
  // output 6 + 3 = 9 planes of 4. Weights, bias and slopes move by one group only, since the items
  // share them.
  EXPECT_EQ((std::array{last.input - first.input, last.output - first.output, last.weights - first.weights,
                        last.bias - first.bias, last.slopes - first.slopes}),
            (std::array<ptrdiff_t, 5>{6 * 16, 9 * 4, 3 * 2 * 9, 3, 3}));
  EXPECT_EQ(last.border, nullptr);
}

}  // namespace
}  // namespace zeltora::nn
