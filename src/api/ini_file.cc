/*
 * Reads an INI file into a list of sections and keys in file order, and can write that list back.
 * Open finds the file and passes it to Parse, which hands each trimmed line to ParseLine; one
 * malformed line rejects the whole file. Lookups scan from the front, so the first of several
 * equal names wins. The path is remembered only after a successful Open, and Save, which the
 * destructor also calls for a modified writable object, needs it.
 */
#include "api/ini_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "api/file.h"

namespace zeltora {
namespace {

constexpr size_t kLongestPath = 1023;
constexpr size_t kLongestLine = 1023;  // the rest of a longer one counts as the next line
constexpr size_t kLongestName = 63;

std::string CutName(std::string_view name) { return std::string(name.substr(0, kLongestName)); }

// As atoi: what follows the number's digits is passed over, and a value without any gives 0. A number that
// does not fit is refused.
std::optional<int32_t> ReadInteger(const IniSection& section, std::string_view key) {
  const auto found = std::ranges::find(section.keys, key, &IniKey::key);
  // A missing key reads as 0 and is not an error.
  if (found == section.keys.end()) return 0;
  // strtoll reports overflow through errno but never clears it, so an old ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  const long long value = std::strtoll(found->value.c_str(), nullptr, 10);
  // "12abc" gives 12, while 3000000000 fits a long long but not the result and is refused.
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::string_view IniFile_TrimLine(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  // The result is a view into `text` and must not outlive it. Of "  a b \r\n" it keeps the three
  // characters "a b", from position 2 to 4.
  return first == text.npos ? std::string_view()
                            : text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

IniFile::~IniFile() {
  if (modified_ && access_ == Access::kWritable) Save();
}

bool IniFile::Open(const char* path) {
  path_.clear();
  sections_.clear();
  if (!path || std::strlen(path) > kLongestPath) return false;
  const FilePtr file =
      OpenRegularFile(path, access_ == Access::kReadOnly ? FileMode::kRead : FileMode::kReadAndAppend);
  // An empty file skips Parse and is accepted in either mode. Otherwise FileSize has left the
  // position at the start, where Parse begins to read.
  if (!file || (FileSize(file.get()) != 0 && !Parse(file.get()))) return false;
  path_ = path;
  return true;
}

bool IniFile::Parse(std::FILE* stream) {
  sections_.clear();
  if (!stream) return false;
  for (char line[kLongestLine + 1]; std::fgets(line, sizeof(line), stream);) {
    if (!ParseLine(IniFile_TrimLine(line))) {
      sections_.clear();
      path_.clear();
      return false;
    }
  }
  // A file of nothing but blank and comment lines is refused for reading only, but is a valid
  // start for writing.
  return !sections_.empty() || access_ == Access::kWritable;
}

bool IniFile::ParseLine(std::string_view line) {
  // Such lines are not stored, so Save writes the file without them.
  if (line.empty() || line.front() == '#') return true;
  if (line.front() == '[') {
    // The last bracket closes the name, so "[a]b]" names the section "a]b"; what follows it is
    // ignored.
    const size_t close = line.rfind(']');
    if (close == line.npos) return false;
    sections_.push_back({CutName(line.substr(1, close - 1))});
    return true;
  }
  // The first equals sign divides the line: "a = b=c" gives the key "a" and the value "b=c". A key
  // ahead of any section is malformed.
  const size_t equals = line.find('=');
  if (equals == line.npos || sections_.empty()) return false;
  sections_.back().keys.push_back({CutName(IniFile_TrimLine(line.substr(0, equals))),
                                   std::string(IniFile_TrimLine(line.substr(equals + 1)))});
  return true;
}

bool IniFile::Save() const {
  FilePtr file = path_.empty() ? nullptr : OpenRegularFile(path_.c_str(), FileMode::kReplace);
  if (!file) return false;
  for (const IniSection& section : sections_) {
    std::fprintf(file.get(), "[%s]\r\n", section.name.c_str());
    for (const auto& [key, value] : section.keys)
      std::fprintf(file.get(), "%s=%s\r\n", key.c_str(), value.c_str());
  }
  // The stream remembers a failed fprintf, so one check at the end covers all the writes.
  return FinishWriting(std::move(file));
}

const IniSection* IniFile::FindSection(std::string_view name) const {
  const auto found = std::ranges::find(sections_, name, &IniSection::name);
  // Points into the section list, so it is valid only until that list changes.
  return found == sections_.end() ? nullptr : &*found;
}

bool IniFile::ReadCropInfo(const IniSection* section, CameraCropInfo* crop) {
  if (!section || !crop) return false;
  constexpr std::string_view kKeys[] = {"i32MainWidth_CropNoScale", "i32MainHeight_CropNoScale",
                                        "i32AuxWidth_CropNoScale", "i32AuxHeight_CropNoScale",
                                        "i32ImageDegree"};
  // Collected here first, so a number that does not fit leaves `crop` untouched. The order of
  // kKeys must match the order in which the values are assigned below.
  std::array<int32_t, std::size(kKeys)> values;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<int32_t> value = ReadInteger(*section, kKeys[i]);
    if (!value) return false;
    values[i] = *value;
  }
  *crop = {values[0], values[1], values[2], values[3], values[4]};
  return true;
}

}  // namespace zeltora
