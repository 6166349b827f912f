/*
 * Reports which engine version wrote an image and its parameters, and the version and CPU backend
 * of this engine.
 */
#include "nn/engine/engine.h"

namespace zeltora::nn {

KivoStatus mf_Kivo_GetNetVersion(const void* image, const void* params, EngineVersion* version) {
  if (!image || !params || !version) return KivoStatus::kBadArgument;
  const auto& header = *static_cast<const NetHeader*>(image);
  const auto& weights = *static_cast<const ParamBlobHeader*>(params);
  if (header.writer_version.get() != weights.writer_version.get() ||
      header.pairing_id != weights.pairing_id) {
    // An equal writer version isn't enough: if the pairing ids differ, the call fails and
    // `version` is left unwritten.
    return KivoStatus::kMismatch;
  }
  *version = header.writer_version;
  return KivoStatus::kOk;
}

void mf_Kivo_GetEngineVersion(EngineVersion* version) {
  if (version) *version = kEngineVersion;
}

const char* mf_Kivo_GetCpuBackendName() { return "Neon"; }

}  // namespace zeltora::nn
