/*
 * Writes a tensor's elements as text, one value a line, for a person to read. The dump maps the
 * tensor's memory object, walks it plane by plane and row by row at the pitches that apply, and
 * unmaps it at the end. Padding between rows and planes is skipped, so the lines hold the elements
 * within the dims alone.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "base/float16.h"
#include "nn/gpu/tensor_memory.h"
#include "nn/gpu/transfer.h"

namespace zeltora::nn::gpu {
namespace {

constexpr const char* kDumpFolder = "lumo_ocl_dump";

template <class T>
T ElementAt(const void* elements, int64_t index) {
  return static_cast<const T*>(elements)[index];
}

void PrintElement(std::FILE* file, DataTypeCode type, const void* elements, int64_t index) {
  switch (type) {
    case DataTypeCode::kFloat32:
      std::fprintf(file, "%f\n", ElementAt<float>(elements, index));
      break;
    case DataTypeCode::kFloat16:
      std::fprintf(file, "%f\n", HalfToFloat(ElementAt<uint16_t>(elements, index)));
      break;
    case DataTypeCode::kInt32:
      std::fprintf(file, "%d\n", ElementAt<int32_t>(elements, index));
      break;
    case DataTypeCode::kInt16:
      std::fprintf(file, "%d\n", ElementAt<int16_t>(elements, index));
      break;
    // Other types print nothing, so their dump is an empty file.
    default:
      break;
  }
}

// In buffer mode at the tensor's own pitches, as a buffer that tensors share holds each at its own; in image
// mode at the image's. An element that these put past the end of the memory is left out.
void PrintTensor(std::FILE* file, const TensorRecord& tensor, const void* elements, int64_t count) {
  const Dims dims = tensor.dims;
  // For the two flat layouts the depth is not counted: the planes are n * c, where volumes and
  // frames have n * c * d.
  const bool flat = tensor.layout == LayoutCode::kNchw || tensor.layout == LayoutCode::kNhwc;
  const int64_t planes = int64_t{dims.n} * dims.c * (flat ? 1 : dims.d);
  const Pitches pitches = mf_Kivo_GpuIsBufferMode() ? PitchesOf(tensor) : MemoryPitchesOf(tensor);
  for (int64_t plane = 0; plane < planes; ++plane) {
    for (int32_t y = 0; y < dims.h; ++y) {
      for (int32_t x = 0; x < dims.w; ++x) {
        const int64_t index = plane * pitches.plane + int64_t{y} * pitches.row + x;
        // The lower bound matters too, as a plane pitch that wrapped around is negative.
        if (index >= 0 && index < count) PrintElement(file, tensor.type, elements, index);
      }
    }
  }
}

}  // namespace

void mf_Kivo_GpuDumpTensor(uint32_t, const TensorRecord& tensor, const char* name) {
  static std::atomic<int> dumps = 0;
  const int dump = dumps++;
  OclData* object = MemoryOf(tensor);
  const void* elements = object ? object->Map() : nullptr;
  if (!elements) return;
  // The result is not looked at: the folder may exist already, and a real failure shows when the
  // file cannot be opened.
  mkdir(kDumpFolder, S_IRWXU);
  const std::string path =
      "./" + std::string(kDumpFolder) + "/" + std::to_string(dump) + "_" + name + ".data";
  if (std::FILE* file = std::fopen(path.c_str(), "w")) {
    // The floor of 1 keeps a type without a size from dividing by zero.
    PrintTensor(file, tensor, elements, object->GetByteSize() / std::max(ElementBytes(tensor.type), 1));
    std::fclose(file);
  }
  object->Unmap();
}

}  // namespace zeltora::nn::gpu
