/*
 * Opens a file by descriptor, checks it, and only then wraps it in a C stream. The check is made
 * on the open descriptor and not on the path, so the file that is tested is the one that is used.
 */
#include "api/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeltora {
namespace {

constexpr mode_t kNewFilePermissions = 0666;  // less the process's mask

struct ModeFlags {
  int open_flags;
  const char* stream_mode;
};

ModeFlags FlagsOf(FileMode mode) {
  switch (mode) {
    case FileMode::kRead:
      return {O_RDONLY, "rb"};
    case FileMode::kReadAndAppend:
      return {O_RDWR | O_CREAT | O_APPEND, "ab+"};
    case FileMode::kReplace:
      break;
  }
  return {O_RDWR | O_CREAT, "wb+"};  // emptied once it is known to be a regular file
}

}  // namespace

FilePtr OpenRegularFile(const char* path, FileMode mode, Links links) {
  if (!path) return nullptr;
  const ModeFlags flags = FlagsOf(mode);
  // Without O_NONBLOCK the open itself would wait for the other end of a pipe.
  const int descriptor = open(
      path, flags.open_flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::kRefuse ? O_NOFOLLOW : 0),
      kNewFilePermissions);
  if (descriptor < 0) return nullptr;
  struct stat status;
  const int status_flags = fcntl(descriptor, F_GETFL);
  // O_NONBLOCK served only the open and is taken off again. The file is emptied last, after the
  // type check, because fdopen does not truncate even with a "w" mode.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status_flags < 0 ||
      fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0 ||
      (mode == FileMode::kReplace && ftruncate(descriptor, 0) != 0)) {
    close(descriptor);
    return nullptr;
  }
  FilePtr file(fdopen(descriptor, flags.stream_mode));
  // On success the stream owns the descriptor; on failure it still has to be closed here.
  if (!file) close(descriptor);
  return file;
}

bool FinishWriting(FilePtr file) {
  // Read before fclose, which ends the stream's life. Closing flushes what is buffered and can
  // itself fail, so both results count.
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
  const FilePtr file = OpenRegularFile(path, FileMode::kRead);
  const int64_t size = file ? FileSize(file.get()) : -1;
  // An empty file gives 0 and a failure -1; either way `contents` is left alone.
  if (size <= 0) return size;
  if (!contents.Allocate(size)) return -1;
  return static_cast<int64_t>(std::fread(contents.data(), 1, contents.size(), file.get()));
}

}  // namespace zeltora
