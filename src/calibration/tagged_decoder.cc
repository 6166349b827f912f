/*
 * Turns the first entry of a container into a calibration record. The header decides first: its
 * magic and value count choose a row of kBlockLayouts or, together with the layout id, the block
 * of 55 values. Only then is the entry read, and both paths go through Calib_FillRecord, which
 * clears the record before it stores the block.
 */
#include "calibration/tagged_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "calibration/byte_reader.h"
#include "calibration/layout_header.h"

namespace zeltora {
namespace {

// A layout built around a module block. Positions count doubles.
struct BlockLayout {
  uint32_t magic;
  uint32_t value_count;
  size_t block_at;
  std::optional<size_t> further_terms_at;  // three for the main camera, then three for the auxiliary
};

// Positions start at 0: with 38 values the further terms are the last six, 32 to 37, and with 39
// they are 33 to 38.
constexpr BlockLayout kBlockLayouts[] = {
    {0, 32, 0, std::nullopt},       //
    {0, 38, 0, 32},                 //
    {kVersion39Values, 39, 0, 33},  //
    {kMagic39Values, 39, 0, 33},    //
    {kMagic82Values, 82, 2, 34},
};

const BlockLayout* FindBlockLayout(const CalibLayoutHeader& header) {
  const auto found = std::ranges::find_if(kBlockLayouts, [&](const BlockLayout& layout) {
    return layout.magic == header.magic && layout.value_count == header.value_count;
  });
  return found == std::end(kBlockLayouts) ? nullptr : found;
}

bool IsValues55(const CalibLayoutHeader& header) {
  return header.magic == 0 && header.value_count == kValues55Count && IsValues55Id(header.layout_id);
}

void FillFromBlockLayout(CalibrationRecord& record, const ByteReader& values, const BlockLayout& layout) {
  Calib_FillRecord(record, values.At<ModuleBlock<double>>(layout.block_at * sizeof(double)));
  if (!layout.further_terms_at) return;
  const ByteReader terms = values.From(*layout.further_terms_at * sizeof(double));
  // Must follow Calib_FillRecord, which would reset these terms to zero.
  record.main_lens.further = Converted<float>(terms.Element<Vector3<double>>(0));
  record.aux_lens.further = Converted<float>(terms.Element<Vector3<double>>(1));
}

void FillFromValues55(CalibrationRecord& record, const Values55Block& values) {
  // The angles in degrees supply the rotation; the matrix that the values also hold is not read.
  ModuleBlock<double> block = {.main = values.main, .aux = values.aux, .translation = values.translation};
  SetXyzAngles(block, values.degrees);
  Calib_FillRecord(record, block);
}

}  // namespace

void Calib_FillRecord(CalibrationRecord& record, const ModuleBlock<double>& block) {
  record = {};
  StoreModuleValues(ToModuleValues(block), record);
}

StatusCode Calib_DecodeTagged(ByteView stored, CalibrationRecord& record) {
  CalibLayoutHeader header;
  if (const StatusCode status = Calib_ReadLayoutHeader(stored, header); status != kOk) return status;
  if (header.counted) return kCountedLayout;
  const BlockLayout* layout = FindBlockLayout(header);
  if (!layout && !IsValues55(header)) return kUnsupported;

  // Up to here a failure leaves the caller's record as it was; a failure to read the entry leaves
  // it cleared.
  record = {};
  ContainerBytes entry{};
  if (const StatusCode status = CalibContainer_ReadEntryV2(stored, 0, entry, nullptr); status != kOk) {
    return status;
  }
  const ByteReader values(entry);
  if (layout) {
    FillFromBlockLayout(record, values, *layout);
  } else {
    FillFromValues55(record, values.At<Values55Block>(0));
  }
  return kOk;
}

}  // namespace zeltora
