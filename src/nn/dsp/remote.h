// The client side of the remote interface lumo_1_1: ten methods, each one call of the platform's
// remote_handle_invoke. A method packs its scalar arguments into one little-endian input buffer, the first,
// and receives its scalar results in one output buffer, the first output; its data buffers follow. The
// interface is opened on first use, once for the process, and never closed.
//
// Every function returns the invoke's result, 0 on success, and copies the scalar results to its
// out-parameters only then. Without the platform library every call returns kNoBackend.
#pragma once

#include <array>
#include <cstdint>

#include "fastrpc/fastrpc.h"
#include "nn/dsp/descriptors.h"

namespace zeltora::nn::dsp {

inline constexpr uint32_t kNoRemoteHandle = 0xFFFFFFFF;
inline constexpr char kInterfaceName[] = "lumo_1_1";

// One data buffer of a run. An empty place is a null address with length 0.
struct DataPlace {
  uint64_t address = 0;
  uint32_t length = 0;
};

// The three run methods differ only in how many places each side has.
template <int kPlaces>
struct RunCall {
  uint64_t id = 0;
  DspTensorDesc* descs = nullptr;  // count of them, inputs first
  uint32_t count = 0;
  std::array<DataPlace, kPlaces> inputs{};
  std::array<DataPlace, kPlaces> outputs{};
};

int lumo_1_1_init(uint32_t a, uint32_t b, uint32_t c);
int lumo_1_1_create(const void* image, uint32_t image_length, const void* params, uint32_t params_length,
                    uint32_t workspace_size, uint64_t* id, uint32_t* value);
template <int kPlaces>
int lumo_1_1_run_places(const RunCall<kPlaces>& call, uint32_t* status_word);
int lumo_1_1_release(uint64_t id, uint32_t* value);
// The DSP fills the descriptors in place.
int lumo_1_1_get_tensors(uint64_t id, DspTensorDesc* descs, uint32_t count, uint32_t* value);
int lumo_1_1_set_buffer(uint64_t id, void* buffer, uint32_t length, uint32_t* value);
// The DSP fills the buffer in place.
int lumo_1_1_get_buffer(uint64_t id, void* buffer, uint32_t length, uint32_t* value);
int lumo_1_1_query(uint64_t id, uint32_t value, uint32_t* answer);

inline constexpr auto lumo_1_1_run = lumo_1_1_run_places<1>;
inline constexpr auto lumo_1_1_run4 = lumo_1_1_run_places<4>;
inline constexpr auto lumo_1_1_run8 = lumo_1_1_run_places<8>;

// For a caller that packs its own arguments: the process's handle, opened when needed (kNoRemoteHandle when
// that fails), and an invoke on it.
uint32_t lumo_1_1_handle();
int lumo_1_1_invoke(uint32_t scalars, RemoteBuffer* buffers);

// Compares and swaps a shared word: retries while the word still holds `expected`, and returns the value
// that it found, which is `expected` when the swap took place.
uint32_t mf_Kivo_Dsp_AtomicCas(uint32_t* word, uint32_t desired, uint32_t expected);

}  // namespace zeltora::nn::dsp
