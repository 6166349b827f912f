// Takes part of an instance's set-up from the files that its options name. Nothing is reported: a file that
// is missing or malformed is passed over.
#pragma once

#include "api/handle_context.h"
#include "api/init_options.h"

namespace zeltora {

// Also keeps the options in the context. Does nothing when either is null.
void Frontend_LoadOptionFiles(HandleContext* context, const InitOptions* options);

// From the section "0". Without one, after a format error, or for a file that cannot be read, `crop` stays as
// it is. Does nothing when either is null.
void Frontend_LoadCropIni(const char* path, CameraCropInfo* crop);

}  // namespace zeltora
