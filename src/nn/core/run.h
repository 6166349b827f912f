// Running a network. Setters only raise NetFlags; a run first catches up with them, and when none is
// raised it is nothing but one call for each node.
#pragma once

#include <cstdint>

#include "nn/core/backend.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

// Where an interrupted run goes on. Begin with zeros.
struct RunProgress {
  static constexpr uint32_t kNotStarted = 0;
  static constexpr uint32_t kRunning = 1;  // anything above: finished

  uint32_t node = 0;
  uint32_t list = 0;  // inputs, middle, outputs
  uint32_t stage = kNotStarted;
  uint32_t stop_requested = 0;  // set by the callback

  bool operator==(const RunProgress&) const = default;
};

struct RunCallback {
  void (*after_node)(RunProgress*);
};

// Needs no backend.
KivoStatus mf_Kivo_InferShapes(NetImage net);

// Refreshes inputs and outputs, infers shapes and prepares the operators, as far as the flags ask. After a
// failure the next call tries again.
KivoStatus mf_Kivo_PrepareNet(NetImage net);

// Prepares and runs every node, whatever partial run is set.
KivoStatus RunAllNodes(NetImage net, const RunOptions* options);

// Prepares and runs the nodes of the partial run, or else all. Returns kInterrupted when the callback or an
// operator stops it; a call with the same `progress` resumes. `progress` and `callback` may be null.
KivoStatus mf_Kivo_RunNodes(NetImage net, const RunOptions* options, RunProgress* progress,
                            const RunCallback* callback);

}  // namespace zeltora::nn
