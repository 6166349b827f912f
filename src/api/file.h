// Files of the C library, closed by their owner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/buffer.h"

namespace zeltora {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr OpenFile(const char* path, const char* mode) { return FilePtr(std::fopen(path, mode)); }

// Closes the file. False if anything that was written to it is lost.
bool FinishWriting(FilePtr file);

// Leaves the position at the start. -1 for what has no size, such as a pipe.
int64_t FileSize(std::FILE* file);

// The number of bytes read into `contents`, or -1.
int64_t File_ReadAll(const char* path, HeapBuffer<uint8_t>& contents);

}  // namespace zeltora
