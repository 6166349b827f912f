#include "calibration/converters.h"

#include <algorithm>

#include "base/buffer.h"
#include "calibration/module_formats.h"

namespace zeltora {
namespace {

constexpr size_t kType2Size = 512;
constexpr std::array<size_t, 3> kThreeRecordOffsets = {740, 1260, 1780};
constexpr size_t kShortRecordVersionAt = 4;
constexpr uint32_t kShortRecordVersion = 1004;

template <class Block>
StatusCode WriteBlock(uint16_t tag, const Block& block, uint8_t* output) {
  return CalibContainer_WriteOne(tag, &block, sizeof(block), output);
}

template <auto Build, uint16_t kTag>
StatusCode BuildAndWrite(const ByteReader& input, uint8_t* output) {
  return WriteBlock(kTag, Build(input), output);
}

ModuleBlock<double> BlockFromType2Swapped(const ByteReader& input) {
  return BlockFromType2(input, Type2Mode::kCameraBIsMain);
}

StatusCode ConvertThreeFloatRecords(const ByteReader& input, uint8_t* output) {
  HostBuffer<Values55Block> blocks;
  if (!blocks.Allocate(kThreeRecordOffsets.size())) return kOutOfMemory;
  std::array<EntryToWrite, kThreeRecordOffsets.size()> entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    blocks[i] = Values55FromFloatRecord(input.From(kThreeRecordOffsets[i]));
    entries[i] = {kTagValues55, BytesOf(blocks[i])};
  }
  return CalibContainer_Write(entries, output);
}

StatusCode ConvertShortCountedRecord(const ByteReader& input, uint8_t* output) {
  if (input.At<uint32_t>(kShortRecordVersionAt) != kShortRecordVersion) return kPreconditionFailed;
  return WriteBlock(kTagCounted, CountedFromShortRecord(input), output);
}

template <size_t kSize>
bool IsExactly(size_t size) {
  return size == kSize;
}

struct Converter {
  ModuleType type;
  bool (*takes_size)(size_t);
  StatusCode (*convert)(const ByteReader& input, uint8_t* output);
};

using enum ModuleType;

constexpr Converter kConverters[] = {
    {kDoubles, IsExactly<512>, BuildAndWrite<BlockFromDoubles, kTagModuleB>},
    {kDoublesWithRotationVector, IsExactly<528>,
     BuildAndWrite<BlockFromDoublesWithRotationVector, kTagModuleB>},
    {kDoublesTurned, IsExactly<512>, BuildAndWrite<BlockFromDoublesTurned, kTagModuleB>},
    {kDoublesInMillimetres, IsExactly<512>, BuildAndWrite<BlockFromDoublesInMillimetres, kTagModuleB>},
    {kDump, IsDumpSize, BuildAndWrite<BlockFromDump, kTagModuleB>},
    {kThreeFloatRecords, IsExactly<2300>, ConvertThreeFloatRecords},
    {kFloatRecord, IsExactly<512>, BuildAndWrite<Values55FromFloatRecord, kTagValues55>},
    {kType2Swapped, IsExactly<kType2Size>, BuildAndWrite<BlockFromType2Swapped, kTagModuleC>},
    {kDumpAsValues55, IsExactly<3690>, BuildAndWrite<Values55FromDump, kTagModuleB>},
    {kDumpAsCounted, IsExactly<3102>, BuildAndWrite<CountedFromDump, kTagCounted>},
    {kLongCountedRecord, IsExactly<760>, BuildAndWrite<CountedFromLongRecord, kTagCounted>},
    {kShortCountedRecord, IsExactly<280>, ConvertShortCountedRecord},
};

bool HoldsContainer(std::span<uint8_t> output) { return output.data() && output.size() == kContainerSize; }

StatusCode WrongSizeStatus(ModuleType type, ByteView input, std::span<uint8_t> output) {
  switch (type) {
    case kThreeFloatRecords:
    case kDumpAsValues55:
    case kLongCountedRecord:
      return kPreconditionFailed;
    case kDumpAsCounted:
      return !input.empty() && HoldsContainer(output) ? kPreconditionFailed : kInvalidArgument;
    default:
      return kInvalidArgument;
  }
}

}  // namespace

StatusCode Calib_ConvertModule(ModuleType type, ByteView input, std::span<uint8_t> output) {
  const auto converter = std::ranges::find(kConverters, type, &Converter::type);
  if (converter == std::end(kConverters) || !input.data()) return kInvalidArgument;
  if (!converter->takes_size(input.size())) return WrongSizeStatus(type, input, output);
  if (!HoldsContainer(output)) return kInvalidArgument;
  return converter->convert(ByteReader(input), output.data());
}

StatusCode Calib_ConvertType2(ByteView input, Type2Mode mode, std::span<uint8_t> output) {
  if (!input.data() || input.size() != kType2Size || !HoldsContainer(output)) return kInvalidArgument;
  return WriteBlock(kTagModuleC, BlockFromType2(ByteReader(input), mode), output.data());
}

}  // namespace zeltora
