// A minimal ini file: "[section]" lines, "key = value" lines under them, and comments that start with '#'.
// Any other line is a format error, which refuses the whole file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zeltora/zeltora.h"

namespace zeltora {

struct IniKey {
  std::string key;  // cut to 63 characters, like a section's name
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
};

// Without the blanks, tabs and line ends around it.
std::string_view IniFile_TrimLine(std::string_view text);

class IniFile {
 public:
  enum class Access { kReadOnly, kWritable };

  explicit IniFile(Access access) : access_(access) {}
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Saves a writable file that was edited.
  ~IniFile();

  // An empty file counts as read, and a writable one is created if it is missing. Only a regular file is
  // opened. Paths of 1024 characters or more are refused. A file that could not be read is never saved over.
  bool Open(const char* path);

  // A stream without any section is refused unless the file is writable; so is a format error.
  bool Parse(std::FILE* stream);

  bool Save() const;

  // In the order of the file.
  const std::vector<IniSection>& sections() const { return sections_; }
  std::vector<IniSection>& Edit() {
    modified_ = true;
    return sections_;
  }

  // The first of that name, or null.
  const IniSection* FindSection(std::string_view name) const;

  // A missing key gives 0. False, with `crop` as it was, for a null argument or a number outside 32 bits.
  static bool ReadCropInfo(const IniSection* section, CameraCropInfo* crop);

 private:
  bool ParseLine(std::string_view line);

  const Access access_;
  std::vector<IniSection> sections_;
  bool modified_ = false;
  std::string path_;  // of the file that was read
};

}  // namespace zeltora
