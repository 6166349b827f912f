/*
 * Keeps one map from full names to program packs, which the Add functions fill through
 * KernelBinaryRegistry_Insert and the Find function reads. The map shares ownership of each pack,
 * but a pack only views its binary's bytes.
 */
#include "nn/gpu/opencl/kernel_registry.h"

#include <map>
#include <utility>

#include "base/immortal.h"

namespace zeltora::nn::gpu {
namespace {

using KernelBinaryRegistry = std::map<std::string, std::shared_ptr<const StringPack>>;

// Built on the first call, so registrations made during static initialisation find it ready,
// whatever their order.
KernelBinaryRegistry& Registry() {
  static Immortal<KernelBinaryRegistry> registry;
  return registry.get();
}

void InsertBinary(const std::string& full_name, std::string_view binary, std::vector<WorkTile> tiles) {
  KernelBinaryRegistry_Insert(
      full_name, std::make_shared<StringPack>(StringPack{.binary = binary, .tiles = std::move(tiles)}));
}

}  // namespace

void KernelBinaryRegistry_Insert(const std::string& full_name,
                                 const std::shared_ptr<const StringPack>& pack) {
  // A name already present keeps its pack, and the new one is dropped without a report.
  Registry().try_emplace(full_name, pack);
}

void KernelBinaryRegistry_Add(const std::string& full_name, std::string_view binary, WorkTile tile) {
  InsertBinary(full_name, binary, {tile});
}

void KernelBinaryRegistry_Add2(const std::string& full_name, std::string_view binary, WorkTile first,
                               WorkTile second) {
  InsertBinary(full_name, binary, {first, second});
}

const StringPack* KernelBinaryRegistry_Find(const std::string& full_name) {
  const auto found = Registry().find(full_name);
  // The pointer is borrowed: the registry goes on owning the pack.
  return found == Registry().end() ? nullptr : found->second.get();
}

}  // namespace zeltora::nn::gpu
