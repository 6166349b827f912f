/*
 * Hands out constant version data; the string repeats the four numbers.
 */
#include "stereo/stereo.h"

namespace zeltora {

StereoVersionInfo Stereo_GetVersion() {
  return {1, 3, 125233004, 6653, "Quorvex_Parallo_1.3.125233004.6653", "10/28/2021", kLegalNotice};
}

}  // namespace zeltora
