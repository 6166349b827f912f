#include "calibration/calibration.h"

#include <algorithm>
#include <array>

#include "calibration/byte_reader.h"
#include "calibration/converters.h"
#include "calibration/module_decoder.h"
#include "calibration/tagged_decoder.h"

namespace zeltora {
namespace {

template <class T>
using Decoder = StatusCode (*)(ByteView, ModuleValues<T>&, CameraOrder);

template <class T>
StatusCode DecodeInto(CalibrationRecord& record, Decoder<T> decode, ByteView bytes, CameraOrder order) {
  ModuleValues<T> values{};
  const StatusCode status = decode(bytes, values, order);
  StoreModuleValues(values, record);
  return status;
}

}  // namespace

StatusCode Frontend_ParseCalibration(const CalibrationData* data, CalibLayout layout,
                                     CalibrationRecord& record, uint32_t flags) {
  if (!data || !data->data) return kInvalidArgument;
  const ByteView bytes(static_cast<const uint8_t*>(data->data), std::max(data->size, 0));
  const CameraOrder order = flags & kSwapCameras ? CameraOrder::kSwapped : CameraOrder::kAsStored;

  // A converter that refuses leaves these zeros, which the decoder refuses in turn.
  ContainerBytes container{};
  switch (layout) {
    case CalibLayout::kTagged:
      record = {};
      return Calib_DecodeTagged(bytes, record);
    case CalibLayout::kModuleDump:
      Calib_ConvertModule(ModuleType::kDump, bytes, container);
      return DecodeInto(record, Calib_DecodeContainer, container, order);
    case CalibLayout::kType2:
      Calib_ConvertType2(bytes, Type2Mode::kCameraAIsMain, container);
      return DecodeInto(record, Calib_DecodeContainer, container, order);
    case CalibLayout::kPhysicalUnits:
      Calib_ConvertModule(ModuleType::kDoublesInMillimetres, bytes, container);
      return DecodeInto(record, Calib_DecodeContainer, container, order);
    case CalibLayout::kPrefixedRaw:
      return DecodeInto(record, Calib_DecodeRaw,
                        ByteReader(bytes).At<std::array<uint8_t, kPrefixedRawSize>>(0), order);
    case CalibLayout::kRaw:
      return DecodeInto(record, Calib_DecodeRaw, bytes, order);
  }
  return kInvalidArgument;
}

}  // namespace zeltora
