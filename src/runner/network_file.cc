/*
 * Reads a file into a new host buffer that replaces the caller's only after a complete read.
 */
#include "runner/network_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "runner/model_runner.h"

namespace zeltora {

StatusCode ModelRunner_ReadFile(HostHeap heap, const char* path, HostBuffer<uint8_t>& buffer, size_t* size,
                                size_t* bytes_read) {
  // Cleared at once, so that a return before the capacity is known leaves 0.
  const size_t cap = size ? std::exchange(*size, 0) : 0;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return kFileCannotOpen;
  const long length = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  if (length < 0) return kFileTooShort;
  std::rewind(file.get());

  const size_t capacity = cap > 0 ? cap : static_cast<size_t>(length);
  if (size) *size = capacity;
  HostBuffer<uint8_t> contents;
  if (!contents.Allocate(capacity, heap)) return kFileOutOfMemory;
  // With a cap of 100, a file of 60 bytes gives 60 bytes read and 40 that are not written here;
  // with a cap of 40, only its first 40 are read.
  const size_t wanted = std::min(capacity, static_cast<size_t>(length));
  if (std::fread(contents.data(), 1, wanted, file.get()) != wanted) return kFileTooShort;
  if (bytes_read) *bytes_read = wanted;
  buffer = std::move(contents);
  return kOk;
}

}  // namespace zeltora
