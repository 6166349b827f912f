// The five client functions, with a log of every invoke and a switch that makes a chosen call fail.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "far_side.h"
#include "fastrpc/testing.h"

namespace fastrpc_standin {
namespace {

constexpr uint32_t kFirstHandle = 0x40;

struct State {
  std::mutex mutex;
  std::condition_variable gathered;
  std::vector<LoggedCall> log;
  std::set<uint32_t> open_handles;
  uint32_t next_handle = kFirstHandle;
  Counters counters;
  int fail_countdown = 0;
  int fail_status = 0;
  int gather = 0;
  int opening = 0;
};

State& state() {
  static State* const instance = new State;  // outlives every caller's static destructor
  return *instance;
}

// Whether this call is the one that is to fail. Under the lock.
bool FailsNow(State& s) { return s.fail_countdown > 0 && --s.fail_countdown == 0; }

uint32_t ScalarsInputs(uint32_t scalars) { return (scalars >> 16) & 0xFF; }
uint32_t ScalarsOutputs(uint32_t scalars) { return (scalars >> 8) & 0xFF; }

}  // namespace

void Reset() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.log.clear();
  s.fail_countdown = 0;
  s.gather = 0;
  SetExportBlock({});
  ForgetTensorChange();
}

std::vector<LoggedCall> CallLog() {
  const std::lock_guard lock(state().mutex);
  return state().log;
}

Counters GetCounters() {
  const std::lock_guard lock(state().mutex);
  Counters counters = state().counters;
  counters.live_nets = LiveNets();
  return counters;
}

bool FailNthCall(int n, int status) {
  const std::lock_guard lock(state().mutex);
  const bool pending = state().fail_countdown > 0;
  state().fail_countdown = n;
  state().fail_status = status;
  return pending;
}

void GatherOpens(int callers) {
  const std::lock_guard lock(state().mutex);
  state().gather = callers;
}

void SupplyExportBlock(std::span<const std::byte> block) { SetExportBlock(block); }

void ChangeTensorAnswer(uint32_t tensor, size_t byte, uint32_t word) { SetTensorChange(tensor, byte, word); }

uint32_t LastQueryValue() { return QueryValue(); }

}  // namespace fastrpc_standin

using namespace fastrpc_standin;

extern "C" {

int remote_handle_open(const char* name, uint32_t* handle) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (FailsNow(s)) return s.fail_status;
  if (!name || !handle || std::strcmp(name, "lumo_1_1") != 0) return kBadCall;
  ++s.opening;
  s.gathered.notify_all();
  s.gathered.wait(lock, [&] { return s.opening >= s.gather; });
  *handle = s.next_handle++;
  s.open_handles.insert(*handle);
  ++s.counters.opens;
  return 0;
}

int remote_handle_close(uint32_t handle) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  if (s.open_handles.erase(handle) == 0) return kBadHandle;
  ++s.counters.closes;
  return 0;
}

int remote_handle_invoke(uint32_t handle, uint32_t scalars, RemoteBuffer* buffers) {
  State& s = state();
  const size_t count = ScalarsInputs(scalars) + ScalarsOutputs(scalars);
  {
    const std::lock_guard lock(s.mutex);
    LoggedCall call{handle, scalars, {}, {}};
    if (buffers) call.buffers.assign(buffers, buffers + count);
    if (buffers && count > 0 && buffers[0].data) {
      const auto* first = static_cast<const std::byte*>(buffers[0].data);
      call.scalars_in.assign(first, first + buffers[0].length);
    }
    s.log.push_back(std::move(call));
    if (FailsNow(s)) return s.fail_status;
    if (!s.open_handles.contains(handle)) return kBadHandle;
  }
  if (!buffers && count > 0) return kBadCall;
  return Serve(scalars, {buffers, count});
}

void* rpcmem_alloc(int heap_id, uint32_t flags, int size) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  if (FailsNow(s) || heap_id != 25 || flags != 1 || size <= 0) return nullptr;
  void* block = std::malloc(static_cast<size_t>(size));
  if (block) ++s.counters.live_shared_blocks;
  return block;
}

void rpcmem_free(void* block) {
  if (!block) return;
  State& s = state();
  const std::lock_guard lock(s.mutex);
  --s.counters.live_shared_blocks;
  std::free(block);
}
}
