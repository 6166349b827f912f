#include "stereo/frame_entry.h"

#include <algorithm>
#include <cstring>

namespace zeltora {
namespace {

bool HasByteSamples(PixelFormat format) {
  return IsFrameFormat(format) || format == kGray || format == kBgr24 || format == kRgb24;
}

// The top ten bits of each sample, times 255 / 1024. An odd width's 16-bit chroma row ends with half a pair,
// the 8-bit one with a whole pair, whose V repeats the V before it.
void Narrow(Plane<const uint8_t> words, Plane<uint8_t> bytes) {
  const int samples = words.width / static_cast<int>(sizeof(uint16_t));
  for (int y = 0; y < bytes.height; ++y) {
    const uint8_t* from = words.row(y);
    uint8_t* to = bytes.row(y);
    for (int x = 0; x < bytes.width; ++x) {
      const int source = x < samples ? x : std::max(x - 2, 0);
      uint16_t sample;
      std::memcpy(&sample, from + source * sizeof(sample), sizeof(sample));
      to[x] = (sample >> 6) * 255 >> 10;
    }
  }
}

bool CopyAsNv12(HostHeap heap, PlanarImage frame, HostImage& copy) {
  if (frame.plane[0] && !frame.plane[1]) {  // one buffer, in which the chroma follows the luma
    frame.plane[1] = frame.plane[0] + ptrdiff_t{frame.height} * frame.pitch[0];
    frame.pitch[1] = frame.pitch[0];
  }
  if (!Image_IsComplete(frame) || !copy.Allocate(heap, kNv12, frame.width, frame.height)) return false;
  for (const int plane : {0, 1}) Narrow(Image_Plane(frame, plane), Image_Plane(*copy, plane));
  return true;
}

// Null if the frame is refused.
const PlanarImage* AdmitFrame(HostHeap heap, const PlanarImage& frame, ImageSize size, HostImage& copy) {
  if (frame.width != size.width || frame.height != size.height) return nullptr;
  if (HasByteSamples(frame.format)) return Image_IsComplete(frame) ? &frame : nullptr;
  const bool has_words = frame.format == kP010Msb || frame.format == kP010Lsb;
  return has_words && CopyAsNv12(heap, frame, copy) ? copy.get() : nullptr;
}

}  // namespace

bool AdmittedFrames::Admit(HostHeap heap, const PlanarImage* main_frame, ImageSize main_size,
                           const PlanarImage* aux_frame, ImageSize aux_size) {
  if (!main_frame || !aux_frame || main_frame->format != aux_frame->format) return false;
  main = AdmitFrame(heap, *main_frame, main_size, main_copy_);
  aux = main ? AdmitFrame(heap, *aux_frame, aux_size, aux_copy_) : nullptr;
  return aux != nullptr;
}

}  // namespace zeltora
