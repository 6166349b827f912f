// The remote-procedure-call library is imported weakly: on a phone without it the library still loads, and
// each of these functions is null.
#pragma once

#include "fastrpc/fastrpc.h"

extern "C" {
[[gnu::weak]] int remote_handle_open(const char* name, uint32_t* handle);
[[gnu::weak]] int remote_handle_invoke(uint32_t handle, uint32_t scalars, RemoteBuffer* buffers);
[[gnu::weak]] int remote_handle_close(uint32_t handle);
[[gnu::weak]] void* rpcmem_alloc(int heap_id, uint32_t flags, int size);
[[gnu::weak]] void rpcmem_free(void* block);
}
