// A list and a stack of words in a borrowed buffer, for planning without allocating. What cannot be done
// (no buffer, full, empty) gives kBadArgument. The image is passed for uniformity and never touched.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

struct WorkList {
  uint32_t capacity = 0;
  uint32_t count = 0;
  Field<uint32_t>* buffer = nullptr;
};

inline KivoStatus mf_Kivo_WorkList_Init(NetImage, WorkList& list, Field<uint32_t>* buffer,
                                        uint32_t capacity) {
  if (!buffer) return KivoStatus::kBadArgument;
  list = {.capacity = capacity, .buffer = buffer};
  return KivoStatus::kOk;
}

inline void mf_Kivo_WorkList_Clear(NetImage, WorkList& list) { list = {}; }
inline uint32_t mf_Kivo_WorkList_Count(NetImage, const WorkList& list) { return list.count; }
inline bool mf_Kivo_WorkList_IsEmpty(NetImage, const WorkList& list) { return list.count == 0; }
inline bool mf_Kivo_WorkList_IsFull(NetImage, const WorkList& list) { return list.count == list.capacity; }

inline bool mf_Kivo_WorkList_Contains(NetImage, const WorkList& list, uint32_t value) {
  return std::find(list.buffer, list.buffer + list.count, value) != list.buffer + list.count;
}

inline KivoStatus mf_Kivo_WorkList_Append(NetImage net, WorkList& list, uint32_t value) {
  if (mf_Kivo_WorkList_IsFull(net, list)) return KivoStatus::kBadArgument;
  list.buffer[list.count++] = value;
  return KivoStatus::kOk;
}

inline KivoStatus mf_Kivo_WorkList_RemoveLast(NetImage net, WorkList& list) {
  if (mf_Kivo_WorkList_IsEmpty(net, list)) return KivoStatus::kBadArgument;
  list.buffer[--list.count] = 0;
  return KivoStatus::kOk;
}

// A stack is a list used at its end. Its top is count - 1, so that a cleared stack is empty and full at once:
// a push after Clear is refused instead of written through the null buffer.
using WorkStack = WorkList;

inline constexpr auto mf_Kivo_WorkStack_Init = mf_Kivo_WorkList_Init;
inline constexpr auto mf_Kivo_WorkStack_Clear = mf_Kivo_WorkList_Clear;
inline constexpr auto mf_Kivo_WorkStack_Count = mf_Kivo_WorkList_Count;
inline constexpr auto mf_Kivo_WorkStack_IsEmpty = mf_Kivo_WorkList_IsEmpty;
inline constexpr auto mf_Kivo_WorkStack_IsFull = mf_Kivo_WorkList_IsFull;
inline constexpr auto mf_Kivo_WorkStack_Push = mf_Kivo_WorkList_Append;
inline constexpr auto mf_Kivo_WorkStack_Pop = mf_Kivo_WorkList_RemoveLast;

inline KivoStatus mf_Kivo_WorkStack_Top(NetImage net, const WorkStack& stack, uint32_t* value) {
  if (mf_Kivo_WorkStack_IsEmpty(net, stack)) return KivoStatus::kBadArgument;
  *value = stack.buffer[stack.count - 1];
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
