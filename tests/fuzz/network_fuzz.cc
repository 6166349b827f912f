// Queries, loads and releases corrupt networks. Random bytes never get past the header, so an input is a
// list of edits to a sound image: a byte that picks the image, then 7 bytes for each edit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "nn/core/tensor_size.h"
#include "nn/fixtures/hand_laid_net.h"
#include "nn/fixtures/recording_backend.h"

namespace zeltora::nn {

// Supplies the engine parts that the library looks up, so that networks load against the recording
// backend.
std::span<const EnginePart> LinkedParts() { return test::RecordingParts(); }

namespace {

// Caps what a corrupt header can make the fuzzer allocate. A network that asks for more is loaded
// with a workspace that is too small.
constexpr uint32_t kLargestWorkspace = 1 << 20;

struct Edit {
  enum Kind : uint8_t {
    kStore,
    kAdd,
    kCopyWord,
    kStoreCode,
    kStoreInWeights,
    kCutImage,
    kCutWeights,
    kKindCount
  };

  uint8_t kind;
  Field<uint16_t> position;
  Field<uint32_t> value;
};

// A new vector instead of a resize, so that the heap block ends near the cut and a read past it
// can be noticed.
void Cut(std::vector<uint8_t>& blob, uint32_t length) {
  blob = std::vector<uint8_t>(blob.begin(), blob.begin() + length);
}

void Apply(const Edit& edit, test::HandLaidNet& n) {
  // Counted anew for each edit, because an earlier one may have cut the image. With 10 words left,
  // position 23 means word 3.
  const auto words = static_cast<uint32_t>(n.image.size() / 4);
  const uint32_t word = edit.position % words;
  switch (edit.kind % Edit::kKindCount) {
    case Edit::kStore:
      return n.Put(0, word, edit.value);
    case Edit::kAdd:
      // Only the low byte counts, as a signed step: 0xff subtracts 1.
      return n.Put(0, word, n.Get(0, word) + static_cast<int8_t>(edit.value.get()));
    case Edit::kCopyWord:
      return n.Put(0, word, n.Get(0, edit.value % words));
    case Edit::kStoreCode:
      return n.Put(0, word, ObjectCode::Stored(OpRegistry()[edit.value % OpRegistry().size()].code).word);
    case Edit::kStoreInWeights:
      n.params[edit.position % n.params.size()] = static_cast<uint8_t>(edit.value.get());
      return;
    case Edit::kCutImage:
      // At least one word stays, and below at least one weight byte, so the remainders taken by
      // later edits never divide by zero.
      return Cut(n.image, 4 * (word + 1));
    default:
      return Cut(n.params, 1 + edit.position % n.params.size());
  }
}

void Touch(const std::byte* data, uint64_t size) {
  if (!data || size == 0) return;
  // Volatile keeps the compiler from dropping reads whose result is unused. The first and last
  // byte are enough to show a range that leaves its buffer.
  const volatile std::byte* bytes = data;
  static_cast<void>(bytes[0] | bytes[size - 1]);
}

// What operators would read of a network that has loaded.
void TouchTensors(NetImage net) {
  const DeviceCode device = net.header().device;
  for (const Ref<TensorRecord> tensor : net.items(net.header().tensors)) {
    Touch(net.at(tensor).data_as<std::byte>(), CpuActivationBytes(net.at(tensor)));
  }
  ForEachNode(net, [&](Node node) {
    for (uint32_t k = 0; k < node.constant_count(); ++k) {
      Touch(node.constant_data<std::byte>(k), ConstantBytes(node.constant(k), device));
    }
    return KivoStatus::kOk;
  });
}

void Use(Kivo_Net net) {
  TouchTensors(NetImage(net));
  const uint32_t first = 0;
  int32_t dims[kRank];
  mf_Kivo_GetInputDims(net, first, dims, kRank);
  mf_Kivo_GetOutputScale(net, first);
  mf_Kivo_SetPartialRun(net, &first, 1, &first, 1);
  mf_Kivo_GetOutputDims(net, first, dims, kRank);
}

void Fuzz(uint8_t choice, std::span<const Edit> edits) {
  // One byte picks the whole set-up. For 31: device 3 (31 % 3 = 1), level 1 (10 % 4 = 2), build
  // 342 (2 % 2 = 0), and memory owned by the library (31 / 24 = 1).
  test::HandLaidNet n(
      {.device = 2 + choice % 3u, .level = choice / 3 % 4 - 1, .build = choice / 12 % 2 ? 36u : 342u});
  for (const Edit& edit : edits) Apply(edit, n);

  uint32_t workspace_size = 0;
  // The query gets a pointer without a length, so a shorter image must not reach it.
  if (n.image.size() >= mf_Kivo_GetNetHeaderSize()) {
    workspace_size = mf_Kivo_QueryNet(n.image.data(), QueryKey::kWorkspaceSize);
    mf_Kivo_QueryNet(n.image.data(), QueryKey::kBackendWorkspaceSize);
  }
  n.workspace = std::vector<uint8_t>(std::min(workspace_size, kLargestWorkspace));
  const bool own_memory = choice / 24 % 2 && workspace_size <= kLargestWorkspace;
  const KivoStatus status = own_memory ? mf_Kivo_LoadNetOwnMemory(&n.handle, n.image.data(), n.image.size(),
                                                                  n.params.data(), n.params.size())
                                       : n.Load();
  if (!Failed(status)) Use(n.handle);
  // Release has to succeed after a failed load too.
  if (Failed(n.Release())) std::abort();
}

}  // namespace
}  // namespace zeltora::nn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zeltora::nn::Edit;
  // Bytes at the end that do not fill an edit are ignored. The edits are read in place at an odd
  // offset, so Edit must not need alignment.
  if (size > 0)
    zeltora::nn::Fuzz(data[0], {reinterpret_cast<const Edit*>(data + 1), (size - 1) / sizeof(Edit)});
  return 0;
}
