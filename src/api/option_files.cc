#include "api/option_files.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "api/file.h"
#include "api/ini_file.h"
#include "calibration/calibration.h"

namespace zeltora {
namespace {

bool Exists(const OptionPath& path) { return access(path.data(), F_OK) == 0; }

void LoadCalibration(const OptionPath& path, CalibLayout layout, CalibrationRecord& record) {
  HeapBuffer<uint8_t> contents;
  const int64_t size = File_ReadAll(path.data(), contents);
  if (size < 1) return;
  const CalibrationData data = {
      contents.data(), static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()))};
  Frontend_ParseCalibration(&data, layout, record, 0);
}

// Numbers separated by commas. Values that the file lacks stay as they are.
void LoadTuningTable(const OptionPath& path, TuningTable& table) {
  const FilePtr file = OpenRegularFile(path.data(), FileMode::kRead);
  if (!file) return;
  for (float& value : table) {
    if (std::fscanf(file.get(), "%f", &value) != 1 || std::fgetc(file.get()) != ',') return;
  }
}

}  // namespace

void Frontend_LoadOptionFiles(HandleContext* context, const InitOptions* options) {
  if (!context || !options) return;
  context->options = *options;
  if (options->read_calibration) {
    LoadCalibration(options->calibration_path, options->calibration_layout, context->calibration);
  }
  if (options->read_tuning_tables && Exists(options->tuning_table_a_path) &&
      Exists(options->tuning_table_b_path)) {
    LoadTuningTable(options->tuning_table_a_path, context->tuning_table_a);
    LoadTuningTable(options->tuning_table_b_path, context->tuning_table_b);
  }
  if (options->read_crop_ini) Frontend_LoadCropIni(options->crop_ini_path.data(), &context->crop);
}

void Frontend_LoadCropIni(const char* path, CameraCropInfo* crop) {
  if (!path || !crop) return;
  IniFile file(IniFile::Access::kReadOnly);
  if (file.Open(path)) IniFile::ReadCropInfo(file.FindSection("0"), crop);
}

}  // namespace zeltora
