// Android's way to a vendor's libraries. Without CAN_UNLOAD it lacks one of its two functions.
#include <dlfcn.h>

#include "nn/gpu/fake/library/fake_opencl.h"

#pragma GCC visibility push(default)
extern "C" {

void* android_load_sphal_library(const char* name, int flags) {
  return zeltora::test::FakeCall(__func__) ? dlopen(name, flags) : nullptr;
}

#ifdef CAN_UNLOAD
int android_unload_sphal_library(void* library) {
  zeltora::test::FakeCall(__func__);
  return dlclose(library);
}
#endif
}
#pragma GCC visibility pop
