// The OpenCL entries that the backend resolves, in table order, each with the signature of the OpenCL
// function of its name: ZELTORA_CL_ENTRIES(X) expands X(name, signature) for each, and OclEntry numbers them.
#pragma once

#include "nn/gpu/opencl/types.h"

namespace zeltora::nn::gpu {

// Every enqueueing entry ends in a wait list and an event.
#define ZELTORA_CL_EVENTS uint32_t, const ClEvent*, ClEvent*
// Every query ends in the room for its answer, the answer and the answer's size.
#define ZELTORA_CL_ANSWER size_t, void*, size_t*
// Two origins, a region and four pitches.
#define ZELTORA_CL_RECT const size_t*, const size_t*, const size_t*, size_t, size_t, size_t, size_t

// clang-format off
#define ZELTORA_CL_ENTRIES(X) \
  X(clGetPlatformIDs, ClError(uint32_t, ClPlatform*, uint32_t*)) \
  X(clGetPlatformInfo, ClError(ClPlatform, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clGetDeviceIDs, ClError(ClPlatform, ClFlags, uint32_t, ClDevice*, uint32_t*)) \
  X(clGetDeviceInfo, ClError(ClDevice, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clReleaseDevice, ClError(ClDevice)) \
  X(clCreateContext, \
    ClContext(const intptr_t*, uint32_t, const ClDevice*, ClContextCallback, void*, ClError*)) \
  X(clReleaseContext, ClError(ClContext)) \
  X(clCreateCommandQueue, ClQueue(ClContext, ClDevice, ClFlags, ClError*)) \
  X(clCreateCommandQueueWithProperties, ClQueue(ClContext, ClDevice, const uint64_t*, ClError*)) \
  X(clReleaseCommandQueue, ClError(ClQueue)) \
  X(clCreateProgramWithSource, ClProgram(ClContext, uint32_t, const char**, const size_t*, ClError*)) \
  X(clCreateProgramWithBinary, ClProgram(ClContext, uint32_t, const ClDevice*, const size_t*, \
                                         const unsigned char**, ClError*, ClError*)) \
  X(clCreateProgramWithIL, ClProgram(ClContext, const void*, size_t, ClError*)) \
  X(clBuildProgram, ClError(ClProgram, uint32_t, const ClDevice*, const char*, ClBuildCallback, void*)) \
  X(clReleaseProgram, ClError(ClProgram)) \
  X(clGetProgramInfo, ClError(ClProgram, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clGetProgramBuildInfo, ClError(ClProgram, ClDevice, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clCreateKernel, ClKernelHandle(ClProgram, const char*, ClError*)) \
  X(clSetKernelArg, ClError(ClKernelHandle, uint32_t, size_t, const void*)) \
  X(clEnqueueNDRangeKernel, ClError(ClQueue, ClKernelHandle, uint32_t, const size_t*, const size_t*, \
                                    const size_t*, ZELTORA_CL_EVENTS)) \
  X(clReleaseKernel, ClError(ClKernelHandle)) \
  X(clCreateBuffer, ClMem(ClContext, ClFlags, size_t, void*, ClError*)) \
  X(clCreateSubBuffer, ClMem(ClMem, ClFlags, uint32_t, const void*, ClError*)) \
  X(clCreateImage, \
    ClMem(ClContext, ClFlags, const ClImageFormat*, const ClImageDescription*, void*, ClError*)) \
  X(clReleaseMemObject, ClError(ClMem)) \
  X(clEnqueueMapBuffer, void*(ClQueue, ClMem, ClBool, ClFlags, size_t, size_t, ZELTORA_CL_EVENTS, ClError*)) \
  X(clEnqueueMapImage, \
    void*(ClQueue, ClMem, ClBool, ClFlags, const size_t*, const size_t*, size_t*, size_t*, \
                             ZELTORA_CL_EVENTS, ClError*)) \
  X(clEnqueueUnmapMemObject, ClError(ClQueue, ClMem, void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueWriteBuffer, ClError(ClQueue, ClMem, ClBool, size_t, size_t, const void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueReadBuffer, ClError(ClQueue, ClMem, ClBool, size_t, size_t, void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueWriteBufferRect, \
    ClError(ClQueue, ClMem, ClBool, ZELTORA_CL_RECT, const void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueReadBufferRect, ClError(ClQueue, ClMem, ClBool, ZELTORA_CL_RECT, void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueWriteImage, ClError(ClQueue, ClMem, ClBool, const size_t*, const size_t*, size_t, size_t, \
                                 const void*, ZELTORA_CL_EVENTS)) \
  X(clEnqueueReadImage, ClError(ClQueue, ClMem, ClBool, const size_t*, const size_t*, size_t, size_t, void*, \
                                ZELTORA_CL_EVENTS)) \
  X(clEnqueueCopyBuffer, ClError(ClQueue, ClMem, ClMem, size_t, size_t, size_t, ZELTORA_CL_EVENTS)) \
  X(clEnqueueCopyBufferRect, ClError(ClQueue, ClMem, ClMem, ZELTORA_CL_RECT, ZELTORA_CL_EVENTS)) \
  X(clEnqueueCopyImage, ClError(ClQueue, ClMem, ClMem, const size_t*, const size_t*, const size_t*, \
                                ZELTORA_CL_EVENTS)) \
  X(clGetImageInfo, ClError(ClMem, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clSVMAlloc, void*(ClContext, ClFlags, size_t, uint32_t)) \
  X(clSVMFree, void(ClContext, void*)) \
  X(clEnqueueSVMMap, ClError(ClQueue, ClBool, ClFlags, void*, size_t, ZELTORA_CL_EVENTS)) \
  X(clEnqueueSVMUnmap, ClError(ClQueue, void*, ZELTORA_CL_EVENTS)) \
  X(clSetKernelArgSVMPointer, ClError(ClKernelHandle, uint32_t, const void*)) \
  X(clWaitForEvents, ClError(uint32_t, const ClEvent*)) \
  X(clReleaseEvent, ClError(ClEvent)) \
  X(clGetEventProfilingInfo, ClError(ClEvent, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clGetKernelWorkGroupInfo, ClError(ClKernelHandle, ClDevice, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clFlush, ClError(ClQueue)) \
  X(clFinish, ClError(ClQueue)) \
  X(clGetDeviceImageInfoQCOM, \
    ClError(ClDevice, size_t, size_t, const ClImageFormat*, ClQuery, ZELTORA_CL_ANSWER)) \
  X(clCreateBufferFromImageQCOM, ClMem(ClMem, ClFlags, ClError*))

// The numbers start at zero and follow the table: clGetPlatformIDs is 0, clGetPlatformInfo is 1,
// and clCreateBufferFromImageQCOM, the last, is 50. The entry table uses the number as an index
// into its resolved addresses, and OclForwarder hands the same number to the exit gate as its
// pass. The array of names to resolve is expanded from the same macro, so a row added or moved
// shifts names and numbers together, and nothing should store a number across builds. The enum is
// scoped because its enumerators carry the very names of the C functions; unscoped, they would be
// declared beside those names in the namespace.
enum class OclEntry {
// Only the name is used here; the signature falls into the variadic part and is dropped. The
// commas within a signature sit inside its own parentheses, so they don't split it into further
// arguments. OclForwarder is where the signature matters: it takes it as a template argument and
// derives the argument list from it.
#define ZELTORA_CL_ENUMERATOR(name, ...) name,
  // Expands to the bare names, each followed by a comma, as in "clGetPlatformIDs,
  // clGetPlatformInfo,". The comma after the last one is legal in an enumerator list, so no row
  // needs special treatment. The helper macro is undefined straight afterwards, since it serves
  // just this expansion.
  ZELTORA_CL_ENTRIES(ZELTORA_CL_ENUMERATOR)
#undef ZELTORA_CL_ENUMERATOR
};
// clang-format on

#define ZELTORA_CL_COUNT(name, ...) +1
// Each row contributes "+1", so the sum reads 0 +1 +1 and so on, and the 51 rows give 51 as a
// constant expression. Valid entry numbers therefore run from 0 to 50. The number 51 is itself in
// use: kOclLoadPass takes it as the pass under which the library is loaded, so it must stay
// distinct from the entries' numbers. A static_assert in entry_table.h requires it to be below
// ExitGate::kMaxPasses, so a table that grows too long stops the build there.
inline constexpr size_t kOclEntryCount = 0 ZELTORA_CL_ENTRIES(ZELTORA_CL_COUNT);
#undef ZELTORA_CL_COUNT

}  // namespace zeltora::nn::gpu
