/*
 * Halves, doubles, resizes and mixes whole images by picking a kernel for each plane. The resize
 * functions try an exact factor of two, then a copy, and fall back on a table, which the Ensure
 * functions must have built for that pair of sizes. Chroma pairs keep their order, so a halved
 * frame can be doubled back into its own format without swapping.
 */
#include "bokeh/image_steps.h"

#include "bokeh/kernels/blend.h"
#include "bokeh/kernels/downsample.h"
#include "bokeh/kernels/upsample.h"

namespace zeltora::bokeh {
namespace {

// Both sides must match exactly, so an image with an odd side never counts as twice another: going
// from 270 to 541 takes the table.
bool IsTwice(const PlanarImage& large, const PlanarImage& small) {
  return SizeOf(large) == SizeOf(small).Doubled();
}

// `halve_planar` takes the two chroma planes of a YV12 source and the destination's pairs.
template <class HalvePlanar>
void HalveImage(const Stripes& stripes, const PlanarImage& source, const PlanarImage& half,
                HalvePlanar halve_planar) {
  Bokeh_DownsamplePlane2x(stripes, LumaOf(source), LumaOf(half));
  if (IsSemiPlanar420(source.format)) {
    Bokeh_DownsamplePairs2x(stripes, ChromaOf(source), ChromaOf(half));
  } else {
    // Plane 1 goes in as the first of each pair and plane 2 as the second. Bokeh_UpscaleToOutput
    // splits the pairs in the same order.
    halve_planar(Image_Plane(source, 1), Image_Plane(source, 2), ChromaOf(half));
  }
}

}  // namespace

bool EnsureResizeTable(HostHeap heap, Size from, int channels, Size to, ResizeTable& table) {
  // A table already built is kept without a look at the sizes, so one table must serve a single
  // pair of sizes and channel count for its whole life.
  return table || Bokeh_BuildResizeTable(heap, from, channels, to, &table) == kOk;
}

bool EnsureResizeTables(HostHeap heap, Size from, Size to, ImageResizeTables& tables) {
  // Chroma has half the size and two channels. If the luma table fails, chroma is not tried, and a
  // later call resumes from there.
  return EnsureResizeTable(heap, from, 1, to, tables.luma) &&
         EnsureResizeTable(heap, from.Halved(), 2, to.Halved(), tables.chroma);
}

bool EnsureUpTable(HostHeap heap, Size from, Size to, ResizeTable& table) {
  // Doubling succeeds with the table left empty, which Bokeh_ResizePlaneUp accepts because it does
  // not read the table in that case.
  return to == from.Doubled() || EnsureResizeTable(heap, from, 1, to, table);
}

void Bokeh_ResizePlaneDown(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                           const ResizeTable& table) {
  if (IsTwice(source, destination)) {
    Bokeh_DownsamplePlane2x(stripes, LumaOf(source), LumaOf(destination));
  } else if (SizeOf(source) == SizeOf(destination)) {
    Bokeh_CopyImage(destination, source);
  } else {
    Bokeh_ResizeByTable(stripes, LumaOf(source), LumaOf(destination), table);
  }
}

void Bokeh_ResizePlaneUp(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                         const ResizeTable& table) {
  if (IsTwice(destination, source)) {
    Bokeh_UpsamplePlane2x(stripes, LumaOf(source), LumaOf(destination));
  } else if (SizeOf(source) == SizeOf(destination)) {
    Bokeh_CopyImage(destination, source);
  } else {
    Bokeh_ResizeByTable(stripes, LumaOf(source), LumaOf(destination), table);
  }
}

void Bokeh_ResizeChromaUp(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                          const ResizeTable& table) {
  // The sizes compared are those of the whole images, but the table must be one built for their
  // chroma, with two channels.
  if (IsTwice(destination, source)) {
    Bokeh_UpsamplePairs2x(stripes, ChromaOf(source), ChromaOf(destination));
  } else if (SizeOf(source) == SizeOf(destination)) {
    Bokeh_CopyChroma(destination, source);
  } else {
    Bokeh_ResizeByTable(stripes, ChromaOf(source), ChromaOf(destination), table);
  }
}

void Bokeh_ResizeWorkImage(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                           const ImageResizeTables& tables) {
  if (!IsSemiPlanar420(source.format)) return;
  if (IsTwice(source, destination)) {
    Bokeh_DownsamplePlane2x(stripes, LumaOf(source), LumaOf(destination));
    Bokeh_DownsamplePairs2x(stripes, ChromaOf(source), ChromaOf(destination));
  } else if (SizeOf(source) == SizeOf(destination)) {
    Bokeh_CopyImage(destination, source);
  } else {
    Bokeh_ResizeByTable(stripes, LumaOf(source), LumaOf(destination), tables.luma);
    Bokeh_ResizeByTable(stripes, ChromaOf(source), ChromaOf(destination), tables.chroma);
  }
}

void Bokeh_MakeHalfImage(const Stripes& stripes, const PlanarImage& main, const PlanarImage& half) {
  if (!IsFrameFormat(main.format)) return;
  HalveImage(stripes, main, half, Bokeh_SamplePlanesToPairs2x);
}

void Bokeh_MakeHalfAndQuarter(const Stripes& stripes, const PlanarImage& main, const PlanarImage& half,
                              const PlanarImage& quarter) {
  // The averaging kernel needs the stripes, which HalveImage does not pass on, so the lambda binds
  // them.
  const auto average = [&](InPlane first, InPlane second, OutPlane pairs) {
    Bokeh_DownsamplePlanesToPairs2x(stripes, first, second, pairs);
  };
  if (!IsFrameFormat(main.format)) return;
  HalveImage(stripes, main, half, average);
  // Reads the half image just written, so the order matters. With a two-plane half image the
  // chroma is halved as pairs, and `average` is not called.
  HalveImage(stripes, half, quarter, average);
}

void Bokeh_Composite(const Stripes& stripes, const PlanarImage& a, const PlanarImage& b,
                     const PlanarImage& output, const PlanarImage& alpha) {
  Bokeh_CompositeLuma(stripes, LumaOf(a), LumaOf(b), LumaOf(output), LumaOf(alpha));
  // The chroma kernel gets the same alpha map as luma, at luma size, so callers need no second map
  // for the smaller chroma plane.
  Bokeh_CompositeChroma(stripes, ChromaOf(a), ChromaOf(b), ChromaOf(output), LumaOf(alpha));
}

void Bokeh_UpscaleToOutput(const Stripes& stripes, const PlanarImage& half, const PlanarImage& output) {
  Bokeh_UpsamplePlane2x(stripes, LumaOf(half), LumaOf(output));
  if (IsSemiPlanar420(output.format)) {
    // An odd width ends each chroma row with half a pair, which must not be left stale.
    Bokeh_UpsamplePairs2x(stripes, ChromaOf(half), Image_Plane(output, 1));
  } else {
    Bokeh_UpsamplePairsToPlanes2x(stripes, ChromaOf(half), Image_Plane(output, 1), Image_Plane(output, 2));
  }
}

}  // namespace zeltora::bokeh
