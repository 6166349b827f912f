#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "nn/core/registry.h"
#include "nn/core/run.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/image/io_operators.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using enum DataTypeCode;
using enum KivoStatus;
using enum LayoutCode;
using test::LoadedNet;
using writer::NetWriter;
using writer::TensorFormat;
using writer::Value;
using Align = std::array<int32_t, kIoAlignCount>;
using Bytes = std::vector<uint8_t>;

constexpr Align kDense = {1, 1, 1, 1};
constexpr uint8_t kUnwritten = 0xFF;

struct Buffer {
  DataTypeCode type;
  LayoutCode layout;
  Align align = kDense;
};

// A network of nothing but an Input and an Output, on buffers that the test describes.
class Loopback {
 public:
  Loopback(const Dims& dims, const TensorFormat& format, const std::optional<Dims>& align = {})
      : value_(net_.Input(dims, format)) {
    if (align) value_.AlignTo(*align);
    net_.Output(value_);
    run_ = std::make_unique<LoadedNet>(net_);
  }

  KivoStatus Run(const Buffer& in, void* source, const Buffer& out, void* destination) {
    const Kivo_Net net = run_->handle();
    mf_Kivo_SetInputData(net, 0, source);
    mf_Kivo_SetInputDataType(net, 0, in.type);
    mf_Kivo_SetInputLayout(net, 0, in.layout);
    mf_Kivo_SetInputAlign(net, 0, in.align.data());
    mf_Kivo_SetOutputData(net, 0, destination);
    mf_Kivo_SetOutputDataType(net, 0, out.type);
    mf_Kivo_SetOutputLayout(net, 0, out.layout);
    mf_Kivo_SetOutputAlign(net, 0, out.align.data());
    return mf_Kivo_Forward(net);
  }

  void* data() { return run_->tensor(value_).data; }
  bool untouched() { return run_->Untouched(value_); }
  Bytes storage() {
    Bytes copy;
    for (const std::byte byte : run_->Storage(value_)) copy.push_back(std::to_integer<uint8_t>(byte));
    return copy;
  }

 private:
  NetWriter net_;
  Value value_;
  std::unique_ptr<LoadedNet> run_;
};

// Where a caller keeps each element, in the order N, C, D, H, W.
std::vector<size_t> ArrayOffsets(const Dims& dims, LayoutCode layout, const Align& a) {
  std::vector<size_t> offsets;
  test::ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    const int pixel = RoundUp(dims.c, a[0]);
    const bool interleaved = layout == kNhwc || layout == kNdhwc;
    const int row = interleaved ? RoundUp(pixel * dims.w, a[1]) : RoundUp(dims.w, a[0]);
    const int slice = RoundUp(row * dims.h, a[interleaved ? 2 : 1]);
    const int channel = RoundUp(slice * dims.d, a[2]);
    if (layout == kNhwc)
      offsets.push_back(n * slice + y * row + x * pixel + c);
    else if (layout == kNdhwc)
      offsets.push_back(n * RoundUp(slice * dims.d, a[3]) + d * slice + y * row + x * pixel + c);
    else if (layout == kNcdhw)
      offsets.push_back(n * RoundUp(channel * dims.c, a[3]) + c * channel + d * slice + y * row + x);
    else
      offsets.push_back(n * RoundUp(slice * dims.c, a[2]) + c * slice + y * row + x);
  });
  return offsets;
}

// The same for a YUV image: the luma, then the chroma in the order of its planes.
std::vector<size_t> YuvOffsets(const Dims& dims, LayoutCode layout, const Align& a) {
  const bool pairs = layout == kNv21 || layout == kNv12;
  const int row = RoundUp(dims.w, a[0]), plane = RoundUp(row * dims.h, a[1]);
  const int chroma_rows = layout == kYuv422p ? dims.h : dims.h / 2,
            chroma_width = pairs ? dims.w : dims.w / 2;
  const int chroma_row = RoundUp(chroma_width, a[0]), chroma_plane = RoundUp(chroma_row * chroma_rows, a[1]);
  std::vector<size_t> offsets;
  for (int n = 0; n < dims.n; ++n) {
    const int item = n * RoundUp(2 * plane, a[2]);
    test::ForEachIndex({.h = dims.h, .w = dims.w},
                       [&](int, int, int, int y, int x) { offsets.push_back(item + y * row + x); });
    test::ForEachIndex({1, pairs ? 1 : 2, chroma_rows, chroma_width}, [&](int, int c, int, int y, int x) {
      offsets.push_back(item + plane + c * chroma_plane + y * chroma_row + x);
    });
  }
  return offsets;
}

// Element k is k % 251, in a buffer that ends with the last element.
Bytes Numbered(const Dims& dims, const Buffer& buffer) {
  const bool yuv = buffer.layout == kNv21 || buffer.layout == kNv12 ||
                   (buffer.layout >= kYv12 && buffer.layout <= kYuv422p);
  const std::vector<size_t> offsets = (yuv ? YuvOffsets : ArrayOffsets)(dims, buffer.layout, buffer.align);
  const size_t size = ElementBytes(buffer.type);
  Bytes bytes((*std::max_element(offsets.begin(), offsets.end()) + 1) * size, kUnwritten);
  for (size_t k = 0; k < offsets.size(); ++k) {
    const float as_float = k % 251;
    const uint32_t as_integer = k % 251;
    std::memcpy(&bytes[offsets[k] * size],
                buffer.type == kFloat32 ? static_cast<const void*>(&as_float) : &as_integer, size);
  }
  return bytes;
}

TEST(CpuIo, ElementsArriveWhereTheOtherBufferKeepsThem) {
  const struct {
    Dims dims;
    Buffer in;
    TensorFormat tensor;
    Buffer out;
  } cases[] = {
      {{2, 2, 3, 5}, {kFloat32, kNchw, {8, 16, 64, 1}}, {}, {kFloat32, kNchw, {2, 4, 1, 1}}},
      {{2, 3, 3, 7}, {kFloat32, kNhwc, {4, 32, 128, 1}}, {}, {kFloat32, kNhwc}},
      {{2, 3, 2, 5}, {kFloat32, kNchw}, {}, {kFloat32, kNhwc, {4, 8, 64, 1}}},
      {{2, 3, 3, 3}, {kFloat32, kNchw}, {}, {kFloat32, kNcdhw}},
      {{2, 2, 3, 5, 3}, {kFloat32, kNcdhw, {2, 4, 8, 256}}, writer::kFloatVolume, {kFloat32, kNcdhw}},
      {{2, 3, 2, 5, 3},
       {kFloat32, kNdhwc, {4, 8, 32, 256}},
       writer::kFloatVolume,
       {kFloat32, kNcdhw, {8, 1, 64, 1}}},
      {{2, 2, 3, 19}, {kUint8, kNchw, {4, 1, 1, 1}}, {}, {kFloat32, kNchw}},
      {{1, 3, 3, 5}, {kUint8, kNhwc}, {}, {kFloat32, kNchw}},
      {{2, 3, 2, 27}, {kUint8, kNchw}, {kUint8}, {kUint8, kNhwc, {1, 4, 1, 1}}},
      {{2, 4, 3, 12}, {kUint8, kNhwc}, {kUint8}, {kUint8, kNchw, {16, 64, 512, 1}}},
      {{2, 2, 3, 9, 2}, {kUint8, kNcdhw}, {kUint8, kNcdhw}, {kUint8, kNcdhw, {4, 8, 128, 512}}},
      {{2, 3, 3, 5}, {kUint16, kNhwc}, {kUint16}, {kUint16, kNchw, {2, 1, 1, 1}}},
      {{2, 3, 3, 5}, {kUint16, kNchw}, {kUint16}, {kUint16, kNhwc}},
      {{2, 2, 5, 10}, {kUint8, kNv21, {4, 64, 256, 1}}, {kUint8, kNv21}, {kUint8, kNv21}},
      {{1, 2, 4, 96}, {kUint8, kNv12, {128, 1, 1, 1}}, {kUint8, kNv12}, {kUint8, kNv12}},
      {{1, 2, 3, 16}, {kUint8, kNv12, {1, 64, 1, 1}}, {kUint8, kNv12}, {kUint8, kNv12}},
      {{2, 2, 5, 11}, {kUint8, kYuv422p}, {kUint8, kYuv422p}, {kUint8, kYuv422p, {2, 2, 1, 1}}},
      {{1, 2, 4, 24}, {kUint8, kYuv422p, {8, 1, 1, 1}}, {kUint8, kYuv422p}, {kUint8, kYuv422p}},
      {{2, 1, 3, 12}, {kUint8, kYuyv}, {kUint8, kYuyv}, {kUint8, kYuyv, {16, 1, 64, 1}}},
      {{1, 1, 3, 8}, {kUint8, kUPlane, {16, 1, 1, 1}}, {kUint8, kUPlane}, {kUint8, kNchw}},
  };
  for (const auto& [dims, in, tensor, out] : cases) {
    SCOPED_TRACE(testing::Message() << dims << " from layout " << static_cast<int>(in.layout));
    Bytes source = Numbered(dims, in);
    const Bytes expected = Numbered(dims, out);
    Bytes result(expected.size(), kUnwritten);
    ASSERT_EQ(Loopback(dims, tensor).Run(in, source.data(), out, result.data()), kOk);
    EXPECT_EQ(result, expected);
  }
}

// Volumes land in the tensor at the pitches its own alignment words give, worked out by hand here: word 10
// pads the rows of a five-dimensional tensor, word 9 those of a planar byte tensor, which holds one slice.
TEST(CpuIo, VolumesLandAtTheTensorsOwnPitches) {
  const struct {
    Dims dims;
    Buffer in;
    TensorFormat tensor;
    Dims align;
    int row, slice, channel;
    Buffer out;
  } cases[] = {
      {{1, 2, 2, 5, 3}, {kFloat32, kNdhwc}, writer::kFloatVolume, {.d = 4}, 8, 16, 48, {kFloat32, kNcdhw}},
      {{1, 2, 2, 3, 3}, {kFloat32, kNdhwc}, writer::kFloatVolume, {.d = 8}, 8, 16, 48, {kFloat32, kNcdhw}},
      {{2, 2, 2, 5, 2}, {kFloat32, kNcdhw}, writer::kFloatVolume, {.d = 16}, 16, 32, 64, {kFloat32, kNcdhw}},
      {{1, 2, 3, 5, 2}, {kUint8, kNcdhw}, {kUint8, kNcdhw}, {.d = 8}, 8, 24, 48, {kUint8, kNcdhw}},
      {{2, 2, 3, 5, 1}, {kUint8, kNcdhw}, {kUint8}, {.w = 16}, 16, 48, 48, {kUint8, kNchw}},
      {{1, 3, 3, 5, 1}, {kFloat32, kNchw}, {}, {.c = 8}, 5, 16, 16, {kFloat32, kNcdhw}},
  };
  for (const auto& [dims, in, tensor, align, row, slice, channel, out] : cases) {
    SCOPED_TRACE(testing::Message() << dims << " from layout " << static_cast<int>(in.layout));
    Bytes source = Numbered(dims, in);
    const Bytes expected = Numbered(dims, out);
    Bytes result(expected.size(), kUnwritten);
    Loopback net(dims, tensor, align);
    ASSERT_EQ(net.Run(in, source.data(), out, result.data()), kOk);
    EXPECT_EQ(result, expected);
    const size_t size = ElementBytes(tensor.type);
    int k = 0;
    test::ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
      const size_t at =
          static_cast<size_t>(n * dims.c * channel + c * channel + d * slice + y * row + x) * size;
      uint32_t value = 0;
      std::memcpy(&value, static_cast<const uint8_t*>(net.data()) + at, size);
      const float as_float = std::bit_cast<float>(value);
      EXPECT_EQ(size == 4 ? static_cast<int>(as_float) : static_cast<int>(value), k++ % 251)
          << n << c << d << y << x;
    });
  }
}

TEST(CpuIo, PlanarFloatOutputIgnoresTheItemAlignment) {
  const Dims dims = {2, 2, 3, 5};
  Bytes source = Numbered(dims, {kFloat32, kNchw});
  const Bytes expected = Numbered(dims, {kFloat32, kNchw, {8, 1, 1, 1}});
  Bytes result(expected.size(), kUnwritten);
  ASSERT_EQ(Loopback(dims, {}).Run({kFloat32, kNchw}, source.data(), {kFloat32, kNchw, {8, 1, 64, 1}},
                                   result.data()),
            kOk);
  EXPECT_EQ(result, expected);
}

TEST(CpuIo, SwapsChromaPairsAndKeepsAnOddByteInItsPlace) {
  Bytes source(3 * 19);
  std::iota(source.begin(), source.end(), 0);
  Bytes swapped = source;
  for (int x = 0; x < 18; ++x) swapped[2 * 19 + x] = source[2 * 19 + (x ^ 1)];
  for (const LayoutCode tensor : {kNv12, kNv21}) {  // swapped by the Input, and by the Output
    Bytes result(source.size());
    ASSERT_EQ(Loopback({1, 2, 2, 19}, {kUint8, tensor})
                  .Run({kUint8, kNv21}, source.data(), {kUint8, kNv12}, result.data()),
              kOk);
    EXPECT_EQ(result, swapped);
  }
}

TEST(CpuIo, PlanarChromaHasTheFormsThatTheConvertersUse) {
  constexpr uint8_t _ = kUnwritten;
  Bytes source(32, _), result(32, _);
  std::iota(source.begin(), source.end(), 0);
  const auto chroma_of = [](const Bytes& bytes, size_t luma) {
    return Bytes(bytes.begin() + luma, bytes.end());
  };

  Loopback i420({1, 2, 4, 4}, {kUint8, kI420});
  ASSERT_EQ(i420.Run({kUint8, kI420}, source.data(), {kUint8, kI420}, result.data()), kOk);
  EXPECT_EQ(chroma_of(i420.storage(), 32), (Bytes{16, 17, _, _, 18, 19, _, _, 20, 21, _, _, 22, 23, _, _,  //
                                                  _,  _,  _, _, _,  _,  _, _, _,  _,  _, _, _,  _,  _, _}));
  // Read as a plain array, the second channel's rows are the four chroma rows of the wide form.
  ASSERT_EQ(i420.Run({kUint8, kNchw}, source.data(), {kUint8, kI420}, result.data()), kOk);
  EXPECT_EQ(chroma_of(result, 16), (Bytes{16, 17, 20, 21, 24, 25, 28, 29, _, _, _, _, _, _, _, _}));

  Loopback yuv422({1, 2, 4, 4}, {kUint8, kYuv422p});
  ASSERT_EQ(yuv422.Run({kUint8, kYuv422p}, source.data(), {kUint8, kYuv422p}, result.data()), kOk);
  EXPECT_EQ(chroma_of(yuv422.storage(), 32),
            (Bytes{16, 17, 18, 19, _, _, _, _, 20, 21, 22, 23, _, _, _, _,  //
                   24, 25, 26, 27, _, _, _, _, 28, 29, 30, 31, _, _, _, _}));
}

TEST(CpuIo, InputBindsExactlyTheBuffersThatHaveTheTensorsGeometry) {
  const struct {
    Dims dims;
    Buffer in;
    bool binds;
  } cases[] = {
      {{2, 2, 2, 4}, {kFloat32, kNchw}, true},
      {{2, 2, 2, 3}, {kFloat32, kNchw}, false},
      {{2, 2, 2, 3}, {kFloat32, kNchw, {1, 4, 1, 1}}, true},
      {{2, 2, 2, 16}, {kUint8, kNchw}, true},
      {{2, 2, 2, 12}, {kUint8, kNchw}, false},
      {{1, 2, 2, 8}, {kUint16, kNchw}, false},
      {{1, 2, 2, 4, 2}, {kFloat32, kNcdhw}, false},
      {{1, 2, 4, 96}, {kUint8, kNv21}, true},
      {{2, 2, 4, 96}, {kUint8, kNv21}, false},
      {{1, 2, 4, 96}, {kUint8, kNv21, {128, 1, 1, 1}}, false},
      {{1, 2, 4, 96}, {kUint8, kNv21, {1, 512, 1, 1}}, false},
      {{1, 2, 4, 64}, {kUint8, kI420}, true},
      {{1, 2, 4, 24}, {kUint8, kI420, {8, 1, 1, 1}}, false},
      {{1, 2, 4, 16}, {kUint8, kYuv422p}, true},
      {{1, 1, 4, 16}, {kUint8, kYuyv}, true},
      {{1, 1, 4, 12}, {kUint8, kYPlane, {8, 1, 1, 1}}, true},
  };
  for (const auto& [dims, in, binds] : cases) {
    SCOPED_TRACE(testing::Message() << dims << " in layout " << static_cast<int>(in.layout));
    Bytes source(4096), result(4096);
    Loopback net(dims, {in.type, in.layout});
    ASSERT_EQ(net.Run(in, source.data(), {in.type, dims.d > 1 ? kNcdhw : kNchw}, result.data()), kOk);
    EXPECT_EQ(net.data() == source.data(), binds);
    EXPECT_EQ(net.untouched(), binds);
  }
}

TEST(CpuIo, ACopyingRunLeavesTheBufferThatWasBoundBeforeAlone) {
  const Dims dims = {1, 2, 2, 4};
  const Buffer planar = {kFloat32, kNchw}, interleaved = {kFloat32, kNhwc};
  Bytes first(64), second = Numbered(dims, interleaved), result(64);
  Loopback net(dims, {});
  ASSERT_EQ(net.Run(planar, first.data(), planar, result.data()), kOk);
  ASSERT_EQ(net.Run(interleaved, second.data(), planar, result.data()), kOk);
  EXPECT_EQ(first, Bytes(64));
  EXPECT_EQ(result, Numbered(dims, planar));
}

struct Refusal {
  Buffer buffer;
  TensorFormat tensor;
  int channels;
  KivoStatus status;
  std::string message;
};

void ExpectLog(const std::string& log, const std::string& message) {
  EXPECT_THAT(log, testing::EndsWith(message.empty() ? "" : ": " + message + "\n"));
  EXPECT_EQ(log.empty(), message.empty());
}

TEST(CpuIo, InputRefusesWhatItHasNoPathFor) {
  const Refusal cases[] = {
      {{kFloat16, kNchw}, {}, 1, kUnsupported, "Error: Unsupported Data Type in Input_OpEnv_Neon."},
      {{kFloat32, kNchw}, {kUint8}, 1, kUnsupported, "Error: Unsupported Data Type in Input_OpEnv_Neon."},
      {{kUint16, kNchw}, {kUint8}, 1, kUnsupported, "Error: Unsupported Data Type in Input_OpEnv_Neon."},
      {{DataTypeCode{}, kNchw}, {}, 1, kBadArgument, ""},
      {{kFloat32, kNv21}, {}, 2, kUnsupported, "Error: Unsupported Data Layout."},
      {{kFloat32, kNcdhw}, {}, 1, kUnsupported, ""},
      {{kFloat32, kNdhwc}, {}, 1, kUnsupported, ""},
      {{kUint8, kNchw}, {kUint16}, 1, kUnsupported, "Error: Unsupported Data Layout."},
      {{kUint8, kNv21}, {}, 2, kBadArgument, "[ERROR] The data type of output."},
      {{kUint8, kNdhwc}, {kUint8}, 1, kUnsupported, "Error: Unsupported Data Layout (19)."},
      {{kUint8, kUPlane}, {kUint8, kVPlane}, 3, kUnsupported, "Error: Unsupported Data Layout (40)."},
      {{kUint8, kUPlane},
       {kUint8, kUPlane},
       3,
       kBadArgument,
       "[ERROR] Wrong channel size (3) in Y/U/V format!"},
      {{kUint8, kNv12}, {kUint8}, 1, kBadArgument, "[ERROR] Wrong channel size in NV21 or NV12 format!"},
      {{kUint8, kNv12},
       {kUint8},
       2,
       kUnsupported,
       "[ERROR] Unsupported data layout transform in Input OpEnv!"},
      {{kUint8, kYv12}, {kUint8}, 1, kBadArgument, "[ERROR] Wrong channel size in YV12 or I420 format!"},
      {{kUint8, kYuv422p}, {kUint8}, 1, kBadArgument, "[ERROR] Wrong channel size in YUV422P format!"},
      {{kUint8, kYuyv},
       {kUint8},
       2,
       kBadArgument,
       "[ERROR] The YUYV's channel size is wrong in input layer!"},
      {{kUint16, kNhwc},
       {kUint16, kNhwc},
       1,
       kUnsupported,
       "[ERROR] Unsupported data layout in NHWC2NCHW(U16) of input."},
      {{kUint16, kNv21}, {kUint16}, 2, kUnsupported, "[ERROR] Unsupported data layout in input(U16)."},
  };
  for (const auto& [buffer, tensor, channels, status, message] : cases) {
    Bytes source(256), result(256);
    Loopback net({1, channels, 2, 3}, tensor);
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.Run(buffer, source.data(), {tensor.type, kNchw}, result.data()), status) << message;
    ExpectLog(testing::internal::GetCapturedStdout(), message);
    EXPECT_TRUE(net.untouched());
  }
}

TEST(CpuIo, OutputRefusesWhatItHasNoPathFor) {
  const std::string transform = "[ERROR] Unsupported data layout transform in Output OpEnv!";
  const Refusal cases[] = {
      {{kInt32, kNchw}, {}, 1, kUnsupported, "[ERROR] Unsupported Data Type in output."},
      {{kFloat32, kNchw}, {kUint8}, 1, kUnsupported, "[ERROR] Unsupported Data Type in output."},
      {{kFloat32, kNdhwc}, {}, 1, kUnsupported, transform},
      {{kFloat32, kNcdhw}, {kFloat32, kNhwc}, 1, kUnsupported, transform},
      {{kUint8, kNcdhw}, {kUint8}, 1, kUnsupported, transform},
      {{kUint8, LayoutCode{27}},
       {kUint8},
       1,
       kUnsupported,
       "[ERROR] Unsupported Layout of Output Data (27)."},
      {{kUint8, kNv21}, {kUint8}, 1, kBadArgument, "[ERROR] Wrong channel size in NV21 or NV12 format!"},
      {{kUint8, kNv21}, {kUint8, kNv12}, 2, kUnsupported, transform},
      {{kUint8, kI420}, {kUint8}, 1, kBadArgument, "[ERROR] Wrong channel size in YV12 format!"},
      {{kUint8, kYuv422p},
       {kUint8},
       1,
       kBadArgument,
       "[ERROR] Wrong channel size in YUV422P format of output!"},
      {{kUint8, kYuyv}, {kUint8}, 2, kBadArgument, "[ERROR] The channel size of output of YUYV is wrong!"},
      {{kUint16, kNv21}, {kUint16}, 2, kUnsupported, "[ERROR] Unsupported data layout in output(U16)."},
  };
  for (const auto& [buffer, tensor, channels, status, message] : cases) {
    Bytes source(256), result(256, kUnwritten);
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        Loopback({1, channels, 2, 3}, tensor).Run({tensor.type, kNchw}, source.data(), buffer, result.data()),
        status)
        << message;
    ExpectLog(testing::internal::GetCapturedStdout(), message);
    EXPECT_EQ(result, Bytes(256, kUnwritten));
  }
}

TEST(CpuIo, AMissingBufferIsRefused) {
  const Buffer floats = {kFloat32, kNchw};
  Bytes data(16);
  EXPECT_EQ(Loopback({.w = 4}, {}).Run(floats, nullptr, floats, data.data()), kBadArgument);
  EXPECT_EQ(Loopback({.w = 4}, {}).Run(floats, data.data(), floats, nullptr), kBadArgument);
}

TEST(CpuIo, UnfixPointWritesIntoABufferOfItsGeometryUntilThatChanges) {
  const struct {
    int width;
    DataTypeCode tensor;
    Buffer out;
    bool binds;
  } cases[] = {
      {24, kUint8, {kUint8, kNchw}, true},
      {20, kUint8, {kUint8, kNchw}, false},
      {20, kUint8, {kUint8, kNchw, {8, 1, 1, 1}}, false},
      {24, kUint8, {kUint8, kNchw, {16, 1, 1, 1}}, false},
      {24, kUint8, {kUint8, kNhwc}, false},
      {6, kFloat32, {kFloat32, kNchw}, true},
      {8, kFloat32, {kUint8, kNchw}, false},
  };
  for (const auto& [width, type, out, binds] : cases) {
    NetWriter net;
    const Value y = writer::AddLayer(LayerCode::kUnfixPoint, {{net.Input({1, 2, 2, width})}, {}, {{type}}});
    net.Output(y);
    LoadedNet run(net);
    const auto prepare = [&](void* buffer) {
      mf_Kivo_SetOutputData(run.handle(), 0, buffer);
      EXPECT_EQ(mf_Kivo_PrepareNet(run.image()), kOk);
      return run.tensor(y).data.get();
    };
    mf_Kivo_SetOutputDataType(run.handle(), 0, out.type);
    mf_Kivo_SetOutputLayout(run.handle(), 0, out.layout);
    mf_Kivo_SetOutputAlign(run.handle(), 0, out.align.data());
    Bytes buffer(256);
    EXPECT_EQ(prepare(buffer.data()), binds ? static_cast<void*>(buffer.data()) : run.Storage(y).data())
        << width;
    EXPECT_EQ(prepare(nullptr), run.Storage(y).data());
  }
}

TEST(CpuIo, APassThroughHandsOnItsInputsFirstItemAsItIs) {
  NetWriter net;
  const Value x = net.Input({2, 3, 2, 4});  // of a geometry that would be bound
  net.Output(writer::AddLayer(LayerCode::kPassThrough, {{x}}));
  LoadedNet run(net);
  test::Random random;
  const test::Dense<float> input = test::RandomFloats(random, x.dims());
  run.SetInput(0, input);
  std::vector<float> result(24);
  mf_Kivo_SetOutputData(run.handle(), 0, result.data());
  mf_Kivo_SetOutputLayout(run.handle(), 0, kNhwc);

  ASSERT_EQ(mf_Kivo_Forward(run.handle()), kOk);
  EXPECT_EQ(result, std::vector<float>(input.values.begin(), input.values.begin() + 24));
}

// Input and Output look only at the types of the layers around them.
KivoStatus DoNothing(Node) { return kOk; }

constexpr OpDescriptor kNeighbours[] = {CpuOperator<OpCode::kCpuUnfixPoint, DoNothing>(),
                                        CpuOperator<OpCode::kCpuPassThrough, DoNothing>()};

}  // namespace

std::span<const EnginePart> LinkedParts() {
  static const EnginePart kParts[] = {{CpuIoOperators()}, {kNeighbours}};
  return kParts;
}

}  // namespace zeltora::nn
