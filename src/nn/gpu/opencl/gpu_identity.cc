/*
 * Searches a device's texts for known substrings, first to find its vendor and then to build the
 * tag that names its family of programs. The vendor selects a family table, and for AMD, Arm and
 * Imagination a driver table whose tag is appended to the family's. Tables are read from the top
 * and the first matching row wins, so the order of rows is part of the logic. Nothing is kept
 * between calls.
 */
#include "nn/gpu/opencl/gpu_identity.h"

#include <algorithm>
#include <array>
#include <span>

namespace zeltora::nn::gpu {
namespace {

// The search is case-sensitive and finds the part anywhere, even inside a longer word or number.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Either spelling is enough. Two are held because the search does not fold case.
struct VendorRule {
  GpuVendor vendor;
  std::string_view spelling;
  std::string_view other_spelling;
};

// A vendor with a single spelling repeats it, since VendorOf searches for both fields.
constexpr VendorRule kVendorRules[] = {
    {GpuVendor::kIntel, "Intel", "INTEL"},
    {GpuVendor::kNvidia, "Nvidia", "NVIDIA"},
    {GpuVendor::kAmd, "AMD", "Advanced Micro Devices"},
    {GpuVendor::kQualcomm, "Qualcomm", "QUALCOMM"},
    {GpuVendor::kArm, "ARM", "ARM"},
    {GpuVendor::kImagination, "Imagination", "IMAGINATION"},
    {GpuVendor::kVivante, "Vivante", "VIVANTE"},
};

// Matches a text that holds `brand` and one of `models`. A rule with neither matches every text.
struct TagRule {
  const char* tag;
  // Filled from the front, with null in the unused slots: Matches takes a null first slot to mean
  // that the rule names no model. The first "_qc_adreno_640" row fills all twelve, so one more
  // model there needs a larger array.
  std::array<const char*, 12> models = {};
  const char* brand = "";

  bool Matches(std::string_view text) const {
    // The null test must come first, because a string_view cannot be made from a null pointer.
    const auto named = [&](const char* model) { return model && Contains(text, model); };
    return Contains(text, brand) && (!models[0] || std::any_of(models.begin(), models.end(), named));
  }
};

// "Intel(R) UHD Graphics 630" does not contain "Intel(R) HD Graphics 630", so the HD row cannot
// take a UHD device. The bare last row takes what the others leave.
constexpr TagRule kIntelFamilies[] = {
    {"_intel_hd_4600", {"Intel(R) HD Graphics 4600"}},
    {"_intel_hd_630", {"Intel(R) HD Graphics 630"}},
    {"_intel_uhd_630", {"Intel(R) UHD Graphics 630"}},
    {"_intel_iris_xe", {"Intel(R) Iris(R) Xe Graphics"}},
    {"_intel"},
};

// Brand and model must both occur, so "Xp" counts only beside "TITAN". "GeForce GTX 1080 Ti" also
// gets the GTX 1080 tag.
constexpr TagRule kNvidiaFamilies[] = {
    {"_nvidia_tesla_v100", {"V100"}, "Tesla"},
    {"_nvidia_titan_xp", {"Xp"}, "TITAN"},
    {"_nvidia_geforce_gtx1080", {"GTX 1080"}, "GeForce"},
    {"_nvidia_geforce_rtx3080", {"RTX 3080"}, "GeForce"},
    {"_nvidia"},
};

constexpr TagRule kAmdFamilies[] = {{"_amd_gfx1040", {"gfx1040"}}, {"_amd"}};
// Driver tables have no row that matches everything, so an unlisted driver adds nothing to the
// tag.
constexpr TagRule kAmdDrivers[] = {{"_3213", {"3213"}}};

// Listed models come first, then whole generations, then a row for the rest. "Adreno(TM) 725"
// falls to the "Adreno(TM) 7" row and gets "_qc_adreno_730"; "Adreno(TM) 530" gets
// "_qc_adreno_540".
constexpr TagRule kQualcommFamilies[] = {
    {"_qc_adreno_730", {"Adreno(TM) 730", "Adreno(TM) C500"}},
    {"_qc_adreno_640",
     {"Adreno(TM) 660", "Adreno(TM) 650", "Adreno(TM) 640", "Adreno(TM) 630", "Adreno(TM) 620",
      "Adreno(TM) 619", "Adreno(TM) 618", "Adreno(TM) 616", "Adreno(TM) 615", "Adreno(TM) 612",
      "Adreno(TM) 610", "Adreno(TM) 642L"}},
    {"_qc_adreno_540", {"Adreno(TM) 540", "Adreno(TM) 509", "Adreno(TM) 506", "Adreno(TM) 505"}},
    {"_qc_adreno_730", {"Adreno(TM) 7"}},
    {"_qc_adreno_640", {"Adreno(TM) 6"}},
    {"_qc_adreno_540", {"Adreno(TM) 5"}},
    {"_qc_adreno_730"},
};

// Valhall comes first: "Mali-G710" contains "Mali-G71".
constexpr TagRule kArmFamilies[] = {
    {"_mali_valhall", {"Mali-G710", "Mali-G78", "Mali-G77", "Mali-G68", "Mali-G57", "Mali-TNAX"}},
    {"_mali_bifrost", {"Mali-G76", "Mali-G72", "Mali-G71", "Mali-G52", "Mali-G51", "Mali-G31", "Mali-TDVX"}},
    {"_mali_midgard", {"Mali-T880", "Mali-T860", "Mali-T830", "Mali-T820", "Mali-T760", "Mali-T720"}},
    {"_mali_valhall"},
};
constexpr TagRule kArmDrivers[] = {
    {"_r32p1", {"v1.r32p1"}}, {"_r27p0", {"v1.r27p0"}}, {"_r26p0", {"v1.r26p0"}}, {"_r25p1", {"v1.r25p1"}},
    {"_r23p0", {"v1.r23p0"}}, {"_r21p0", {"v1.r21p0"}}, {"_r20p0", {"v1.r20p0"}}, {"_r19p0", {"v1.r19p0"}},
    {"_r18p0", {"v1.r18p0"}}, {"_r16p0", {"v1.r16p0"}},
};

constexpr TagRule kImaginationFamilies[] = {
    {"_powervr_rogue_gm9446", {"GM9446"}, "PowerVR"},
    {"_powervr_rogue_ge8320", {"GE8320"}, "PowerVR"},
    {"_powervr_rogue_gx6650", {"GX6650"}, "PowerVR"},
    {"_rogue"},
};
constexpr TagRule kImaginationDrivers[] = {{"_115", {"1.15"}}, {"_113", {"1.13"}}, {"_111", {"1.11"}}};

constexpr TagRule kVivanteFamilies[] = {
    {"_vivante_gc7000l", {"GC7000L"}, "Vivante"},
    {"_vivante_gc7000xsvx", {"GC7000XSVX"}, "Vivante"},
    {"_vivante"},
};

// Gives an empty string when no rule matches, which callers can append without a test.
std::string FirstTag(std::span<const TagRule> rules, std::string_view text) {
  for (const TagRule& rule : rules) {
    if (rule.Matches(text)) return rule.tag;
  }
  return {};
}

}  // namespace

GpuVendor VendorOf(std::string_view vendor_text) {
  for (const VendorRule& rule : kVendorRules) {
    if (Contains(vendor_text, rule.spelling) || Contains(vendor_text, rule.other_spelling))
      return rule.vendor;
  }
  return GpuVendor::kUnknown;
}

std::string GpuTagOf(GpuVendor vendor, const DeviceTexts& texts) {
  switch (vendor) {
    case GpuVendor::kIntel:
      return FirstTag(kIntelFamilies, texts.name);
    case GpuVendor::kNvidia:
      return FirstTag(kNvidiaFamilies, texts.name);
    case GpuVendor::kAmd:
      return FirstTag(kAmdFamilies, texts.name) + FirstTag(kAmdDrivers, texts.driver_version);
    case GpuVendor::kQualcomm:
      // The Adreno model is looked for in the version text, where the other vendors' families are
      // looked for in the name.
      return FirstTag(kQualcommFamilies, texts.version);
    case GpuVendor::kArm:
      // A name with "Mali-G78" and a version with "v1.r32p1" give "_mali_valhall_r32p1".
      return FirstTag(kArmFamilies, texts.name) + FirstTag(kArmDrivers, texts.version);
    case GpuVendor::kImagination:
      return FirstTag(kImaginationFamilies, texts.name) + FirstTag(kImaginationDrivers, texts.driver_version);
    case GpuVendor::kVivante:
      return FirstTag(kVivanteFamilies, texts.name);
    case GpuVendor::kUnknown:
      break;
  }
  return {};
}

}  // namespace zeltora::nn::gpu
