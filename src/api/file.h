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

enum class FileMode {
  kRead,
  kReadAndAppend,  // creates a missing file
  kReplace,        // creates a missing file, empties an existing one
};

enum class Links { kFollow, kRefuse };

// Null unless the path names a regular file, or a missing one that the mode creates. Whatever else lies there
// is not opened far enough to act: a pipe without a writer would hold the call for ever, a device would be
// read or written. With Links::kRefuse a symbolic link in the last place of the path is refused too.
FilePtr OpenRegularFile(const char* path, FileMode mode, Links links = Links::kFollow);

// Closes the file. False if anything that was written to it is lost.
bool FinishWriting(FilePtr file);

// Leaves the position at the start. -1 for what has no size.
int64_t FileSize(std::FILE* file);

// The number of bytes read into `contents`, or -1, also for a null path.
int64_t File_ReadAll(const char* path, HeapBuffer<uint8_t>& contents);

}  // namespace zeltora
