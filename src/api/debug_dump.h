// Raw frames appended to files, for tuning.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "zeltora/zeltora.h"

namespace zeltora {

// The file-name suffix, dot included, for an internal format id or a file type's code. `size` must be 12 to
// 32; the buffer is then zero-filled, also for an unknown code, and a longer suffix is cut.
bool PixelFormat_FileSuffix(int32_t code, char* buffer, int32_t size);

// Every row takes a whole pitch in the file. kPreconditionFailed for a format that is not dumped, or a file
// that cannot be opened or written in full.
StatusCode Debug_AppendImage(const PlanarImage* image, const char* path);

// Appends to two files that are named after the instance's creation time. `depth` may be null.
void Debug_DumpFrame(const PlanarImage* depth, const PlanarImage* output, int64_t creation_time,
                     const char* directory);

}  // namespace zeltora
