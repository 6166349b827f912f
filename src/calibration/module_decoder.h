// Decodes a module block, from a container or from raw floats.
//
// Both decoders judge a block by its main focal lengths. One that fails this test gives kInvalidArgument but
// is delivered all the same; after any other failure the values are untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "calibration/container.h"
#include "calibration/module_block.h"

namespace zeltora {

// The raw layout that has four bytes of its own before the block.
inline constexpr size_t kPrefixedRawSize = 4112;

enum class CameraOrder { kAsStored, kSwapped };

struct FoundModuleBlock {
  ModuleBlock<double> block{};
  uint16_t tag = 0;  // by the place of the layout id if the block has one, else the entry's own
  bool big_endian = false;
};

// The first entry that may hold a module block; of a damaged container, whatever its first entry holds.
StatusCode Calib_FindModuleBlock(std::span<const uint8_t, kContainerSize> stored, FoundModuleBlock& found);

StatusCode Calib_DecodeContainer(ByteView stored, ModuleValues<double>& values, CameraOrder order);

// Takes 200, 388, 512 or 4112 bytes of floats, or a container of 2048 bytes.
StatusCode Calib_DecodeRaw(ByteView bytes, ModuleValues<float>& values, CameraOrder order);

}  // namespace zeltora
