/*
 * Moves blocks of elements between host memory and a memory object whose rows, planes and items
 * may be spaced differently. The public functions pick a direction, Uploader or Downloader, and
 * hand it to one of two loops: MovePlanes for ordinary blocks, MoveFrames for two-plane frames.
 * Both loops check that the data fit before they touch memory, then map the object, copy row by
 * row and unmap it. The unmapping counts as part of the copy, so its failure is the transfer's.
 */
#include "nn/gpu/transfer.h"

#include <cstddef>
#include <cstring>

#include "base/numeric.h"
#include "nn/gpu/opencl/entry_table.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::gpu {
namespace {

constexpr int32_t kPlanesOfFrame = 2;

// Whether `count` things of `size` fit into `room`.
bool Fit(int64_t count, int64_t size, int64_t room) {
  // Divides instead of multiplying, so that large counts cannot overflow: with room for 100 and a
  // size of 30, 100 / 30 = 3 things fit. A size of 0 fits any count and must not reach the
  // division.
  return count >= 0 && size >= 0 && (size == 0 || count <= room / size);
}

// Checks from the inside out: the width within a row, rows within a plane, planes within an item,
// items within the object. A 5 x 3 plane at strides of 8 and 32 passes, as 32 / 8 = 4 rows have
// room. The element size is tested first because the last check divides by it.
bool FitsObject(const BlockLayout& layout, const OclData& object, const DeviceStrides& strides) {
  return layout.element_bytes > 0 && Fit(layout.w, 1, strides.row) &&
         Fit(layout.h, strides.row, strides.plane) && Fit(layout.c, strides.plane, strides.item) &&
         Fit(layout.items(), strides.item, object.GetByteSize() / layout.element_bytes);
}

bool SamePitches(const BlockLayout& layout, const DeviceStrides& strides) {
  return layout.row == strides.row && layout.plane == strides.plane && layout.item == strides.item;
}

KivoStatus StatusOf(bool done) { return done ? KivoStatus::kOk : KivoStatus::kCannotRun; }

// The two directions. Offsets and counts are in elements.
struct Uploader {
  const std::byte* host;
  int64_t element_bytes;
  // Null until the loop has mapped the object; Whole does without it.
  std::byte* device = nullptr;

  void Copy(int64_t host_offset, int64_t device_offset, int64_t count) const {
    std::memcpy(device + device_offset * element_bytes, host + host_offset * element_bytes,
                count * element_bytes);
  }
  void Gap(int64_t from, int64_t to) const {
    std::memset(device + from * element_bytes, 0, (to - from) * element_bytes);
  }
  bool Whole(OclData& object, const BlockLayout& layout) const { return object.Write(host, layout); }
};

struct Downloader {
  std::byte* host;
  int64_t element_bytes;
  const std::byte* device = nullptr;

  void Copy(int64_t host_offset, int64_t device_offset, int64_t count) const {
    std::memcpy(host + host_offset * element_bytes, device + device_offset * element_bytes,
                count * element_bytes);
  }
  void Gap(int64_t, int64_t) const {}
  bool Whole(OclData& object, const BlockLayout& layout) const { return object.Read(host, layout); }
};

template <class Mover>
KivoStatus MovePlanes(Mover mover, const BlockLayout& layout, OclData* object, const DeviceStrides& strides) {
  if (!mover.host || !object) return KivoStatus::kOk;
  if (!FitsObject(layout, *object, strides)) return KivoStatus::kBadArgument;
  // Without gaps to step over, the object copies the block itself and is not mapped here.
  if (SamePitches(layout, strides)) return StatusOf(mover.Whole(*object, layout));

  mover.device = static_cast<std::byte*>(object->Map());
  if (!mover.device) return KivoStatus::kCannotRun;
  // The end of the last row copied. All from there to the next row is a gap. With rows of 5 at a
  // stride of 8, the first ends at 5, and Gap(5, 8) clears three elements. FitsObject has made
  // sure that rows ascend without overlap, so a gap is never negative.
  int64_t written = 0;
  for (int64_t item = 0; item < layout.items(); ++item) {
    for (int64_t plane = 0; plane < layout.c; ++plane) {
      for (int64_t y = 0; y < layout.h; ++y) {
        const int64_t row = item * strides.item + plane * strides.plane + y * strides.row;
        mover.Gap(written, row);
        mover.Copy(item * layout.item + plane * layout.plane + y * layout.row, row, layout.w);
        written = row + layout.w;
      }
    }
  }
  // The last row has no successor, so the rest of the last item is cleared here. What the object
  // holds beyond the items stays as it was.
  mover.Gap(written, layout.items() * strides.item);
  return StatusOf(object->Unmap());
}

template <class Mover>
KivoStatus MoveFrames(Mover mover, const BlockLayout& layout, OclData* object, const DeviceStrides& strides) {
  if (!mover.host || !object) return KivoStatus::kOk;
  // Chroma comes in pairs, so a width of 5 takes 6 elements. The fit is checked with this wider
  // row, which covers luma as well.
  const int32_t chroma_w = WrappingAdd(layout.w, layout.w & 1);
  const BlockLayout frames = {layout.element_bytes, chroma_w, layout.h, kPlanesOfFrame, layout.d};
  // A negative width needs its own test: -1 rounds up to 0, which would pass as fitting.
  if (layout.w < 0 || !IsPacked(layout) ||
      !FitsObject(frames, *object, {strides.row, strides.plane, kPlanesOfFrame * strides.plane})) {
    return KivoStatus::kBadArgument;
  }

  mover.device = static_cast<std::byte*>(object->Map());
  if (!mover.device) return KivoStatus::kCannotRun;
  // Runs on through all planes, as the host's frames are packed. A 5 x 3 frame has 3 * 5 = 15
  // elements of luma and 2 rows of 6 = 12 of chroma, so the next begins at 27. On the device each
  // plane starts at its stride instead. The item stride is not used, and gaps are not cleared
  // here.
  int64_t host_offset = 0;
  for (int64_t plane = 0; plane < kPlanesOfFrame * frames.items(); ++plane) {
    const bool luma = plane % kPlanesOfFrame == 0;
    const int32_t width = luma ? layout.w : chroma_w;
    const int32_t rows = luma ? layout.h : DivCeil(layout.h, 2);
    for (int32_t y = 0; y < rows; ++y, host_offset += width) {
      mover.Copy(host_offset, plane * strides.plane + y * strides.row, width);
    }
  }
  return StatusOf(object->Unmap());
}

}  // namespace

DeviceStrides StridesOf(const TensorRecord& tensor, int32_t planes) {
  const Pitches pitches = MemoryPitchesOf(tensor);
  // Widened before the multiplication, so that the item stride cannot overflow 32 bits. A tensor
  // without memory gets strides of 0, which the fit check refuses for any positive width.
  return {pitches.row, pitches.plane, int64_t{pitches.plane} * planes};
}

KivoStatus mf_Kivo_GpuUpload(const void* host, const BlockLayout& layout, OclData* object,
                             const DeviceStrides& strides) {
  return ReportingMemory([&] {
    return MovePlanes(Uploader{static_cast<const std::byte*>(host), layout.element_bytes}, layout, object,
                      strides);
  });
}

KivoStatus mf_Kivo_GpuDownload(void* host, const BlockLayout& layout, OclData* object,
                               const DeviceStrides& strides) {
  return ReportingMemory([&] {
    return MovePlanes(Downloader{static_cast<std::byte*>(host), layout.element_bytes}, layout, object,
                      strides);
  });
}

KivoStatus mf_Kivo_GpuUploadSemiPlanar(const void* host, const BlockLayout& layout, OclData* object,
                                       const DeviceStrides& strides) {
  return ReportingMemory([&] {
    return MoveFrames(Uploader{static_cast<const std::byte*>(host), layout.element_bytes}, layout, object,
                      strides);
  });
}

KivoStatus mf_Kivo_GpuDownloadSemiPlanar(void* host, const BlockLayout& layout, OclData* object,
                                         const DeviceStrides& strides) {
  return ReportingMemory([&] {
    return MoveFrames(Downloader{static_cast<std::byte*>(host), layout.element_bytes}, layout, object,
                      strides);
  });
}

}  // namespace zeltora::nn::gpu
