// Steps on whole images, each choosing the kernels that fit the formats and sizes at hand.
#pragma once

#include "bokeh/kernels/resize.h"
#include "bokeh/work_image.h"

namespace zeltora::bokeh {

// For a two-plane image.
struct ImageResizeTables {
  ResizeTable luma;
  ResizeTable chroma;
};

// Builds what is not built yet. False for lack of memory.
bool EnsureResizeTable(HostHeap heap, Size from, int channels, Size to, ResizeTable& table);
bool EnsureResizeTables(HostHeap heap, Size from, Size to, ImageResizeTables& tables);

// The table that Bokeh_ResizePlaneUp needs: none for doubling.
bool EnsureUpTable(HostHeap heap, Size from, Size to, ResizeTable& table);

// To the destination's size: by halving (Down) or doubling (Up) where that fits, by a copy at equal sizes,
// and otherwise by the table. The copy is Bokeh_CopyImage, or Bokeh_CopyChroma for ChromaUp, so it takes
// every plane the destination has, and the pair that ends each chroma row of an odd width.
void Bokeh_ResizePlaneDown(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                           const ResizeTable& table);
void Bokeh_ResizePlaneUp(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                         const ResizeTable& table);
void Bokeh_ResizeChromaUp(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                          const ResizeTable& table);

// Both planes of an NV12 or NV21 image, as Bokeh_ResizePlaneDown and its chroma twin. Other formats are
// left alone.
void Bokeh_ResizeWorkImage(const Stripes& stripes, const PlanarImage& source, const PlanarImage& destination,
                           const ImageResizeTables& tables);

// A frame at half its size, with its chroma as pairs in the frame's own order. Planar chroma is sampled.
// A main frame other than NV12, NV21 or YV12 leaves the half image (and the quarter) as it was.
void Bokeh_MakeHalfImage(const Stripes& stripes, const PlanarImage& main, const PlanarImage& half);

// The same, and half of that again. Planar chroma is averaged.
void Bokeh_MakeHalfAndQuarter(const Stripes& stripes, const PlanarImage& main, const PlanarImage& half,
                              const PlanarImage& quarter);

// Mixes two-plane images: an alpha of 0 selects `a`, 255 selects `b`. The output may be `a`.
void Bokeh_Composite(const Stripes& stripes, const PlanarImage& a, const PlanarImage& b,
                     const PlanarImage& output, const PlanarImage& alpha);

// Doubles a two-plane image into an NV12, NV21 or YV12 one.
void Bokeh_UpscaleToOutput(const Stripes& stripes, const PlanarImage& half, const PlanarImage& output);

}  // namespace zeltora::bokeh
