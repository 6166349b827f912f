// What the stand-in for the remote-procedure-call library offers to tests. Its far side runs every network on
// this process's CPU backend. A device's own library has none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fastrpc/fastrpc.h"

#pragma GCC visibility push(default)
namespace fastrpc_standin {

// The invoke results with which the far side refuses a call. A failing network run reports its own status.
inline constexpr int kBadHandle = 0x301;   // 0xFFFFFFFF, never opened, or closed
inline constexpr int kBadCall = 0x302;     // scalars, buffer counts or lengths that the method does not take
inline constexpr int kUnknownNet = 0x303;  // a network id that no create returned, or already released

// What the far side writes into every status word: callers must not read it as theirs.
inline constexpr uint32_t kStatusWordNoise = 0x5A5A5A5A;

struct LoggedCall {
  uint32_t handle;
  uint32_t scalars;
  std::vector<RemoteBuffer> buffers;  // as passed, inputs first
  std::vector<std::byte> scalars_in;  // a copy of input buffer 0
};

struct Counters {
  int opens = 0;   // successful
  int closes = 0;  // successful
  int live_nets = 0;
  int live_shared_blocks = 0;  // from rpcmem_alloc
};

// Forgets the log, the fault switch, the supplied block and the changed answer; the counters, open handles
// and networks stay.
void Reset();

// Forgets the networks on the far side, as a DSP does whose client has gone.
void DropNets();

std::vector<LoggedCall> CallLog();
Counters GetCounters();

// Makes the n-th call from now of remote_handle_open, remote_handle_invoke or rpcmem_alloc fail, once; 1 is
// the next. An open or invoke then returns `status` without doing anything, an allocation null. 0 calls a
// pending failure off. Returns whether a failure was still pending.
inline constexpr int kFault = 0x3FF;
bool FailNthCall(int n, int status = kFault);

// remote_handle_open waits until so many callers are inside it. 0: it waits for nobody.
void GatherOpens(int callers);

// What get_buffer returns from now on, in place of the bytes that set_buffer stored. Empty: those bytes.
void SupplyExportBlock(std::span<const std::byte> block);

// From now on every answer to the tensor query holds `word` at byte `byte` of the descriptor of tensor
// `tensor` (inputs first), in place of what the far side found.
void ChangeTensorAnswer(uint32_t tensor, size_t byte, uint32_t word);

// The value of the latest query.
uint32_t LastQueryValue();

}  // namespace fastrpc_standin
#pragma GCC visibility pop
