/*
 * Finds a scalar's offset by binary search over ids in the image and overwrites the scalar in
 * place, raising kNeedsPrepare when it changes. Both steps need the header's extension, which
 * leads to the parallel arrays of ids and offsets.
 */
#include "nn/core/run_params.h"

#include <cstring>

#include "nn/core/lists.h"

namespace zeltora::nn {
namespace {

template <class T>
KivoStatus StoreParam(NetImage net, uint32_t offset, const void* source) {
  T value;
  // Copied as bytes, so `source` need not be aligned for T.
  std::memcpy(&value, source, sizeof value);
  Field<T>& stored = net.at(Ref<Field<T>>{offset});
  // Compared before the store: writing 0.5 over 0.5 raises nothing.
  if (stored != value) net.flags().Set(NetFlags::kNeedsPrepare);
  stored = value;
  return KivoStatus::kOk;
}

}  // namespace

uint32_t mf_Kivo_FindParamValue(NetImage net, uint32_t id) {
  if (!net.HasExtension()) return 0;
  const std::span<const Field<uint32_t>> ids = net.values(net.ext().param_ids);
  // The ids must ascend, and the value at the same index belongs to the id.
  const int32_t index = mf_Kivo_BinarySearchU32(ids.data(), static_cast<int32_t>(ids.size()), id);
  return index < 0 ? 0 : net.values(net.ext().param_values)[index].get();
}

KivoStatus mf_Kivo_SetParamCommon(NetImage net, uint32_t id, const void* value, DataTypeCode type) {
  if (!net.HasExtension()) return KivoStatus::kUnsupported;
  const uint32_t offset = mf_Kivo_FindParamValue(net, id);
  if (offset == 0 || !value) return KivoStatus::kBadArgument;
  switch (type) {
    case DataTypeCode::kFloat32:
      return StoreParam<float>(net, offset, value);
    case DataTypeCode::kInt32:
      return StoreParam<int32_t>(net, offset, value);
    case DataTypeCode::kUint16:
      return StoreParam<uint16_t>(net, offset, value);
    case DataTypeCode::kUint8:
      return StoreParam<uint8_t>(net, offset, value);
    default:
      return KivoStatus::kUnsupported;
  }
}

}  // namespace zeltora::nn
