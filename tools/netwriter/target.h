// What the writer asks of a device, and what comes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "netwriter/graph.h"

namespace zeltora::nn::writer {

struct SaveOptions {
  uint32_t build = kEngineVersion.build;  // CPU operators take an older network's scratch from the heap
  // For finding stray accesses: at least so many unused bytes follow each constant and, on the CPU, each
  // tensor and scratch, and no memory is used twice. A multiple of 16.
  uint32_t guard_bytes = 0;
};

// Counted from the first byte of a ParamBlob or a workspace.
struct ByteRange {
  size_t offset = 0;
  size_t size = 0;
};

struct SavedNet {
  std::vector<std::byte> image;   // the NetBlob
  std::vector<std::byte> params;  // the ParamBlob

  // The bytes that operators have a right to.
  std::vector<ByteRange> constant_ranges;
  std::vector<ByteRange> workspace_ranges;
};

struct WorkspaceUse {
  uint32_t size = 0;
  std::vector<ByteRange> ranges;  // of the tensors and scratches in it
};

// Its steps are called in this order, on a graph whose shapes are inferred. They leave every OpEnv and the
// plan with a stored code (ObjectCode::Stored) and without pointers. The writer then lays the constants out,
// 128 bytes apart.
class Target {
 public:
  virtual ~Target() = default;

  virtual DeviceCode device() const = 0;

  // Gives every layer its OpEnv, its constants the form that the operator reads, and tensors their
  // alignments.
  virtual void MakeOperators(Graph& graph) const = 0;

  // Gives the header a memory plan, every activation a data slot, and operators their scratch.
  virtual WorkspaceUse PlanMemory(Graph& graph, const SaveOptions& options) const = 0;
};

SavedNet Save(Graph graph, const Target& target, const SaveOptions& options);

}  // namespace zeltora::nn::writer
