// Plays the bytes as a caller's sequence of the seven exports on one instance: arbitrary sizes, pitches,
// formats, planes, crops, calibrations, focus data and strengths. Every buffer is exactly as large as the
// image that it describes, so that the address sanitizer sees the library read or write past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zeltora/zeltora.h"

namespace {

// Reads the input front to back; past its end every value is 0.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Int(int32_t low, int32_t high) {
    const uint32_t raw = uint32_t(Byte()) | uint32_t(Byte()) << 8;
    return low + int32_t(raw % uint32_t(high - low + 1));
  }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = Byte();
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr PixelFormat kFormats[] = {ZELTORA_FORMAT_NV21,
                                    ZELTORA_FORMAT_NV12,
                                    ZELTORA_FORMAT_YV12,
                                    0x0,  // none
                                    0x1,
                                    0x604,
                                    0x607,
                                    0x803};

// An image with a block of its own for each plane, each exactly as long as its rows at their pitch.
struct Image {
  PlanarImage view = {};
  std::vector<std::unique_ptr<uint8_t[]>> planes;
};

Image MakeImage(Script& script, int32_t width, int32_t height) {
  Image image;
  image.view.format = kFormats[script.Byte() % std::size(kFormats)];
  image.view.width = width;
  image.view.height = height;
  const int planes = 1 + script.Byte() % 3;
  for (int p = 0; p < planes; ++p) {
    const bool chroma = p > 0;
    const int32_t row = chroma && image.view.format != ZELTORA_FORMAT_YV12
                            ? std::max(width + width % 2, 0)  // whole pairs
                            : std::max(width >> int(chroma), 0);
    const int32_t pitch = row + script.Int(-2, 6);
    const int32_t rows = std::max(height >> int(chroma), 0);
    if (script.Byte() % 16 == 0 || pitch <= 0 || rows == 0) continue;  // a null plane
    // Every row but the last at its pitch; the last ends at its last pixel.
    const size_t bytes = size_t(pitch) * size_t(rows - 1) + size_t(std::max(row, 1));
    image.planes.emplace_back(new uint8_t[bytes]);
    for (size_t i = 0; i < bytes; ++i) image.planes.back()[i] = uint8_t(i * 7 + p);
    image.view.plane[p] = image.planes.back().get();
    image.view.pitch[p] = pitch;
  }
  return image;
}

// A container of the sizes that the decoders know, mostly of the ideal pair's record under varied bytes.
std::vector<uint8_t> MakeCalibration(Script& script) {
  static constexpr int32_t kSizes[] = {2048, 4096, 0, 100, 2047, 4097};
  std::vector<uint8_t> block = script.Bytes(size_t(kSizes[script.Byte() % std::size(kSizes)]));
  return block;
}

void Process(ZeltoraHandle handle, Script& script, int32_t width, int32_t height) {
  const bool same_size = script.Byte() % 4 != 0;
  const int32_t main_width = same_size ? width : script.Int(-2, 80);
  const int32_t main_height = same_size ? height : script.Int(-2, 80);
  Image main = MakeImage(script, main_width, main_height);
  Image aux = MakeImage(script, main_width + script.Int(-4, 4), main_height + script.Int(-4, 4));
  Image output = MakeImage(script, main_width + (script.Byte() % 8 == 0), main_height);
  const bool in_place = script.Byte() % 4 == 0;

  FocusRect rects[20];
  int32_t values[20];
  const int32_t count = script.Int(-1, 20);
  for (int i = 0; i < 20; ++i) {
    rects[i] = {script.Int(-10, 90), script.Int(-10, 90), script.Int(-10, 90), script.Int(-10, 90)};
    values[i] = script.Int(-1, 5);
  }
  const FocusInfo focus = {{script.Int(-20, 100), script.Int(-20, 100)},
                           script.Byte() % 8 ? rects : nullptr,
                           script.Byte() % 8 ? values : nullptr,
                           count};
  const ProcessParams params = {script.Int(-100, 1000), script.Byte()};
  const int nulls = script.Byte();
  QVX_ZELT_Process(handle, nulls & 1 ? nullptr : &main.view, nulls & 2 ? nullptr : &aux.view,
                   nulls & 4 ? nullptr : &params, nulls & 8 ? nullptr : &focus,
                   in_place     ? &main.view
                   : nulls & 16 ? nullptr
                                : &output.view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  QVX_ZELT_GetVersion();
  ZeltoraHandle handle = nullptr;
  if (QVX_ZELT_Init(&handle, script.Byte()) != ZELTORA_OK) return 0;
  // The size of most frames of the stream: small, so that an input runs many calls.
  const int32_t width = script.Int(8, 72), height = script.Int(8, 72);
  for (int call = 0; call < 24 && !script.done(); ++call) {
    switch (script.Byte() % 6) {
      case 0: {
        const CameraCropInfo crop = {script.Int(-5, 200), script.Int(-5, 200), script.Int(-5, 200),
                                     script.Int(-5, 200), script.Int(-1, 4) * 90};
        QVX_ZELT_SetCameraImageInfo(handle, script.Byte() % 16 ? &crop : nullptr);
        break;
      }
      case 1: {
        const std::vector<uint8_t> block = MakeCalibration(script);
        const CalibrationData calibration = {block.data(), int32_t(block.size())};
        QVX_ZELT_SetCaliData(handle, script.Byte() % 16 ? &calibration : nullptr);
        break;
      }
      case 2:
        QVX_ZELT_Reset(script.Byte() % 16 ? handle : nullptr);
        break;
      default:
        Process(handle, script, width, height);
    }
  }
  QVX_ZELT_Uninit(&handle);
  return 0;
}
