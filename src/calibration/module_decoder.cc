/*
 * Gets a module block out of stored bytes and delivers 24 of its values. Bytes of a known raw size
 * are read as floats directly; anything else must be a container, which is searched for an entry
 * with a fitting tag. Both paths end in Deliver, which swaps the cameras on request, writes the
 * values and only then judges the focal lengths.
 */
#include "calibration/module_decoder.h"

#include "calibration/byte_reader.h"

namespace zeltora {
namespace {

constexpr double kFocalLengthFloor = 10;
constexpr double kSmallestLayoutId = 0.1;
constexpr size_t kRawPrefix = 4;

bool MayHoldModuleBlock(uint16_t tag) {
  return tag == kTagModuleB || tag == kTagModuleC || tag == kTagModuleC3 || tag == kTagValues55;
}

StatusCode CopyModuleEntry(const CalibrationContainer& container, FoundModuleBlock& found) {
  found.big_endian = CalibContainer_GetByteOrderFlag(container);
  EntryInfo info;
  for (int i = 0; CalibContainer_GetEntryInfo(container, i, info) == kOk; ++i) {
    if (!MayHoldModuleBlock(info.tag)) continue;
    const std::span<uint8_t> bytes = WritableBytesOf(found.block);
    CalibContainer_CopyEntry(container, i, bytes);
    if (found.big_endian != Calib_HostIsBigEndian()) Calib_Swap8(bytes.data(), bytes.size() / 8);
    found.tag = info.tag;
    return kOk;
  }
  return kInvalidArgument;
}

template <class T, class Value>
StatusCode Deliver(ModuleBlock<T> block, ModuleValues<Value>& values, CameraOrder order) {
  // The block is a copy, so the caller's stays as it is. The focal lengths tested below are those
  // of the camera delivered as main.
  if (order == CameraOrder::kSwapped) Calib_SwapCameras(block);
  values = Converted<Value>(ToModuleValues(block));
  return block.main.fx > kFocalLengthFloor && block.main.fy > kFocalLengthFloor ? kOk : kInvalidArgument;
}

template <class Value>
StatusCode DeliverFromContainer(ByteView stored, ModuleValues<Value>& values, CameraOrder order) {
  if (!stored.data() || stored.size() != kContainerSize) return kInvalidArgument;
  FoundModuleBlock found;
  if (const StatusCode status = Calib_FindModuleBlock(stored.first<kContainerSize>(), found); status != kOk) {
    return status;
  }
  // Checked after a layout id may have replaced the tag: an entry tagged kTagValues55 passes if
  // its block holds an id.
  if (found.tag != kTagModuleB && found.tag != kTagModuleC) return kInvalidArgument;
  return Deliver(found.block, values, order);
}

}  // namespace

StatusCode Calib_FindModuleBlock(std::span<const uint8_t, kContainerSize> stored, FoundModuleBlock& found) {
  found = {};
  ContainerPtr container;
  // The raw read is used only when the container cannot be read; one that can but has no fitting
  // entry fails.
  const StatusCode status = CalibContainer_ReadV1(stored, container) == kOk
                                ? CopyModuleEntry(*container, found)
                                : CalibContainer_ReadFirstRaw(stored, WritableBytesOf(found.block));
  if (status != kOk) return status;

  const ModuleBlock<double>& block = found.block;
  // With one id 0, the sum tells whether there is an id at all: 0 + 666632710 is stamped and gives
  // kTagModuleC, as the second is larger. An unstamped block keeps the tag already found.
  const bool unstamped = block.first_id + block.second_id < kSmallestLayoutId;
  if (!unstamped) found.tag = block.first_id > block.second_id ? kTagModuleB : kTagModuleC;
  return kOk;
}

StatusCode Calib_DecodeContainer(ByteView stored, ModuleValues<double>& values, CameraOrder order) {
  return DeliverFromContainer(stored, values, order);
}

StatusCode Calib_DecodeRaw(ByteView bytes, ModuleValues<float>& values, CameraOrder order) {
  if (!bytes.data()) return kInvalidArgument;
  switch (bytes.size()) {
    // In these three sizes the block lies at the start, and what follows its 128 bytes is not
    // read.
    case 200:
    case 388:
    case 512:
      return Deliver(ByteReader(bytes).At<ModuleBlock<float>>(0), values, order);
    case kPrefixedRawSize:
      return Deliver(ByteReader(bytes).At<ModuleBlock<float>>(kRawPrefix), values, order);
    default:
      return DeliverFromContainer(bytes, values, order);
  }
}

}  // namespace zeltora
