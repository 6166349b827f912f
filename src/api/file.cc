#include "api/file.h"

namespace zeltora {

bool FinishWriting(FilePtr file) {
  const bool failed = std::ferror(file.get()) != 0;
  return std::fclose(file.release()) == 0 && !failed;
}

int64_t FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = std::ftell(file);
  std::rewind(file);
  return size;
}

int64_t File_ReadAll(const char* path, HeapBuffer<uint8_t>& contents) {
  const FilePtr file = OpenFile(path, "rb");
  const int64_t size = file ? FileSize(file.get()) : -1;
  if (size <= 0) return size;
  if (!contents.Allocate(size)) return -1;
  return static_cast<int64_t>(std::fread(contents.data(), 1, contents.size(), file.get()));
}

}  // namespace zeltora
