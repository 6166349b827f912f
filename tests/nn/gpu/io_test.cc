/*
 * Tests how a GPU network takes in and gives out callers' buffers of various types, layouts and
 * alignments. Echo makes a network whose output is its input, so any difference between the two
 * buffers comes from the conversions at its ends. CallerBuffer computes element positions by
 * itself: Fill writes dense floats to them, Pass attaches an input and an output buffer and runs
 * the network, and Values reads the result back. Later tests cover rounding, two-plane frames,
 * refused buffers and the release of a conversion.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/float16.h"
#include "base/numeric.h"
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/io.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;
using enum DataTypeCode;

// A caller's buffer of exact size, and where its elements lie.
struct CallerBuffer {
  CallerBuffer(const Dims& shape, DataTypeCode element, LayoutCode order = LayoutCode::kNchw,
               std::array<int32_t, 4> alignments = {1, 1, 1, 1})
      : dims(shape), type(element), layout(order), align(alignments) {
    // The position of the first element after the last batch is the size, with all padding
    // counted. The 0xFF bytes read as NaN in either float type, so an element that the run leaves
    // out cannot match.
    bytes.assign(Index(dims.n, 0, 0, 0, 0) * ElementBytes(type), 0xFF);
  }

  size_t Index(int n, int c, int d, int y, int x) const {
    // Each alignment counts elements, not bytes, and applies to the already padded extent inside
    // it. For c = 3, w = 6, h = 5, d = 3 and {4, 16, 32, 256}, a pixel takes 4, a row 32, a slice
    // 160 and a batch 512.
    if (layout == LayoutCode::kNhwc || layout == LayoutCode::kNdhwc) {
      const int pixel = RoundUp(dims.c, align[0]);
      const int row = RoundUp(pixel * dims.w, align[1]);
      const int slice = RoundUp(row * dims.h, align[2]);
      return n * RoundUp(slice * dims.d, align[3]) + d * slice + y * row + x * pixel + c;
    }
    // Planar layouts pad rows, planes and whole channels, and leave align[3] unused. For w = 6, h
    // = 5, d = 3 and {8, 16, 128, 1}, a row takes 8, a plane 48 and a channel 256.
    const int row = RoundUp(dims.w, align[0]);
    const int plane = RoundUp(row * dims.h, align[1]);
    return (n * dims.c + c) * RoundUp(plane * dims.d, align[2]) + d * plane + y * row + x;
  }

  void Fill(const Floats& values) {
    ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
      const float value = values.at(n, c, d, y, x);
      const uint32_t bits = type == kFloat32   ? std::bit_cast<uint32_t>(value)
                            : type == kFloat16 ? FloatToHalf(value)
                                               : static_cast<uint8_t>(value);
      // Copies the first bytes of `bits`, which are its low ones on a little-endian host, so one
      // path serves all three element sizes.
      std::memcpy(&bytes[Index(n, c, d, y, x) * ElementBytes(type)], &bits, ElementBytes(type));
    });
  }

  Floats Values() const {
    return Generate(dims, [&](int n, int c, int d, int y, int x) {
      // Must start at zero, because a narrow type overwrites just part of it.
      uint32_t bits = 0;
      std::memcpy(&bits, &bytes[Index(n, c, d, y, x) * ElementBytes(type)], ElementBytes(type));
      return type == kFloat32 ? std::bit_cast<float>(bits) : type == kFloat16 ? HalfToFloat(bits) : bits;
    });
  }

  // The network gets a pointer into `bytes`, so the vector must be neither resized nor destroyed
  // before the run. The bit_cast compiles only while Dims has exactly the size of kRank int32_t
  // values, and passes them in member order.
  void UseAsInput(Kivo_Net net) {
    mf_Kivo_SetInputData(net, 0, bytes.data());
    mf_Kivo_SetInputDims(net, 0, std::bit_cast<std::array<int32_t, kRank>>(dims).data());
    mf_Kivo_SetInputDataType(net, 0, type);
    mf_Kivo_SetInputLayout(net, 0, layout);
    mf_Kivo_SetInputAlign(net, 0, align.data());
  }

  // No dims are passed for an output, so the buffer must be built with those that the run
  // produces.
  void UseAsOutput(Kivo_Net net) {
    mf_Kivo_SetOutputData(net, 0, bytes.data());
    mf_Kivo_SetOutputDataType(net, 0, type);
    mf_Kivo_SetOutputLayout(net, 0, layout);
    mf_Kivo_SetOutputAlign(net, 0, align.data());
  }

  Dims dims;
  DataTypeCode type;
  LayoutCode layout;
  std::array<int32_t, 4> align;
  std::vector<uint8_t> bytes;
};

// Its output is its input.
SavedNet Echo(const Dims& dims, DataTypeCode storage = kFloat32, LayoutCode layout = LayoutCode::kNchw) {
  // `layout` is what the network declares for its input; a CallerBuffer states its own at run
  // time, and the two may differ.
  NetWriter net;
  net.Output(net.Input(dims, {kFloat32, layout}));
  return net.Save(GpuTarget({storage}));
}

KivoStatus Pass(GpuNet& net, CallerBuffer& in, CallerBuffer& out) {
  in.UseAsInput(net.handle());
  out.UseAsOutput(net.handle());
  return mf_Kivo_Forward(net.handle());
}

// Takes copies, so const buffers and temporaries will do; what the run writes is lost, and the
// status alone remains.
KivoStatus StatusOf(GpuNet& net, CallerBuffer in, CallerBuffer out) { return Pass(net, in, out); }

// One network meets every form of buffer in turn, so each change of type must rebuild the conversion.
TEST(GpuIo, EveryFormOfBufferAgreesWithDenseFloats) {
  for (const Dims& dims : {kAwkwardVolume, Dims{1, 4, 4, 8}}) {
    for (const DataTypeCode storage : kGpuStorages) {
      GpuNet net(Echo(dims, storage));
      Random random;
      for (const auto& [layout, align] : {std::pair{LayoutCode::kNchw, std::array{1, 1, 1, 1}},
                                          {LayoutCode::kNchw, {8, 16, 128, 1}},
                                          {LayoutCode::kNhwc, {1, 1, 1, 1}},
                                          {LayoutCode::kNdhwc, {4, 16, 32, 256}}}) {
        for (const DataTypeCode type : {kUint8, kFloat32, kFloat16}) {
          SCOPED_TRACE(testing::PrintToString(std::tuple(dims, storage, layout, align, type)));
          CallerBuffer dense(dims, kFloat32);
          CallerBuffer other(dims, type, layout, align);
          // Each form serves once as input and once as output, with dense floats at the other end,
          // so a mistake in one direction cannot cancel its mirror image in the other.
          for (const auto& [in, out] : {std::pair{&other, &dense}, {&dense, &other}}) {
            // Whole numbers from 0 to 255 are exact in bytes, float16 and float32, so the
            // comparison needs no tolerance.
            const Floats values = SmallInts(random, dims, 0, 255);
            in->Fill(values);
            ASSERT_EQ(Pass(net, *in, *out), KivoStatus::kOk);
            ASSERT_EQ(Difference(out->Values(), values), "");
          }
        }
      }
    }
  }
}

TEST(GpuIo, BytesAreRoundedAndSaturated) {
  const Dims dims = {.w = 5};
  GpuNet net(Echo(dims));
  CallerBuffer in(dims, kFloat32);
  CallerBuffer out(dims, kUint8);
  in.Fill({dims, {-3, 0.4f, 17.6f, 254.7f, 1000}});
  ASSERT_EQ(Pass(net, in, out), KivoStatus::kOk);
  // Truncation would give 17 and 254 for the third and fourth values, and wrapping instead of
  // saturating would spoil the first and last.
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 18, 255, 255}));
}

// A frame is h rows of luma and then h / 2 rows of chroma pairs, however many channels its dims have.
TEST(GpuIo, TwoPlaneFramesKeepTheirChromaInTheSecondPlane) {
  for (const Dims& dims : {Dims{2, 2, 6, 10}, Dims{2, 2, 5, 7}, Dims{1, 1, 6, 10}, Dims{3, 1, 5, 7}}) {
    for (const DataTypeCode type : {kUint8, kFloat32}) {
      SCOPED_TRACE(testing::PrintToString(std::tuple(dims, type)));
      // Odd extents round up: a frame of 5 rows by 7 has 35 luma elements and 3 chroma rows of 8,
      // 59 in all.
      const int chroma_w = RoundUp(dims.w, 2);
      const int frame = dims.h * dims.w + DivCeil(dims.h, 2) * chroma_w;
      CallerBuffer in(dims, type, LayoutCode::kNv21);
      const std::vector<float> values = Random().Ints<float>(static_cast<size_t>(dims.n * frame), 0, 255);
      // The constructor sized the buffer by channels, which is wrong for frames: dims {2, 2, 5, 7}
      // gave 140 elements where two frames take 118.
      in.bytes.resize(values.size() * ElementBytes(type));
      for (size_t i = 0; i < values.size(); ++i) {
        type == kUint8 ? void(in.bytes[i] = static_cast<uint8_t>(values[i]))
                       : void(std::memcpy(&in.bytes[i * sizeof(float)], &values[i], sizeof(float)));
      }
      CallerBuffer out = in;
      // Cleared, so that equality below can only come from the run.
      std::ranges::fill(out.bytes, 0);
      GpuNet echo(Echo(dims, kFloat32, LayoutCode::kNv21));
      ASSERT_EQ(Pass(echo, in, out), KivoStatus::kOk);
      EXPECT_EQ(out.bytes, in.bytes);
      // Its rows must be packed.
      EXPECT_EQ(StatusOf(echo, {dims, type, LayoutCode::kNv21, {16, 1, 1, 1}}, out),
                KivoStatus::kBadArgument);
      // The checks below read single bytes and a second channel, so they need kUint8 and two
      // channels.
      if (dims.c != 2 || type != kUint8) continue;

      GpuNet planar(Echo(dims));
      CallerBuffer planes(dims, kFloat32);
      ASSERT_EQ(Pass(planar, in, planes), KivoStatus::kOk);
      // Both positions lie in the second frame, which shows that the step between batches is a
      // frame and not channels times plane. In the 5 by 7 case this is byte 59 + 28 + 3 = 90.
      EXPECT_EQ(planes.Values().at(1, 0, 4, 3), in.bytes[frame + 4 * dims.w + 3]);
      // Channel 1 takes the chroma plane's elements as they lie, here row 2, element 5, without
      // spreading them over the luma's extent.
      EXPECT_EQ(planes.Values().at(1, 1, 2, 5), in.bytes[frame + dims.h * dims.w + 2 * chroma_w + 5]);
    }
  }
}

TEST(GpuIo, RefusesBuffersThatItCannotServeAndRecovers) {
  const Dims dims = {1, 2, 6, 10};
  const CallerBuffer plain(dims, kFloat32);
  const CallerBuffer frame(dims, kUint8, LayoutCode::kNv21);
  GpuNet net(Echo(dims));
  // In order: too wide, too many batches, too few channels, an integer type at either end, a
  // two-plane output from a planar network, and a two-plane input with padded rows.
  const std::pair<CallerBuffer, CallerBuffer> kRefused[] = {
      {{{1, 2, 6, 400}, kFloat32}, plain},
      {{{2, 2, 6, 10}, kFloat32}, plain},
      {{{1, 1, 6, 10}, kFloat32}, plain},
      {{dims, kInt32}, plain},
      {plain, {dims, kInt32}},
      {plain, frame},
      {{dims, kUint8, LayoutCode::kNv21, {16, 1, 1, 1}}, plain},
  };
  for (const auto& [in, out] : kRefused) {
    CallerBuffer given = in;
    CallerBuffer wanted = out;
    EXPECT_EQ(Pass(net, given, wanted), KivoStatus::kBadArgument);
    // Running again with the same settings must be refused again, which fails if the first refusal
    // left them half accepted. Good buffers must then work on the same network.
    EXPECT_EQ(mf_Kivo_Forward(net.handle()), KivoStatus::kBadArgument);
    EXPECT_EQ(StatusOf(net, plain, plain), KivoStatus::kOk);
  }

  GpuNet frames(Echo(dims, kFloat32, LayoutCode::kNv21));
  // Type and dims agree here, so the order of the chroma pair alone causes the refusal.
  EXPECT_EQ(StatusOf(frames, {dims, kUint8, LayoutCode::kNv12}, frame), KivoStatus::kBadArgument);
  EXPECT_EQ(StatusOf(frames, frame, plain), KivoStatus::kBadArgument);
}

TEST(GpuIo, AnInputWithoutALimitStillCannotOverrunItsBlock) {
  SavedNet saved = Echo(kAwkward);
  const NetImage image(saved.image.data());
  // Has to happen before GpuNet takes its copy of `saved`. The buffers below have 70 rows where
  // the network was written for 7.
  Node(image, image.items(image.header().nodes.inputs).front()).env<gpu::IoEnv>().staging.dims.w = 0;
  GpuNet net(saved);
  const CallerBuffer large({2, 3, 70, 10}, kFloat32);
  EXPECT_EQ(StatusOf(net, large, large), KivoStatus::kBadArgument);
}

// The network's release reaches the same slot, after which the records would claim a conversion.
TEST(GpuIo, DestroyForgetsTheConversion) {
  const Dims dims = {.w = 5};
  GpuNet net(Echo(dims));
  CallerBuffer in(dims, kFloat16);
  CallerBuffer out(dims, kFloat32);
  ASSERT_EQ(Pass(net, in, out), KivoStatus::kOk);
  const NetImage image = net.image();
  const Node input(image, image.items(image.header().nodes.inputs).front());
  gpu::IoEnv& env = input.env<gpu::IoEnv>();
  // Without a conversion in place the null checks at the end would prove nothing; the float16
  // input to float32 storage brings one about.
  ASSERT_TRUE(env.converts && env.conversion.kernel.get() && env.staging.data.get());

  const OpDescriptor& descriptor = gpu::kIoFamily.operators.front();
  // Called by hand while `net` is alive, since `env` lies in its image and could not be read after
  // the network is gone.
  EXPECT_EQ(descriptor.release_scratch(image, input.record().op_env, input.ref(), {}), KivoStatus::kOk);
  EXPECT_EQ(env.converts, 0u);
  EXPECT_EQ(env.conversion.kernel.get(), nullptr);
  EXPECT_EQ(env.staging.data.get(), nullptr);
}

TEST(GpuIo, WithoutBuffersARunMovesNothing) {
  GpuNet net(Echo(kAwkward));
  EXPECT_EQ(mf_Kivo_Forward(net.handle()), KivoStatus::kOk);
}

}  // namespace
}  // namespace zeltora::nn::writer
