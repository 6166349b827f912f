// The far side of the DSP's interface: each method, checked against what the interface fixes, and run on
// this process's CPU backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fastrpc/fastrpc.h"

namespace fastrpc_standin {

// The invoke result of one call. `buffers` holds the inputs, then the outputs, as the scalars word counts.
int Serve(uint32_t scalars, std::span<RemoteBuffer> buffers);

int LiveNets();
void SetExportBlock(std::span<const std::byte> block);
void SetTensorChange(uint32_t tensor, size_t byte, uint32_t word);
void ForgetTensorChange();
uint32_t QueryValue();

}  // namespace fastrpc_standin
