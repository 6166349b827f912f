// Access to the records of a network image. Both views are pointers in all but name: pass them by value.
// Neither checks anything, for the loader has validated every offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/records.h"

namespace zeltora::nn {

class NetImage {
 public:
  explicit NetImage(void* image) : base_(static_cast<std::byte*>(image)) {}

  explicit operator bool() const { return base_ != nullptr; }
  std::byte* base() const { return base_; }

  template <class T>
  T& at(Ref<T> ref) const {
    static_assert(alignof(T) == 1, "build the record from Fields");
    return *reinterpret_cast<T*>(base_ + ref.offset);
  }

  template <class T>
  std::span<T> at(Ref<T> first, size_t count) const {
    return {&at(first), count};
  }

  // The inverse of at().
  template <class T>
  Ref<T> RefOf(const T& record) const {
    return {static_cast<uint32_t>(static_cast<const std::byte*>(static_cast<const void*>(&record)) - base_)};
  }

  NetHeader& header() const { return at(Ref<NetHeader>{}); }
  NetFlags& flags() const { return header().flags; }
  uint32_t writer_build() const { return header().writer_version.get().build; }

  // Ask HasExtension before touching ext().
  NetHeaderExt& ext() const { return at(Ref<NetHeaderExt>{sizeof(NetHeader)}); }
  bool HasExtension(uint32_t level = 0) const {
    return flags().Has(NetFlags::kExtensions) && ext().level >= level;
  }

  // The bound block, or null.
  ExternalDataBlock* external_data() const {
    return HasExtension(NetHeaderExt::kExternalDataLevel) ? ext().external_data.get() : nullptr;
  }

  // Of a CPU network; may be none.
  Ref<TensorRecord> cache_tensor() const {
    return {HasExtension() ? ext().cache_tensor_or_arena_size.get() : 0};
  }

  std::span<Field<uint32_t>> values(const U32Array& array) const { return at(array.values, array.count); }
  std::span<FreeRange> ranges(const OffsetHeap& heap) const { return at(heap.ranges, heap.count); }

  template <class T>
  std::span<Ref<T>> items(const RefArray<T>& array) const {
    return at(array.values.template as<Ref<T>>(), array.count);
  }

  // `list` lies in the image. T is Field<uint32_t> or a Ref.
  template <class T = Ref<TensorRecord>>
  std::span<T> items(const OffsetList& list) const {
    return at(list.count == 1 ? RefOf(list.first).as<T>() : Ref<T>{list.first}, list.count);
  }

  // A list of one answers every index with its element; operators rely on that.
  uint32_t element(const OffsetList& list, uint32_t index) const {
    return list.count == 1 ? list.first : at(Ref<Field<uint32_t>>{list.first + 4 * index});
  }

  template <class T = std::byte>
  const T* constant_data(const TensorRecord& constant) const {
    return AddressIn<const T>(header().param_base, constant.data_slot);
  }

  // The first byte of the workspace has offset kRegionBias.
  template <class T = std::byte>
  T* workspace(uint32_t offset = kRegionBias) const {
    return AddressIn<T>(header().workspace_base, offset);
  }

  template <class T = std::byte>
  const T* param_blob() const {
    return AddressIn<const T>(header().param_base, kRegionBias);
  }

 private:
  template <class T>
  static T* AddressIn(uintptr_t region_base, uint32_t offset) {
    return std::bit_cast<T*>(region_base + offset);
  }

  std::byte* base_;
};

class Node {
 public:
  Node(NetImage net, Ref<NodeRecord> ref) : net_(net), ref_(ref) {}
  Node(NetImage net, const NodeRecord& record) : Node(net, net.RefOf(record)) {}

  NetImage net() const { return net_; }
  Ref<NodeRecord> ref() const { return ref_; }
  NodeRecord& record() const { return net_.at(ref_); }

  uint32_t input_count() const { return record().inputs.count; }
  uint32_t output_count() const { return record().outputs.count; }
  uint32_t constant_count() const { return record().constants.count; }

  // See NetImage::element for a list of one.
  TensorRecord& input(uint32_t index = 0) const { return tensor(record().inputs, index); }
  TensorRecord& output(uint32_t index = 0) const { return tensor(record().outputs, index); }
  TensorRecord& constant(uint32_t index = 0) const { return tensor(record().constants, index); }

  template <class T>
  const T* constant_data(uint32_t index = 0) const {
    return net_.constant_data<T>(constant(index));
  }

  // Params describes what follows the NodeRecord.
  template <class Params>
  Params& params() const {
    return net_.at(Ref<Params>{ref_.offset + uint32_t{sizeof(NodeRecord)}});
  }

  // Env describes the whole OpEnv, from its code on.
  template <class Env = OpEnv>
  Env& env() const {
    return net_.at(record().op_env.as<Env>());
  }

 private:
  TensorRecord& tensor(const OffsetList& list, uint32_t index) const {
    return net_.at(Ref<TensorRecord>{net_.element(list, index)});
  }

  NetImage net_;
  Ref<NodeRecord> ref_;
};

// Calls `visit(Node)` for inputs, middle nodes and outputs in turn, and returns the first failure.
template <class Visit>
KivoStatus ForEachNode(NetImage net, const NodeLists& lists, Visit&& visit) {
  for (const NodeList* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
    for (const Ref<NodeRecord> node : net.items(*list)) {
      if (const KivoStatus status = visit(Node(net, node)); Failed(status)) return status;
    }
  }
  return KivoStatus::kOk;
}

template <class Visit>
KivoStatus ForEachNode(NetImage net, Visit&& visit) {
  return ForEachNode(net, net.header().nodes, visit);
}

}  // namespace zeltora::nn
