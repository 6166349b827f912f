// A network while it is written: an image with its nodes and tensors, and beside it what the image does not
// hold yet. NetWriter fills it; a Target finishes a copy of it for one device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netwriter/constant.h"
#include "netwriter/write_error.h"
#include "nn/core/layers/layers.h"
#include "nn/core/net_image.h"
#include "nn/core/op_codes.h"

namespace zeltora::nn::writer {

using TensorRef = Ref<TensorRecord>;

// A tensor inside a GPU OpEnv that needs memory while its layer runs, and the word that names that memory.
struct ScratchUse {
  TensorRef tensor;
  Ref<Field<int32_t>> block;
};

struct Layer {
  LayerCode code;
  Ref<NodeRecord> node;
  std::vector<TensorRef> inputs;
  std::vector<TensorRef> outputs;
  std::vector<Constant> constants;  // change them through Graph::SetConstants

  // Wishes, which a target ignores when they are another device's.
  std::optional<OpCode> op;
  std::optional<LayoutCode> packing;  // of the weights

  std::vector<ScratchUse> scratch;  // from one step of a target to the next
};

// For messages.
std::string Describe(const Layer& layer);

// Tensors that occupy the same memory, from the layer that writes the first to the last that reads any.
struct Storage {
  std::vector<TensorRef> tensors;
  size_t first_layer = 0;
  size_t last_layer = 0;
};

class Graph {
 public:
  explicit Graph(uint32_t extension_level);

  // Good until a layer is added; Refs stay good for ever, in the saved image too.
  NetImage image() const { return NetImage(block_.data()); }
  Node node(const Layer& layer) const { return {image(), layer.node}; }
  TensorRecord& tensor(TensorRef ref) const { return image().at(ref); }

  // In order of execution: the inputs first, the outputs last.
  std::vector<Layer>& layers() { return layers_; }
  const std::vector<Layer>& layers() const { return layers_; }
  Layer& ProducerOf(TensorRef ref);

  // A node with its type's default parameters, and new output tensors.
  Layer& AddLayer(LayerCode code, const std::vector<TensorRef>& inputs, size_t output_count);
  void InferShape(const Layer& layer) const;

  // Gives the node a fresh record for each.
  void SetConstants(Layer& layer, std::vector<Constant> constants);

  // A new record in the header's list of activations.
  TensorRef AddTensor();

  // Zeroed records in the image.
  template <class T>
  Ref<T> Allocate(size_t count = 1) {
    return {AllocateBytes(count * sizeof(T))};
  }
  uint32_t AllocateBytes(size_t bytes);

  // Alignments that replace the target's own.
  void RequestAlignment(TensorRef ref, const Dims& align) { alignments_[ref.offset] = align; }
  std::optional<Dims> RequestedAlignment(TensorRef ref) const;

  // For a layer that moves no data: its output is its input's memory.
  void ShareStorage(TensorRef output, TensorRef input) { storage_owners_[output.offset] = input; }

  // Of every tensor that a layer writes, in order of first use.
  std::vector<Storage> Storages() const;

  // Makes the image end `spare` bytes after its last record. Holes before that are abandoned.
  void SetSpareBytes(size_t spare);

  const std::vector<std::byte>& bytes() const { return block_; }

 private:
  void FillList(OffsetList& list, const std::vector<TensorRef>& tensors) const;

  mutable std::vector<std::byte> block_;  // a NetImage is never const
  std::vector<Layer> layers_;
  std::map<uint32_t, Dims> alignments_;
  std::map<uint32_t, TensorRef> storage_owners_;
};

void SetFormat(TensorRecord& tensor, const TensorFormat& format);
TensorFormat FormatOf(const TensorRecord& tensor);

}  // namespace zeltora::nn::writer
