// The KernelBinaryRegistry holds the programs of the process by full name: the kernel's name, "_image" or
// "_buffer", "_half" for float16 tensors, and the device suffix, as in "relu_image_half_arm64_qc_adreno_640".
// It is filled before the first network is loaded and only read afterwards, so it has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeltora::nn::gpu {

// How many output elements one work-item covers along each of an operator's five work sizes.
struct WorkTile {
  int32_t w = 1;
  int32_t h = 1;
  int32_t d = 1;
  int32_t c = 1;
  int32_t n = 1;

  bool operator==(const WorkTile&) const = default;
};

// A program with one kernel for each tile. It is either a device's binary or OpenCL C, which is compiled as
// `prelude` followed by `sources`. The viewed bytes must outlive the registry.
struct StringPack {
  std::string_view binary;
  std::string prelude;
  std::vector<std::string_view> sources;
  std::vector<WorkTile> tiles;
};

// The first registration of a name wins.
void KernelBinaryRegistry_Insert(const std::string& full_name, const std::shared_ptr<const StringPack>& pack);

// Register a binary of one kernel, or of two.
void KernelBinaryRegistry_Add(const std::string& full_name, std::string_view binary, WorkTile tile);
void KernelBinaryRegistry_Add2(const std::string& full_name, std::string_view binary, WorkTile first,
                               WorkTile second);

// Null for an unknown name.
const StringPack* KernelBinaryRegistry_Find(const std::string& full_name);

}  // namespace zeltora::nn::gpu
