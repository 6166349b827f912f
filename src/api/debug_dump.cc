#include "api/debug_dump.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "api/file.h"
#include "image/image.h"

namespace zeltora {
namespace {

constexpr int32_t kSmallestSuffixBuffer = 12;
constexpr int32_t kLargestSuffixBuffer = 32;

// File types with consecutive codes.
struct FileTypes {
  int32_t first_code;
  std::array<std::string_view, 8> names;
};

constexpr FileTypes kFileTypes[] = {
    {256, {"jpg", "png", "bmp"}},
    {396, {"RAW14RGGB14", "RAW14GRBG14", "RAW14GBRG14", "RAW14BGGR14"}},
    {400, {"RAW12RGGB16", "RAW12GRBG16", "RAW12GBRG16", "RAW12BGGR16"}},
    {656, {"RAW14RGGB14", "RAW14GRBG16", "RAW14GBRG16", "RAW14BGGR16"}},  // 656 shares its name with 396
    {0x10000001, {"mp4", "AVI", "mov", "mpg", "wmv"}},
};

// A file of many frames is named after their format, with an M in front.
constexpr int32_t kFirstStreamCode = 0x20000001;
constexpr std::array kStreamFormats = {kNv21, kNv12, kI420, kYv12, kYuyv, kGray, kGray16, kP010Msb, kP010Lsb};

std::string StreamSuffix(PixelFormat format) {
  if (std::ranges::find(kStreamFormats, format) == kStreamFormats.end()) return {};
  return ".M" + std::string(PixelFormat_Describe(format).name);
}

// A value-initialised T for a code outside the table.
template <class T, size_t N>
T Lookup(const std::array<T, N>& table, int32_t first_code, int32_t code) {
  const int64_t index = int64_t{code} - first_code;
  return index >= 0 && index < std::ssize(table) ? table[index] : T{};
}

std::string SuffixOf(int32_t code) {
  std::string_view name = PixelFormat_DescribeId(code).name;
  for (const FileTypes& types : kFileTypes) {
    if (name.empty()) name = Lookup(types.names, types.first_code, code);
  }
  return name.empty() ? StreamSuffix(Lookup(kStreamFormats, kFirstStreamCode, code))
                      : "." + std::string(name);
}

bool IsDumped(PixelFormat format) {
  const std::string_view name = PixelFormat_Describe(format).name;
  return !name.empty() && !name.starts_with("RAW") && format != kNv41;
}

// The last row need not have its padding in memory, so the file gets zeros for it.
void WritePlane(Plane<const uint8_t> plane, std::FILE* file) {
  if (plane.empty()) return;
  std::fwrite(plane.data, 1, (plane.height - 1) * plane.pitch + plane.width, file);
  for (ptrdiff_t x = plane.width; x < plane.pitch; ++x) std::fputc(0, file);
}

std::string DumpPathStem(const char* directory, int64_t creation_time, const PlanarImage& image) {
  return std::string(directory) + "/QVXZELT_" + std::to_string(creation_time) + "_0_" +
         std::to_string(image.width) + "X" + std::to_string(image.height);
}

}  // namespace

bool PixelFormat_FileSuffix(int32_t code, char* buffer, int32_t size) {
  if (!buffer || size < kSmallestSuffixBuffer || size > kLargestSuffixBuffer) return false;
  std::fill_n(buffer, size, '\0');
  return SuffixOf(code).copy(buffer, size - 1) != 0;
}

StatusCode Debug_AppendImage(const PlanarImage* image, const char* path) {
  if (!image || !path) return kInvalidArgument;
  // Through a link, a dump could be made to grow any file that the process may write.
  FilePtr file = OpenRegularFile(path, FileMode::kReadAndAppend, Links::kRefuse);
  if (!file || !IsDumped(image->format) || !Image_IsComplete(*image)) return kPreconditionFailed;
  for (int i = 0; i < PixelFormat_Describe(image->format).planes.count; ++i) {
    WritePlane(Image_Plane(*image, i), file.get());
  }
  return FinishWriting(std::move(file)) ? kOk : kPreconditionFailed;
}

void Debug_DumpFrame(const PlanarImage* depth, const PlanarImage* output, int64_t creation_time,
                     const char* directory) {
  if (!output) return;
  if (depth) {
    Debug_AppendImage(depth, (DumpPathStem(directory, creation_time, *depth) + StreamSuffix(kGray)).c_str());
  }
  const std::string path =
      DumpPathStem(directory, creation_time, *output) + "_res" + StreamSuffix(output->format);
  Debug_AppendImage(output, path.c_str());
}

}  // namespace zeltora
