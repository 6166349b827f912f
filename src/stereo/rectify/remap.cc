/*
 * Resamples an image through fixed-point tables or float maps into a gray, colour or YUV
 * destination. The public functions choose a kernel by mode, and RunStrips cuts the positions into
 * strips and clips them to the destination. RemapStrip then works through a strip two rows at a
 * time in tiles of limited width: it samples luma for both rows, chroma once for the pair, and
 * writes the tile out. The sampler type decides where positions come from and how luma is
 * filtered, so tables and maps share the rest of the code.
 */
#include "stereo/rectify/remap.h"

#include <algorithm>

#include "stereo/rectify/remap_samplers.h"
#include "stereo/rectify/remap_tile.h"

namespace zeltora {
namespace {

using RemapKernel = void (*)(const RemapTask&);

// Names the conversions that exist. NV12 goes to NV12, BGR24, YUV24 or gray, for example, but not
// to NV21. Without a path a kernel writes nothing, and the public functions return true all the
// same.
bool HasPath(PixelFormat from, PixelFormat to, bool writes_yv12) {
  if (to == kGray) return true;
  if (to == kYuv24) return HasLumaPlane(from);
  if (IsSemiPlanar420(from)) return to == from || to == kBgr24;
  return from == kYv12 && to == kYv12 && writes_yv12;
}

template <class Sampler>
void SampleLuma(const Sampler sampler, int first, int count, uint8_t* luma) {
  int i = 0;
  // The vector store writes a whole group, so it runs only while a full group fits in `count`; the
  // rest go pixel by pixel.
  for (; i + kSampledLanes <= count; i += kSampledLanes) vst1_u8(luma + i, sampler.Group(first + i));
  for (; i < count; ++i) luma[i] = sampler.Pixel(first + i);
}

// `read` gives the U and the V at a chroma offset.
template <class Sampler, class Read>
void GatherChroma(const Sampler sampler, const Read read, RemapTile& tile) {
  const int first = tile.x;
  const int count = tile.count;
  for (int i = 0; i < count; i += 2) {
    // Two neighbours share the chroma found at the second of them. With a count of 5 the last pair
    // starts at 4, samples pixel 4 and fills entries 4 and 5, so the tile needs room for the count
    // rounded up to even.
    const auto [u, v] = read(sampler.ChromaOffset(first + std::min(i + 1, count - 1)));
    std::memset(&tile.u[i], u, 2);
    std::memset(&tile.v[i], v, 2);
  }
}

template <class Sampler>
void SampleChroma(const Sampler& sampler, const PlanarImage& source, RemapTile& tile) {
  using Chroma = std::pair<uint8_t, uint8_t>;
  if (source.format == kGray) {
    tile.u.fill(kNeutralChroma);
    tile.v.fill(kNeutralChroma);
  } else if (source.format == kYv12) {
    // Offsets are reckoned in the pitch of the V plane. If U has another pitch, the offset is
    // taken apart again: with a V pitch of 320, offset 645 is column 5 of row 2.
    const auto read = [v = ChromaPlane(source, 1), u = ChromaPlane(source, 2)](uint32_t offset) {
      return Chroma(u.pitch == v.pitch ? u.data[offset] : u.at(offset % v.pitch, offset / v.pitch),
                    v.data[offset]);
    };
    GatherChroma(sampler, read, tile);
  } else {
    // U and V alternate in one plane, U first in NV12 and V first in NV21. Moving one of the two
    // pointers by a byte lets the same offset serve both.
    const uint8_t* u = source.plane[1] + (source.format == kNv21);
    const uint8_t* v = source.plane[1] + (source.format == kNv12);
    GatherChroma(
        sampler, [u, v](uint32_t offset) { return Chroma(u[offset], v[offset]); }, tile);
  }
}

// Rows go in pairs from the strip's first. A strip of odd height also writes the row after it, which the
// next strip then writes again with the chroma of its own pairing.
template <class Sampler>
void RemapStrip(const RemapTask& task) {
  const PlanarImage& destination = *task.destination;
  if (!HasPath(task.source->format, destination.format, Sampler::kWritesYv12)) return;
  RemapTile tile;
  for (int y = task.strip.first; y < task.strip.end; y += 2) {
    // The last row of an image of odd height is paired with itself: at height 5 the final pair is
    // 4 and 4.
    tile.y = {y, std::min(y + 1, task.size.height - 1)};
    const Sampler rows[2] = {{task, tile.y[0]}, {task, tile.y[1]}};
    for (tile.x = 0; tile.x < task.size.width; tile.x += RemapTile::kCapacity) {
      tile.count = std::min(RemapTile::kCapacity, task.size.width - tile.x);
      for (int i = 0; i < 2; ++i) SampleLuma(rows[i], tile.x, tile.count, tile.luma[i].data());
      // Chroma comes from the lower row of the pair. A gray destination has no use for it and
      // skips the sampling.
      if (destination.format != kGray) SampleChroma(rows[1], *task.source, tile);
      WriteTile(tile, destination);
      if (task.second) WriteTileLuma(tile, *task.second);
    }
  }
}

constexpr RemapKernel Remap_BilinearStrip = RemapStrip<TableSampler<RemapMode::kBilinear>>;
constexpr RemapKernel Remap_BoxStrip = RemapStrip<TableSampler<RemapMode::kBox>>;
constexpr RemapKernel RemapFloat_BilinearStrip = RemapStrip<FloatSampler<RemapMode::kBilinear>>;
constexpr RemapKernel RemapFloat_BoxStrip = RemapStrip<FloatSampler<RemapMode::kBox>>;

// Writes nothing for a BGR24 or gray destination, and that includes the second plane.
void Remap_BilinearColourStrip(const RemapTask& task) {
  if (task.destination->format != kBgr24 && task.destination->format != kGray) Remap_BilinearStrip(task);
}

void Remap_BoxColourStrip(const RemapTask& task) {
  if (task.destination->format != kBgr24) Remap_BoxStrip(task);
}

// `positions` is the size of the tables or maps.
void RunStrips(RemapKernel kernel, RemapTask task, ImageSize positions) {
  // Neither the tables nor the destination may be overrun, so the smaller extent counts on each
  // axis.
  task.size = {std::min(positions.width, task.destination->width),
               std::min(positions.height, task.destination->height)};
  ForEachStrip(positions.height, [&](Strip strip) {
    // A strip that lies below the destination ends before it begins and does nothing: with 480
    // rows of positions and 400 of destination, 420 to 480 becomes 420 to 400.
    task.strip = {strip.first, std::min(strip.end, task.size.height)};
    kernel(task);
  });
}

void RunTableStrips(RemapKernel bilinear, RemapKernel box, RemapMode mode, const RemapTask& task) {
  const Plane<uint32_t> index = task.tables->index.view();
  // kPlain belongs to the float maps and runs no kernel here.
  if (mode == RemapMode::kBilinear) RunStrips(bilinear, task, {index.width, index.height});
  if (mode == RemapMode::kBox) RunStrips(box, task, {index.width, index.height});
}

}  // namespace

bool RemapStrips(const PlanarImage& source, const RemapTableSet& tables, const PlanarImage* destination,
                 RemapMode mode) {
  if (!destination) return false;
  RunTableStrips(Remap_BilinearStrip, Remap_BoxStrip, mode,
                 {.source = &source, .destination = destination, .tables = &tables});
  return true;
}

bool RemapStripsColour(const PlanarImage& source, const RemapTableSet& tables, const PlanarImage* destination,
                       const PlanarImage* second, RemapMode mode) {
  // With the colour image absent, the second one becomes the sole destination of an ordinary warp,
  // which returns false if that is null as well.
  if (!destination) return RemapStrips(source, tables, second, mode);
  RunTableStrips(Remap_BilinearColourStrip, Remap_BoxColourStrip, mode,
                 {&source, destination, second, &tables});
  return true;
}

bool RemapFloatStrips(const PlanarImage& source, const FloatMapPair& maps, const PlanarImage* destination,
                      RemapMode mode) {
  if (!destination) return false;
  // Stays in place for any mode other than the two tested below.
  RemapKernel kernel = RemapFloat_PlainStrip;
  if (mode == RemapMode::kBilinear) kernel = RemapFloat_BilinearStrip;
  if (mode == RemapMode::kBox) kernel = RemapFloat_BoxStrip;
  RunStrips(kernel, {.source = &source, .destination = destination, .maps = maps},
            {maps.x.width, maps.x.height});
  return true;
}

}  // namespace zeltora
