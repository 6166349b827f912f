// What the operator refuses, before it writes anything.
#include <cstdint>
#include <string>
#include <vector>

#include "conv3d_case.h"
#include "nn/core/registry.h"
#include "nn/core/tensor_size.h"
#include "nn/cpu/conv3d/conv3d.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using writer::Pads;

// Checks that a node is refused with the right status and an untouched output, and that nearby
// valid nodes still run. The damage tests load a sound network, spoil one property of it and run
// it forward. The prepare tests shorten the constants or the ParamBlob and call the operator's
// prepare step before any forward. The last tests pin down the scratch size to the byte and the
// text that a failure prints.
template <class T>
struct Damage {
  const char* name;
  KivoStatus status;
  // A plain function pointer, so the lambdas in the tables cannot capture anything and reach the
  // network through the case they are given.
  void (*apply)(Conv3dCase<T>&);
  LayoutCode layout = kBlocks;
};

// Pads of 1 around 2 channels of 4 x 5 x 3.
template <class T>
void ExpectRefused(const std::vector<Damage<T>>& damages) {
  for (const Damage<T>& damage : damages) {
    // A new case for each damage keeps one change from hiding another.
    Conv3dCase<T> conv({1, 2, 4, 5, 3}, 4, {}, Pads::Around(1));
    test::LoadedNet& run = conv.Load(damage.layout);
    run.Write(conv.in, conv.x);
    // Comes after Load and Write, so the network is built and its input filled while the node is
    // still sound, and the forward itself must notice the damage.
    damage.apply(conv);
    EXPECT_EQ(run.Forward(conv.out), damage.status) << damage.name;
    EXPECT_TRUE(run.Untouched(conv.out)) << damage.name;
  }
}

template <class T>
std::vector<Damage<T>> CommonDamages() {
  using C = Conv3dCase<T>;
  // Several entries keep other properties valid so that one check is isolated. Group -2 divides
  // both 2 and 4, and pads of -1 and 3 still add up to 2, so only their sign is wrong. Without its
  // top pad the input yields 4 + 1 - 3 + 1 = 3 rows for an output of 4. An unknown layout alone
  // gives kCannotRun, but with too little scratch as well the result is kBadArgument, so the
  // scratch status wins.
  return {
      {"data type", kUnsupported, [](C& c) { c.run->tensor(c.in).type = DataTypeCode::kInt32; }},
      {"batch", kBadArgument, [](C& c) { c.run->tensor(c.in).dims.n = 2; }},
      {"no input data", kBadArgument, [](C& c) { c.run->tensor(c.in).data = nullptr; }},
      {"output of another type", kBadArgument,
       [](C& c) {
         c.run->tensor(c.out).type = sizeof(T) == 1 ? DataTypeCode::kFloat32 : DataTypeCode::kUint8;
       }},
      {"four dimensions", kBadArgument, [](C& c) { c.run->tensor(c.in).layout = LayoutCode::kNchw; }},
      {"group does not divide", kBadArgument, [](C& c) { c.params().group = 3; }},
      {"negative group", kBadArgument, [](C& c) { c.params().group = -2; }},
      {"group 0", kBadArgument, [](C& c) { c.params().group = 0; }},
      {"stride 0", kBadArgument, [](C& c) { c.params().stride_h = 0; }},
      {"dilation 0", kBadArgument, [](C& c) { c.params().dilation_d = 0; }},
      {"kernel 0", kBadArgument, [](C& c) { c.params().kernel_w = 0; }},
      {"more outputs than the input has", kBadArgument, [](C& c) { c.params().pad_top = 0; }},
      {"negative pad", kBadArgument, [](C& c) { c.params().pad_left = -1, c.params().pad_right = 3; }},
      {"unknown border", kBadArgument, [](C& c) { c.params().border = 4; }},
      {"reflection as wide as the input", kBadArgument,
       [](C& c) {
         // Reflection needs pads below the depth of 3, so 3 is the first refused. The kernel grows
         // to 7 to keep the output depth at 3 + 6 - 7 + 1 = 3, which leaves the border as the only
         // fault.
         c.params().border = static_cast<uint32_t>(Conv3dBorderMode::kReflect);
         c.params().pad_front = c.params().pad_back = 3, c.params().kernel_d = 3 + 6 - 2;
       }},
      {"symmetry wider than the input", kBadArgument,
       [](C& c) {
         // Symmetry repeats the edge, so pads up to the depth of 3 are allowed and 4 is the first
         // refused. A kernel of 9 keeps the output depth at 3 + 8 - 9 + 1 = 3.
         c.params().border = static_cast<uint32_t>(Conv3dBorderMode::kSymmetric);
         c.params().pad_front = c.params().pad_back = 4, c.params().kernel_d = 3 + 8 - 2;
       }},
      {"scratch", kBadArgument, [](C& c) { c.env().scratch_size = c.env().scratch_size - 1; }},
      {"unknown layout", kCannotRun, [](C& c) { c.run->node(c.out).constant().layout = LayoutCode{21}; }},
      {"unknown layout, too little scratch", kBadArgument,
       [](C& c) { c.run->node(c.out).constant().layout = LayoutCode{21}, c.env().scratch_size = 0; }},
      {"output pitch", kBadArgument, [](C& c) { c.run->tensor(c.out).align.d = 2; }},
      {"Winograd of another window", kBadArgument, [](C& c) { c.params().kernel_w = 1; }, kWinograd},
      {"Winograd of another stride", kBadArgument,
       [](C& c) { c.params().stride_w = 2, c.params().pad_right = 4; }, kWinograd},
      {"sliding window of another window", kBadArgument, [](C& c) { c.params().kernel_w = 1; }, kPlain},
  };
}

TEST(Conv3dOperator, RefusesBadFloatNodesBeforeItWrites) { ExpectRefused(CommonDamages<float>()); }

TEST(Conv3dOperator, RefusesBadByteNodesBeforeItWrites) {
  using C = Conv3dCase<uint8_t>;
  ExpectRefused(CommonDamages<uint8_t>());
  // These two apply to uint8 alone: output rows of 5 bytes without padding, and a shift one above
  // the largest allowed, 63.
  ExpectRefused<uint8_t>({
      {"output rows of 5", kBadArgument, [](C& c) { c.run->tensor(c.out).align.d = 1; }},
      {"shift", kBadArgument, [](C& c) { c.params().shift = 64; }},
  });
}

TEST(Conv3dOperator, ZeroChannelsPassWithGroupZero) {
  Conv3dCase<float> conv({1, 2, 4, 5, 3}, 4);
  test::LoadedNet& run = conv.Load(kBlocks);
  // Group 0 is refused while there are channels to divide, but with no channels on either side the
  // node has nothing to compute and passes.
  conv.params().group = 0;
  run.tensor(conv.in).dims.c = run.tensor(conv.out).dims.c = 0;
  EXPECT_EQ(run.Forward(conv.out), kOk);
}

// For each weights layout, a node whose outputs are not a multiple of 4 and the values of the node's type
// that its path reads, worked out by hand: the sliding window and the matrix read every input channel of a
// grouped node, the blocks fill each group's outputs up to 4, the transform takes 64 positions of the outputs
// filled up to 8, in int16 for uint8.
struct WeightsRead {
  const char* name;
  LayoutCode layout;
  int inputs, outputs, groups;
  // floats counts values and bytes counts bytes, which is why only the former is multiplied by 4
  // later, and why the uint8 Winograd entry carries a factor of 2.
  int floats, bytes;
};
// With 2 groups of 3 inputs and 3 outputs, the blocks fill 3 outputs up to 4 and read 2 * 4 * 3 *
// 27 = 648 values, while the sliding window reads 6 * 6 * 27 = 972. The matrix fills 7 outputs up
// to 8.
constexpr WeightsRead kWeightsRead[] = {
    {"sliding window, 2 groups", kPlain, 6, 6, 2, 6 * 6 * 27, 6 * 6 * 27},
    {"blocks, 2 groups", kBlocks, 6, 6, 2, 2 * 4 * 3 * 27, 2 * 4 * 3 * 27},
    {"depthwise blocks", kBlocks, 6, 6, 6, 8 * 27, 8 * 27},
    {"Winograd", kWinograd, 5, 7, 1, 64 * 8 * 5, 2 * 64 * 8 * 5},
    {"matrix", kMatrix, 5, 7, 1, 8 * 5 * 27, 8 * 5 * 27},
};

enum class Shortage { kNone, kWeightDims, kPackedTail, kBias };

// Makes the constant one value shorter than the node's channel counts ask, or ends the ParamBlob one value
// before the end of the weights that the path reads, or, for kNone, right at it (what follows is not read).
// The prepare step refuses, or the forward runs.
template <class T>
KivoStatus PrepareAndForward(const WeightsRead& weights, Shortage shortage) {
  Conv3dCase<T> conv({1, weights.inputs, 4, 5, 3}, weights.outputs, {}, Pads::Around(1), weights.groups);
  test::LoadedNet& run = conv.Load(weights.layout);
  run.Write(conv.in, conv.x);
  const Node node = run.node(conv.out);
  // Puts the whole element count, less one, into c, so a bias of 7 values becomes 6. Only the
  // record changes; the stored data stays as it is.
  const auto one_short = [](TensorRecord& constant) {
    const Dims dims = constant.dims;
    constant.dims = Dims{.c = static_cast<int32_t>(ElementCount(dims)) - 1};
  };
  const uint32_t read = (sizeof(T) == 1 ? weights.bytes : weights.floats * 4);
  // data_slot includes kRegionBias, so taking that off gives the offset inside the ParamBlob, in
  // the same terms as param_size.
  const uint32_t end_of_weights = node.constant().data_slot - kRegionBias + read;
  switch (shortage) {
    case Shortage::kNone:
      run.image().header().param_size = end_of_weights;
      break;
    case Shortage::kWeightDims:
      one_short(node.constant(0));
      break;
    case Shortage::kPackedTail:
      // Cuts 4 bytes for float and 1 for uint8, just enough to put the end of the weights outside
      // the blob.
      run.image().header().param_size = end_of_weights - sizeof(T);
      break;
    case Shortage::kBias:
      one_short(node.constant(1));
      break;
  }
  // The constants were shortened after Load, so prepare is called here directly on the changed
  // node. Forward follows only when prepare accepts it, and its status then becomes the result.
  KivoStatus status = OperatorOf(node)->prepare(run.image(), node.record().op_env, node.ref());
  if (status == kOk) status = run.Forward(conv.out);
  if (status == kOk) {
    // For kNone this shows that the values up to the shortened end are enough for a correct
    // result.
    EXPECT_EQ(Difference(run.Read<T>(conv.out), conv.Reference()), "") << weights.name;
  } else {
    EXPECT_TRUE(run.Untouched(conv.out)) << weights.name;
  }
  return status;
}

TEST(Conv3dOperator, PrepareRefusesConstantsShorterThanItsPathReads) {
  for (const WeightsRead& weights : kWeightsRead) {
    for (const Shortage shortage : {Shortage::kWeightDims, Shortage::kPackedTail, Shortage::kBias}) {
      EXPECT_EQ(PrepareAndForward<float>(weights, shortage), kBadArgument)
          << weights.name << " float " << static_cast<int>(shortage);
      EXPECT_EQ(PrepareAndForward<uint8_t>(weights, shortage), kBadArgument)
          << weights.name << " uint8 " << static_cast<int>(shortage);
    }
    // Accepting a blob that ends right at the weights, next to refusing one that ends just before,
    // fixes the limit from both sides.
    EXPECT_EQ(PrepareAndForward<float>(weights, Shortage::kNone), kOk) << weights.name;
    EXPECT_EQ(PrepareAndForward<uint8_t>(weights, Shortage::kNone), kOk) << weights.name;
  }
}

// The scratch that each layout needs, worked out by hand for 3 channels of 5 x 6 x 4 with pads of 1 and 5
// outputs: a bordered input of 6 x 7 x 8, strips of one chunk with rows of 8 (uint8: 16) columns, 81 taps.
TEST(Conv3dOperator, TakesExactlyTheScratchThatItNeeds) {
  struct Need {
    LayoutCode layout;
    uint32_t floats, bytes;
  };
  // The matrix borders no input and needs only its strip: 5 outputs do not enter, and 8 columns of
  // 81 taps take 2592 bytes in float. The sliding window adds a work area for uint8 alone, 4
  // slices of 5 rows of 8 columns in 4 bytes, 640. The Winograd tiles have 256 values, 1024 bytes
  // at 4 bytes each and 512 in int16.
  const Need needs[] = {
      {kPlain, 3 * 6 * 7 * 8 * 4, 3 * 6 * 7 * 8 + 4 * 5 * 8 * 4},
      {kBlocks, 3 * 6 * 7 * 8 * 4 + 6 * 3 * 8 * 4 * 4, 3 * 6 * 7 * 8 + 6 * 3 * 16 * 4},
      {kWinograd, 3 * 6 * 7 * 8 * 4 + 1024 * (8 + 3), 3 * 6 * 7 * 8 + 1024 * 8 + 512 * 3},
      {kMatrix, 8 * 81 * 4, 8 * 81},
  };
  const auto expect = [&]<class T>(const Need& need, uint32_t bytes) {
    Conv3dCase<T> conv({1, 3, 5, 6, 4}, 5, {}, Pads::Around(1));
    test::LoadedNet& run = conv.Load(need.layout);
    // The size stored by the writer and the size computed by the operator must both equal the
    // count made by hand.
    EXPECT_EQ(conv.env().scratch_size, bytes) << static_cast<int>(need.layout);
    EXPECT_EQ(Conv3dScratchBytes(run.node(conv.out)), bytes);
    run.Write(conv.in, conv.x);
    conv.env().scratch_size = bytes - 1;
    // GoogleTest allows one stdout capture at a time, so each must be collected before the next
    // begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(conv.out), kBadArgument);
    const std::string log = testing::internal::GetCapturedStdout();
    // The message gives the needed size first and the given one second, such as 2592 2591 for the
    // float matrix.
    EXPECT_NE(
        log.find("Prepare Memory is not match " + std::to_string(bytes) + " " + std::to_string(bytes - 1)),
        log.npos)
        << log;
    EXPECT_TRUE(run.Untouched(conv.out));
    // Restoring the last byte lets the same node run, so the refusal left it usable.
    conv.env().scratch_size = bytes;
    EXPECT_EQ(run.Forward(conv.out), kOk);
  };
  for (const Need& need : needs) {
    // T appears in no parameter of the lambda and cannot be deduced, so its call operator is named
    // with the type.
    expect.template operator()<float>(need, need.floats);
    expect.template operator()<uint8_t>(need, need.bytes);
  }
}

TEST(Conv3dOperator, ReportsAFailureAtEachLevel) {
  Conv3dCase<float> conv({1, 2, 4, 5, 3}, 4);
  conv.Load(kBlocks);
  // 3 divides neither the 2 inputs nor the 4 outputs, and the message repeats all three numbers.
  conv.params().group = 3;
  testing::internal::CaptureStdout();
  conv.run->Forward(conv.out);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log.starts_with("mf_Kivo_Conv3D_FL_forward@")) << log;
  EXPECT_NE(log.find(": [GRP ERROR]: In:2 Out:4 Grp:3 \n"), log.npos) << log;
  EXPECT_TRUE(log.ends_with(": [ERROR] mf_Kivo_Conv3D_FL_forwardn")) << log;

  Conv3dCase<uint8_t> bytes({1, 2, 4, 5, 3}, 4);
  bytes.Load(kPlain);
  // A kernel of 1 row leaves more rows than the output needs, so the sizes still fit and the
  // failure comes from the kernel lookup. The inner routine prints first and the outer forward
  // adds the last line.
  bytes.params().kernel_h = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bytes.run->Forward(bytes.out), kBadArgument);
  const std::string byte_log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(byte_log.starts_with("mf_Kivo_Conv3D_SLIDEW_Forward_U8_Inner@")) << byte_log;
  EXPECT_NE(byte_log.find(": Don't have match implement in SLIDEW\n"), byte_log.npos) << byte_log;
  EXPECT_TRUE(byte_log.ends_with(": [ERROR] mf_Kivo_Conv3D_U8_forward\n")) << byte_log;
}

}  // namespace
}  // namespace zeltora::nn
