/*
 * Turns each method of the remote interface into a single call of remote_handle_invoke. A wrapper
 * packs its scalars into a record on its own stack, lists that record and the data buffers with
 * inputs before outputs, and hands the list to Invoke, which derives the scalars word and fetches
 * the shared handle. InvokeForWord and InvokeInPlace cover the shapes that several methods share.
 * The handle is the one piece of state that calls share, and it is changed only through
 * mf_Kivo_Dsp_AtomicCas.
 */
#include "nn/dsp/remote.h"

#include <atomic>
#include <span>

#include "nn/core/codes.h"
#include "nn/dsp/platform_imports.h"

namespace zeltora::nn::dsp {
namespace {

// Installed once by compare-and-swap, read without a lock.
alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t g_remote_handle = kNoRemoteHandle;

// When two threads open at once, the one that installs its handle first wins and the other closes its own.
// A failed open goes on with the unopened handle: the invoke then fails and says why.
uint32_t AcquireHandle() {
  const uint32_t current = std::atomic_ref(g_remote_handle).load(std::memory_order_acquire);
  if (current != kNoRemoteHandle) return current;
  uint32_t opened = kNoRemoteHandle;
  // A failure leaves g_remote_handle untouched, so the next call tries to open again.
  if (!remote_handle_open || remote_handle_open(kInterfaceName, &opened) != 0) return current;
  const uint32_t found = mf_Kivo_Dsp_AtomicCas(&g_remote_handle, opened, kNoRemoteHandle);
  if (found == kNoRemoteHandle) return opened;
  // The losing handle was never published, so no other thread can be using it when it is closed.
  if (remote_handle_close) remote_handle_close(opened);
  return found;
}

// The inputs come first in `buffers`.
int Invoke(uint32_t method, size_t inputs, std::span<RemoteBuffer> buffers) {
  if (!remote_handle_invoke) return static_cast<int>(KivoStatus::kNoBackend);
  const auto outputs = static_cast<uint32_t>(buffers.size() - inputs);
  // The method sits in bits 24 and up, the input count from bit 16 and the output count from bit
  // 8. A one-place run has 5 buffers of which 3 are inputs, giving 2 << 24 | 3 << 16 | 2 << 8 =
  // 0x02030200.
  const uint32_t scalars = method << 24 | static_cast<uint32_t>(inputs) << 16 | outputs << 8;
  return remote_handle_invoke(AcquireHandle(), scalars, buffers.data());
}

// Points at the record itself and copies nothing. The record must outlive the invoke, and fields
// set after this call still go out, which lumo_1_1_run_places relies on.
template <class Record>
RemoteBuffer Scalars(Record& record) {
  return {&record, sizeof(Record)};
}

// RemoteBuffer has one pointer type for both directions, hence the const_cast. The position in the
// list, not the type, decides whether a buffer is an input.
RemoteBuffer Data(const void* data, uint64_t length) { return {const_cast<void*>(data), length}; }

RemoteBuffer Data(DataPlace place) {
  return {std::bit_cast<void*>(static_cast<uintptr_t>(place.address)), place.length};
}

// The count is widened first so that the product cannot wrap at 32 bits.
RemoteBuffer Descriptors(DspTensorDesc* descs, uint32_t count) {
  return {descs, uint64_t{count} * sizeof(DspTensorDesc)};
}

// The scalar records of the methods. Each is value-initialised, so that its padding goes out as zeros.
struct InitIn {
  uint32_t a, b, c;
};

struct CreateIn {
  uint32_t image_length, params_length, workspace_size;
};

struct CreateOut {
  uint64_t id;
  uint32_t value;
  uint32_t padding;
};

// The size is 16 + 8 * kPlaces bytes. The last word fills the record up to a multiple of 8, which
// the alignment of id would otherwise do with unnamed bytes.
template <int kPlaces>
struct RunIn {
  uint64_t id;
  uint32_t count;
  uint32_t input_lengths[kPlaces];
  uint32_t output_lengths[kPlaces];
  uint32_t padding;
};

struct IdIn {
  uint64_t id;
};

// A length or a value, sent once or twice.
struct IdWordsIn {
  uint64_t id;
  uint32_t word;
  // The size again for the in-place methods, 0 for set_buffer and query.
  uint32_t second;
};

struct WordOut {
  uint32_t value;
};

// The records are sent as raw bytes, so their sizes are part of the wire format; a changed field
// must fail here and not at run time.
static_assert(sizeof(InitIn) == 12 && sizeof(CreateIn) == 12 && sizeof(CreateOut) == 16);
static_assert(sizeof(RunIn<1>) == 24 && sizeof(RunIn<4>) == 48 && sizeof(RunIn<8>) == 80);
static_assert(sizeof(IdIn) == 8 && sizeof(IdWordsIn) == 16 && sizeof(WordOut) == 4);

// These numbers travel in the scalars word, so an existing one must keep its value.
enum Method : uint32_t {
  kInit = 0,
  kCreate = 1,
  kRun = 2,
  kRun4 = 3,
  kRun8 = 4,
  kRelease = 5,
  kGetTensors = 6,
  kSetBuffer = 7,
  kGetBuffer = 8,
  kQuery = 9,
};

template <int kPlaces>
constexpr Method kRunMethod = kPlaces == 1   ? kRun
                              : kPlaces == 4 ? kRun4
                                             : kRun8;

// A method whose scalar result is one word.
int InvokeForWord(Method method, size_t inputs, std::span<RemoteBuffer> buffers, WordOut& out,
                  uint32_t* value) {
  const int result = Invoke(method, inputs, buffers);
  // `out` is the record that `buffers` points to, so it holds the answer only once the invoke has
  // returned.
  if (result == 0) *value = out.value;
  return result;
}

// The DSP answers in place: the same memory goes out as an input and comes back as an output. Its size goes
// twice in the scalars.
int InvokeInPlace(Method method, uint64_t id, uint32_t size, RemoteBuffer data, uint32_t* value) {
  IdWordsIn in{id, size, size};
  WordOut out{};
  // Two inputs, then two outputs, with `data` listed on both sides.
  RemoteBuffer buffers[] = {Scalars(in), data, Scalars(out), data};
  return InvokeForWord(method, 2, buffers, out, value);
}

}  // namespace

// Note the order of the arguments: the new value comes before the expected one.
uint32_t mf_Kivo_Dsp_AtomicCas(uint32_t* word, uint32_t desired, uint32_t expected) {
  std::atomic_ref<uint32_t> shared(*word);
  uint32_t found = expected;
  while (
      !shared.compare_exchange_weak(found, desired, std::memory_order_acq_rel, std::memory_order_acquire)) {
    // A weak exchange may fail although the word still holds `expected`. Then `found` is unchanged
    // and the loop tries again; only a different value ends it.
    if (found != expected) return found;
  }
  return expected;
}

int lumo_1_1_init(uint32_t a, uint32_t b, uint32_t c) {
  InitIn in{a, b, c};
  RemoteBuffer buffers[] = {Scalars(in)};
  return Invoke(kInit, 1, buffers);
}

int lumo_1_1_create(const void* image, uint32_t image_length, const void* params, uint32_t params_length,
                    uint32_t workspace_size, uint64_t* id, uint32_t* value) {
  CreateIn in{image_length, params_length, workspace_size};
  CreateOut out{};
  // Three inputs and one output, so the scalars word is 0x01030100.
  RemoteBuffer buffers[] = {Scalars(in), Data(image, image_length), Data(params, params_length),
                            Scalars(out)};
  const int result = Invoke(kCreate, 3, buffers);
  if (result == 0) {
    *id = out.id;
    *value = out.value;
  }
  return result;
}

// Inputs take slots 2 to kPlaces + 1, the result word slot kPlaces + 2, and outputs the rest. For
// four places that is inputs in 2 to 5, the word in 6 and outputs in 7 to 10, 11 buffers in all.
template <int kPlaces>
int lumo_1_1_run_places(const RunCall<kPlaces>& call, uint32_t* status_word) {
  RunIn<kPlaces> in{.id = call.id, .count = call.count};
  // Starts uninitialised; the three fixed slots and the loop together fill every entry.
  std::array<RemoteBuffer, 2 * kPlaces + 3> buffers;
  buffers[0] = Scalars(in);
  buffers[1] = Descriptors(call.descs, call.count);
  WordOut out{};
  buffers[kPlaces + 2] = Scalars(out);
  // Runs over all places, not only those in use: the method's buffer count is fixed, so an unused
  // place goes out as a null buffer of length 0.
  for (int place = 0; place < kPlaces; ++place) {
    in.input_lengths[place] = call.inputs[place].length;
    in.output_lengths[place] = call.outputs[place].length;
    buffers[2 + place] = Data(call.inputs[place]);
    buffers[kPlaces + 3 + place] = Data(call.outputs[place]);
  }
  return InvokeForWord(kRunMethod<kPlaces>, kPlaces + 2, buffers, out, status_word);
}

// The header only declares the template, so these are the place counts that other files can link
// against.
template int lumo_1_1_run_places<1>(const RunCall<1>&, uint32_t*);
template int lumo_1_1_run_places<4>(const RunCall<4>&, uint32_t*);
template int lumo_1_1_run_places<8>(const RunCall<8>&, uint32_t*);

int lumo_1_1_release(uint64_t id, uint32_t* value) {
  IdIn in{id};
  WordOut out{};
  RemoteBuffer buffers[] = {Scalars(in), Scalars(out)};
  return InvokeForWord(kRelease, 1, buffers, out, value);
}

int lumo_1_1_get_tensors(uint64_t id, DspTensorDesc* descs, uint32_t count, uint32_t* value) {
  return InvokeInPlace(kGetTensors, id, count, Descriptors(descs, count), value);
}

// The buffer is listed only as an input, so nothing comes back into it, unlike in
// lumo_1_1_get_buffer.
int lumo_1_1_set_buffer(uint64_t id, void* buffer, uint32_t length, uint32_t* value) {
  IdWordsIn in{id, length, 0};
  WordOut out{};
  RemoteBuffer buffers[] = {Scalars(in), Data(buffer, length), Scalars(out)};
  return InvokeForWord(kSetBuffer, 2, buffers, out, value);
}

// The buffer's present contents go out too, since the same memory is also an input.
int lumo_1_1_get_buffer(uint64_t id, void* buffer, uint32_t length, uint32_t* value) {
  return InvokeInPlace(kGetBuffer, id, length, Data(buffer, length), value);
}

int lumo_1_1_query(uint64_t id, uint32_t value, uint32_t* answer) {
  IdWordsIn in{id, value, 0};
  WordOut out{};
  RemoteBuffer buffers[] = {Scalars(in), Scalars(out)};
  return InvokeForWord(kQuery, 1, buffers, out, answer);
}

uint32_t lumo_1_1_handle() { return AcquireHandle(); }

// Bypasses Invoke because the caller has already packed `scalars`, which must follow the same bit
// layout, with the inputs first in `buffers`.
int lumo_1_1_invoke(uint32_t scalars, RemoteBuffer* buffers) {
  if (!remote_handle_invoke) return static_cast<int>(KivoStatus::kNoBackend);
  return remote_handle_invoke(AcquireHandle(), scalars, buffers);
}

}  // namespace zeltora::nn::dsp
