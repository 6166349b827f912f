// Parses arbitrary text as a crop file.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/file.h"
#include "api/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeltora;
  std::string text(data, data + size);
  const FilePtr stream(fmemopen(text.data(), text.size(), "r"));
  if (!stream) return 0;

  IniFile file(IniFile::Access::kReadOnly);
  // Parse has to succeed exactly when it leaves at least one section. If both sides are equal, it
  // either claimed success with nothing read or failed with sections left behind.
  if (file.Parse(stream.get()) == file.sections().empty()) std::abort();
  for (const IniSection& section : file.sections()) {
    CameraCropInfo crop{};
    IniFile::ReadCropInfo(&section, &crop);
  }
  return 0;
}
