// The memory functions of the platform's base library, libhostkit.so.
#pragma once

#include <cstddef>

#pragma GCC visibility push(default)
extern "C" {

// Names a heap. Null is the default heap.
using HostMemHandle = void*;

// Uninitialised memory, aligned as malloc's. Null when there is none, or for a size of 0.
void* HostMemAlloc(HostMemHandle heap, size_t size);

// `block` is null or came from HostMemAlloc on the same heap.
void HostMemFree(HostMemHandle heap, void* block);

void HostMemSet(void* destination, unsigned char value, size_t size);
void HostMemCpy(void* destination, const void* source, size_t size);

// Gives up a heap whose blocks have all been freed.
void HostMemMgrDestroy(HostMemHandle heap);
}
#pragma GCC visibility pop
