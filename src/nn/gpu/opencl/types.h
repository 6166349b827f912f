// The types and codes of the OpenCL binary interface that the backend uses. They are declared here because a
// phone's toolchain has no OpenCL headers; the library itself is found at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeltora::nn::gpu {

using ClPlatform = struct ClPlatformObject*;
using ClDevice = struct ClDeviceObject*;
using ClContext = struct ClContextObject*;
using ClQueue = struct ClQueueObject*;
using ClProgram = struct ClProgramObject*;
using ClKernelHandle = struct ClKernelObject*;
using ClMem = struct ClMemObject*;
using ClEvent = struct ClEventObject*;

using ClError = int32_t;
using ClBool = uint32_t;
using ClFlags = uint64_t;
using ClQuery = uint32_t;

using ClContextCallback = void (*)(const char*, const void*, size_t, void*);
using ClBuildCallback = void (*)(ClProgram, void*);

// Goes to the driver by address, so the order and width of the fields are fixed by the binary
// interface.
struct ClImageFormat {
  uint32_t channel_order;
  uint32_t channel_type;
};

// The layout is fixed here too. Where size_t has 8 bytes, `width` starts at byte 8, after 4 bytes
// of padding; reordering or narrowing a field would shift all that the driver reads after it.
struct ClImageDescription {
  uint32_t type;
  size_t width;
  size_t height;
  size_t depth;
  // Counts only for image arrays; `depth` is for true 3-D images.
  size_t layers;
  size_t row_pitch;
  size_t slice_pitch;
  uint32_t mip_levels;
  uint32_t samples;
  // Memory that the image is laid over; null for an image with storage of its own.
  ClMem buffer;
};

// Both are in bytes, unlike the strides of the memory objects, which count elements.
struct ClRegion {
  size_t origin;
  size_t size;
};

inline constexpr ClError kClSuccess = 0;
inline constexpr ClError kClDeviceNotFound = -1;
inline constexpr ClError kClOutOfResources = -5;
inline constexpr ClError kClOutOfHostMemory = -6;
inline constexpr ClError kClInvalidValue = -30;

inline constexpr ClBool kClBlocking = 1;

inline constexpr ClFlags kClDeviceTypeGpu = 4;
// A mask with the low 32 bits set, which matches every kind of device.
inline constexpr ClFlags kClDeviceTypeAll = 0xFFFFFFFF;

inline constexpr ClQuery kClDeviceMaxWorkItemDimensions = 0x1003;
inline constexpr ClQuery kClDeviceMaxWorkGroupSize = 0x1004;
// Answers with an array, one size_t for each dimension that kClDeviceMaxWorkItemDimensions
// reports.
inline constexpr ClQuery kClDeviceMaxWorkItemSizes = 0x1005;
inline constexpr ClQuery kClDeviceName = 0x102B;
inline constexpr ClQuery kClDeviceVendor = 0x102C;
inline constexpr ClQuery kClDriverVersion = 0x102D;
inline constexpr ClQuery kClDeviceVersion = 0x102F;
inline constexpr ClQuery kClDeviceExtensions = 0x1030;
inline constexpr ClQuery kClKernelWorkGroupSize = 0x11B0;
// An event has its times, in nanoseconds, only if its queue was created with profiling enabled.
inline constexpr ClQuery kClProfilingCommandStart = 0x1282;
inline constexpr ClQuery kClProfilingCommandEnd = 0x1283;
inline constexpr ClQuery kClImageRowPitchQcom = 0x40C0;
inline constexpr ClQuery kClImageSlicePitchQcom = 0x40C1;

// Names and values share one list, so both have the pointer-sized type of context properties.
inline constexpr intptr_t kClContextPerfHintQcom = 0x40C2;
inline constexpr intptr_t kClPerfHintHighQcom = 0x40C3;
inline constexpr intptr_t kClContextPriorityHintQcom = 0x40C9;
inline constexpr intptr_t kClPriorityHintLowQcom = 0x40CC;

inline constexpr uint64_t kClQueuePriority = 0x1096;
inline constexpr uint64_t kClQueuePriorityLow = 4;

inline constexpr ClFlags kClMemReadWrite = 1;
inline constexpr ClFlags kClMemReadOnly = 4;
inline constexpr ClFlags kClMemAllocHostPointer = 16;
// Read (1) and write (2) joined. Mapping flags are a set apart from the memory flags above, where
// 1 has another meaning.
inline constexpr ClFlags kClMapReadWrite = 3;

inline constexpr uint32_t kClRgba = 0x10B5;
inline constexpr uint32_t kClHalfFloat = 0x10DD;
inline constexpr uint32_t kClFloat = 0x10DE;
inline constexpr uint32_t kClImage2D = 0x10F1;
inline constexpr uint32_t kClImage2DArray = 0x10F3;
inline constexpr uint32_t kClBufferRegion = 0x1220;

}  // namespace zeltora::nn::gpu
