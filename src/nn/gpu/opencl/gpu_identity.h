// Tells from an OpenCL device's texts who made it and which family of programs it runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeltora::nn::gpu {

enum class GpuVendor : uint32_t { kUnknown, kIntel, kNvidia, kAmd, kQualcomm, kArm, kImagination, kVivante };

GpuVendor VendorOf(std::string_view vendor_text);

// Whether tensors are images on this vendor's devices, or else buffers.
constexpr bool UsesImages(GpuVendor vendor) {
  return vendor != GpuVendor::kUnknown && vendor != GpuVendor::kArm && vendor != GpuVendor::kVivante;
}

struct DeviceTexts {
  std::string_view name;
  std::string_view version;
  std::string_view driver_version;
};

// Names the GPU family and, for some vendors, the driver: "_qc_adreno_640", "_mali_valhall_r32p1".
std::string GpuTagOf(GpuVendor vendor, const DeviceTexts& texts);

}  // namespace zeltora::nn::gpu
