#include "zeltora/zeltora.h"

#include "base/records.h"

const VersionInfo* QVX_ZELT_GetVersion() {
  static constexpr VersionInfo kVersion = {
      .codebase = 1,
      .major = 6,
      .minor = 12523,
      .build = 80,
      .version = "Quorvex_Zeltora_1.6.125233004.80_#21495-9-B24955",
      .build_date = "11/09/2021",
      .legal_notice = zeltora::kLegalNotice,
  };
  return &kVersion;
}
