// Feeds calibration bytes to every layout and every converter.
//
// Blind mutation would rarely find a valid size or checksum. So the first byte chooses a size that the rest
// is cut or repeated to, and the result is also tried as the payload of a sound container. The second byte is
// the flags.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/container.h"
#include "calibration/converters.h"

namespace zeltora {
namespace {

constexpr size_t kSizes[] = {200,  280,  388,  512,  528,  760,  1675, 2048, 2300, 2450,
                             2578, 3102, 3230, 3690, 3946, 4096, 4112, 4257, 7988};
constexpr int32_t kModuleTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 99, 100, 101, 102};

std::vector<uint8_t> Shape(ByteView bytes, size_t choice) {
  std::vector<uint8_t> shaped(bytes.begin(), bytes.end());
  if (choice < std::size(kSizes)) {
    shaped.resize(kSizes[choice]);
    for (size_t i = bytes.size(); i < shaped.size(); ++i) shaped[i] = bytes[i % bytes.size()];
  }
  shaped.shrink_to_fit();
  return shaped;
}

void ParseInEveryLayout(ByteView bytes, uint32_t flags) {
  const CalibrationData data = {bytes.data(), static_cast<int32_t>(bytes.size())};
  CalibrationRecord record;
  for (uint32_t layout = 0; layout <= 6; ++layout) {
    Frontend_ParseCalibration(&data, CalibLayout{layout}, record, flags);
  }
}

// Whatever the library wrote, it must be able to read.
void ParseWritten(const ContainerBytes& written, uint32_t flags) {
  ContainerPtr container;
  if (CalibContainer_ReadV2(written, container) != kOk) std::abort();
  ParseInEveryLayout(written, flags);
}

void Fuzz(size_t size_choice, uint32_t flags, ByteView rest) {
  const std::vector<uint8_t> bytes = Shape(rest, size_choice);
  ParseInEveryLayout(bytes, flags);
  ContainerBytes written;
  const EntryToWrite entry = {kTagModuleB, bytes};
  if (CalibContainer_Write({&entry, 1}, written.data()) == kOk) ParseWritten(written, flags);
  for (const int32_t type : kModuleTypes) {
    if (Calib_ConvertModule(ModuleType{type}, bytes, written) == kOk) ParseWritten(written, flags);
  }
}

}  // namespace
}  // namespace zeltora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2) zeltora::Fuzz(data[0] % 32, data[1], {data + 2, size - 2});
  return 0;
}
