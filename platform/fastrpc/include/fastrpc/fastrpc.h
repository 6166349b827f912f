// The client functions of the platform's remote-procedure-call library, through which a process reaches the
// DSP. A phone may lack the library, so callers import these weakly and check each for null first.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

// One argument of a call: the driver copies an input's bytes to the DSP and an output's bytes back.
struct RemoteBuffer {
  void* data;
  uint64_t length;  // in bytes
};

// 0 on success. `name` names the interface on the DSP.
int remote_handle_open(const char* name, uint32_t* handle);

// `scalars` gives the method and how many buffers of each kind follow, inputs first: (method << 24) |
// (inputs << 16) | (outputs << 8). 0 on success, else the method did not run or failed.
int remote_handle_invoke(uint32_t handle, uint32_t scalars, RemoteBuffer* buffers);

int remote_handle_close(uint32_t handle);

// Memory that the DSP can map. Null when there is none.
void* rpcmem_alloc(int heap_id, uint32_t flags, int size);
void rpcmem_free(void* block);
}
#pragma GCC visibility pop
