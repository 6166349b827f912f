/*
 * Turns a graph into an image and a block of constants that carry the same pairing id. Save works
 * on its own copy of the graph: the target makes operators and plans memory, then the constants
 * are laid out and their offsets written into the nodes. The id comes last, since it is a hash
 * over both blocks.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/numeric.h"
#include "netwriter/target.h"
#include "nn/core/offset_heap.h"
#include "nn/core/partial_run.h"

namespace zeltora::nn::writer {
namespace {

constexpr uint32_t kRegionHeapSize = 0xC0000000;
constexpr size_t kConstantAlignment = 128;  // of a GPU's sub-buffers

// What a target may add to the image, and what a loaded network may.
constexpr size_t kTargetBytes = 16 * 1024;
constexpr size_t kTargetBytesPerLayer = 8 * 1024;
constexpr size_t kRunTimeBytes = 256;

void StartHeader(NetImage net, DeviceCode device, const SaveOptions& options) {
  EngineVersion version = kEngineVersion;
  version.build = options.build;
  net.header().writer_version = version;
  net.header().device = device;
  RequireOk(mf_Kivo_OffsetHeap_Init(net, kParameterHeap, kFirstConstantOffset, kRegionHeapSize),
            "making a heap");
  RequireOk(mf_Kivo_OffsetHeap_Init(net, kWorkspaceHeap, kRegionBias, kRegionHeapSize), "making a heap");
}

// Runs after the memory plan has set workspace_size, and only ever raises it.
void MakeRoomForPartialRuns(NetImage net) {
  RequireOk(mf_Kivo_ResetPartialRun(net), "making the lists of partial runs");
  Field<uint32_t>& size = net.header().workspace_size;
  size = std::max(size.get(), static_cast<uint32_t>(PartialRunWorkspaceSize(net)));
}

void LayOutConstants(const Graph& graph, uint32_t guard_bytes, SavedNet& saved) {
  saved.params.resize(sizeof(ParamBlobHeader));
  for (const Layer& layer : graph.layers()) {
    for (uint32_t index = 0; index < layer.constants.size(); ++index) {
      const std::vector<std::byte>& bytes = layer.constants[index].bytes;
      // With no guard, 100 bytes take 128; 128 bytes with a guard of 16 make 144 and take 256. An
      // empty constant counts as one byte, so it still gets a slot of its own.
      const size_t room = RoundUp(std::max<size_t>(bytes.size() + guard_bytes, 1), kConstantAlignment);
      // The size is tested before the cast, which would cut a larger one down to 32 bits. Both
      // failures end as offset 0.
      const uint32_t offset = room < kRegionHeapSize ? mf_Kivo_OffsetHeap_Alloc(graph.image(), kParameterHeap,
                                                                                static_cast<uint32_t>(room))
                                                     : 0;
      Require(offset != 0, "the weights are too large");
      graph.node(layer).constant(index).data_slot = offset;

      // Slots are biased by kRegionBias, while positions in the block count from its first byte.
      const size_t start = offset - kRegionBias;
      // Relies on each offset lying above the last, as a lower end would cut off earlier
      // constants. The added bytes are zero, which keeps padding from varying the hash.
      saved.params.resize(start + room);
      std::copy(bytes.begin(), bytes.end(), saved.params.data() + start);
      saved.constant_ranges.push_back({start, bytes.size()});
    }
  }
  graph.image().header().param_size = static_cast<uint32_t>(saved.params.size());
}

// FNV-1a: the same network always gets the same id, and other weights another.
uint64_t PairingIdOf(const SavedNet& saved) {
  uint64_t hash = 0xcbf29ce484222325;
  for (const std::vector<std::byte>* block : {&saved.image, &saved.params}) {
    for (const std::byte byte : *block) hash = (hash ^ std::to_integer<uint64_t>(byte)) * 0x100000001b3;
  }
  return hash;
}

// The params header is still all zero while the hash is taken, and is filled in afterwards.
void Pair(SavedNet& saved) {
  NetHeader& header = NetImage(saved.image.data()).header();
  header.pairing_id = PairingIdOf(saved);
  const ParamBlobHeader params = {header.writer_version, header.pairing_id, {}};
  std::memcpy(saved.params.data(), &params, sizeof(params));
}

}  // namespace

SavedNet Save(Graph graph, const Target& target, const SaveOptions& options) {
  // Ten layers give 16 + 10 * 8 = 96 KiB for the target's additions.
  graph.SetSpareBytes(kTargetBytes + kTargetBytesPerLayer * graph.layers().size());
  StartHeader(graph.image(), target.device(), options);
  target.MakeOperators(graph);
  WorkspaceUse workspace = target.PlanMemory(graph, options);
  graph.image().header().workspace_size = workspace.size;
  if (graph.image().HasExtension(NetHeaderExt::kPartialRunLevel)) MakeRoomForPartialRuns(graph.image());

  SavedNet saved;
  saved.workspace_ranges = std::move(workspace.ranges);
  // Has to follow MakeOperators, which puts the constants into the form that is stored.
  LayOutConstants(graph, options.guard_bytes, saved);
  for (const Layer& layer : graph.layers()) graph.node(layer).record().code = ObjectCode::Stored(layer.code);
  // Replaces the target's allowance before the bytes are taken, so that the saved image does not
  // carry it.
  graph.SetSpareBytes(kRunTimeBytes);
  saved.image = graph.bytes();
  Pair(saved);
  return saved;
}

}  // namespace zeltora::nn::writer
