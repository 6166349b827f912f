#include "bokeh/bokeh.h"

namespace zeltora {

void Bokeh_GetVersion(VersionInfo* version) {
  if (!version) return;
  *version = {.codebase = 1,
              .major = 4,
              .minor = 125235024,
              .build = 215,
              .version = "Quorvex_Blurvane_1.4.125235024.215",
              .build_date = "10/09/2021",
              .legal_notice = kLegalNotice};
}

}  // namespace zeltora
