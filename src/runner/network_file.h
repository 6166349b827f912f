// Reads a network image or its weights from a file.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"

namespace zeltora {

// A non-zero `*size` is a cap: `buffer` gets that size and as much of the file as fits, which may be less.
// Otherwise it gets the whole file. `*size` becomes the buffer's size, or 0 if the file does not open; `size`
// and `bytes_read` may be null. Fails with kFileCannotOpen, kFileOutOfMemory or kFileTooShort.
StatusCode ModelRunner_ReadFile(HostHeap heap, const char* path, HostBuffer<uint8_t>& buffer, size_t* size,
                                size_t* bytes_read = nullptr);

}  // namespace zeltora
