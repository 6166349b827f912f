// How a caller describes its buffers to the Input and Output nodes. The two sides mirror each other. A setter
// raises its side's NetFlags bit only when it changes something, and every function accepts a missing node.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/net_image.h"

namespace zeltora::nn {

// Copies up to the first value that is not positive.
void CopyWhilePositive(const int32_t* values, std::span<int32_t> target);

// Copies `dims` without the trailing ones below 2, then a 0 if there is room, and returns how many it
// copied; with a null `out`, how many there are.
uint32_t CopySignificantDims(const Dims& dims, int32_t* out, uint32_t capacity);

enum class IoSide { kInput, kOutput };

template <IoSide kSide>
struct IoNode {
  // None for a null image or an index out of range.
  static Ref<NodeRecord> Find(NetImage net, uint32_t index);

  static void SetData(NetImage net, Ref<NodeRecord> node, void* data);
  static void SetDims(NetImage net, Ref<NodeRecord> node, const int32_t* dims);
  static void SetAlign(NetImage net, Ref<NodeRecord> node, const int32_t* align);
  static void SetDataType(NetImage net, Ref<NodeRecord> node, DataTypeCode type);
  static void SetLayout(NetImage net, Ref<NodeRecord> node, LayoutCode layout);

  static void* GetData(NetImage net, Ref<NodeRecord> node);
  static void GetTensor(NetImage net, Ref<NodeRecord> node, TensorRecord** tensor);
  // An output prepares the network first, so that its dims follow from the inputs as now described.
  static uint32_t GetDims(NetImage net, Ref<NodeRecord> node, int32_t* dims, uint32_t capacity);
  static float GetScale(NetImage net, Ref<NodeRecord> node);
  static uint32_t GetZeroPoint(NetImage net, Ref<NodeRecord> node);
};

using InputNode = IoNode<IoSide::kInput>;
using OutputNode = IoNode<IoSide::kOutput>;

inline constexpr auto mf_Kivo_GetInputNode = &InputNode::Find;
inline constexpr auto mf_Kivo_InputNode_SetData = &InputNode::SetData;
inline constexpr auto mf_Kivo_InputNode_SetDims = &InputNode::SetDims;
inline constexpr auto mf_Kivo_InputNode_SetAlign = &InputNode::SetAlign;
inline constexpr auto mf_Kivo_InputNode_SetDataType = &InputNode::SetDataType;
inline constexpr auto mf_Kivo_InputNode_SetLayout = &InputNode::SetLayout;
inline constexpr auto mf_Kivo_InputNode_GetData = &InputNode::GetData;
inline constexpr auto mf_Kivo_InputNode_GetTensor = &InputNode::GetTensor;
inline constexpr auto mf_Kivo_InputNode_GetDims = &InputNode::GetDims;

inline constexpr auto mf_Kivo_GetOutputNode = &OutputNode::Find;
inline constexpr auto mf_Kivo_OutputNode_SetData = &OutputNode::SetData;
inline constexpr auto mf_Kivo_OutputNode_SetDims = &OutputNode::SetDims;
inline constexpr auto mf_Kivo_OutputNode_SetAlign = &OutputNode::SetAlign;
inline constexpr auto mf_Kivo_OutputNode_SetDataType = &OutputNode::SetDataType;
inline constexpr auto mf_Kivo_OutputNode_SetLayout = &OutputNode::SetLayout;
inline constexpr auto mf_Kivo_OutputNode_GetData = &OutputNode::GetData;
inline constexpr auto mf_Kivo_OutputNode_GetTensor = &OutputNode::GetTensor;
inline constexpr auto mf_Kivo_OutputNode_GetDims = &OutputNode::GetDims;

// The caller's buffer, or null.
void* mf_Kivo_GetInputData(NetImage net, uint32_t index);
void* mf_Kivo_GetOutputData(NetImage net, uint32_t index);

// The blocks that the caller gave to the loader. A CPU network has forgotten where its workspace began.
const void* mf_Kivo_GetParamBlob(NetImage net);
void* mf_Kivo_GetWorkspace(NetImage net);

}  // namespace zeltora::nn
