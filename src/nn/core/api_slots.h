// Turns the core's functions into slots of a BackendApiTable whose handle is the image.
#pragma once

#include <cstdint>

#include "nn/core/backend.h"
#include "nn/core/io_nodes.h"

namespace zeltora::nn {

template <auto kFunction>
struct SlotFor;

template <class Result, class... Args, Result (*kFunction)(NetImage, Args...)>
struct SlotFor<kFunction> {
  static Result Call(Kivo_Net handle, Args... args) { return kFunction(NetImage(handle), args...); }
};

template <auto kFindNode, auto kFunction>
struct IndexedSlotFor;

template <auto kFindNode, class Result, class... Args,
          Result (*kFunction)(NetImage, Ref<NodeRecord>, Args...)>
struct IndexedSlotFor<kFindNode, kFunction> {
  static Result Call(Kivo_Net handle, uint32_t index, Args... args) {
    const NetImage net(handle);
    return kFunction(net, kFindNode(net, index), args...);
  }
};

// The slot takes a handle in place of the function's image, and an index in place of its node.
template <auto kFunction>
inline constexpr auto kOnImage = &SlotFor<kFunction>::Call;
template <auto kFunction>
inline constexpr auto kOnInput = &IndexedSlotFor<mf_Kivo_GetInputNode, kFunction>::Call;
template <auto kFunction>
inline constexpr auto kOnOutput = &IndexedSlotFor<mf_Kivo_GetOutputNode, kFunction>::Call;

template <class... Args>
KivoStatus Unsupported(Kivo_Net, Args...) {
  return KivoStatus::kUnsupported;
}

inline uint32_t QueryImage(const NetHeader& header, QueryKey key) {
  if (key == QueryKey::kBackendWorkspaceSize) return header.workspace_size;
  return key == QueryKey::kCapability1 || key == QueryKey::kCapability2 || key == QueryKey::kCapability4;
}

}  // namespace zeltora::nn
