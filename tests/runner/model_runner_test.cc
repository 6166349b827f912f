// The registry and the life of an instance, as far as they need no device.
#include "runner/model_runner.h"

#include <gtest/gtest.h>

#include "nn/core/net_image.h"
#include "nn/engine/engine.h"
#include "runner/model_registry.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

TEST(ModelRegistry, KnowsItsIdsAndDescribesTwoOfThem) {
  int registered = 0;
  std::vector<int32_t> described;
  // Starts below zero and runs far up, so an id registered by mistake at either end would change
  // the count.
  for (int32_t id = -5; id <= 20000; ++id) {
    const ModelProvider provider = ModelRegistry_Fill().Find(id);
    if (!provider) continue;
    ++registered;
    ModelDescriptor descriptor;
    // A provider may be registered and still return false; it then counts above but has no
    // descriptor to offer.
    if (provider(&descriptor)) described.push_back(id);
  }
  EXPECT_EQ(registered, 387);
  EXPECT_EQ(described, (std::vector{28, 35}));
}

// Stored images, as the loader receives them.
TEST(ModelRegistry, CompiledNetworksAreGpuImagesOfTheirWriters) {
  // What differs between the two networks: the build number in the engine version and the
  // extension level.
  struct Compiled {
    ModelProvider provider;
    uint32_t writer_build;
    uint32_t extension_level;
  };
  for (const auto& [provider, writer_build, extension_level] :
       {Compiled{ModelProvider_28, 189, 0}, Compiled{ModelProvider_35, 215, 1}}) {
    ModelDescriptor descriptor;
    ASSERT_TRUE(provider(&descriptor));
    const BlobSource& graph = descriptor.networks[0].graph;
    const BlobSource& weights = descriptor.networks[0].weights;
    // Must hold before the queries below, which are given just the pointer and so cannot notice a
    // blob too short for a header.
    ASSERT_GE(graph.size, nn::mf_Kivo_GetNetHeaderSize());
    EXPECT_EQ(nn::mf_Kivo_QueryNet(graph.data, nn::QueryKey::kImageSize), graph.size);
    // The graph records how large its weights are, so this catches a graph paired with the wrong
    // weights.
    EXPECT_EQ(nn::mf_Kivo_QueryNet(graph.data, nn::QueryKey::kParamBlobSize), weights.size);
    EXPECT_EQ(nn::mf_Kivo_QueryNet(graph.data, nn::QueryKey::kDevice), 3u);
    EXPECT_EQ(nn::mf_Kivo_QueryNet(graph.data, nn::QueryKey::kWorkspaceSize), 16u);
    EXPECT_EQ(nn::mf_Kivo_QueryNet(graph.data, nn::QueryKey::kBackendWorkspaceSize), 16u);

    nn::EngineVersion version{};
    ASSERT_EQ(nn::mf_Kivo_GetNetVersion(graph.data, weights.data, &version), nn::KivoStatus::kOk);
    EXPECT_EQ(version, (nn::EngineVersion{1, 2, 0, writer_build}));
    // NetImage gets a pointer into a writable copy, which leaves the stored graph untouched. The
    // copy is declared first so that it outlives the view.
    std::vector<std::byte> image(static_cast<const std::byte*>(graph.data),
                                 static_cast<const std::byte*>(graph.data) + graph.size);
    const nn::NetImage net(image.data());
    EXPECT_EQ(net.header().free_range_count, 1u);
    // Asserted before ext() is read. Level 0, as model 28 has, still means that an extension is
    // present.
    ASSERT_TRUE(net.HasExtension());
    EXPECT_EQ(net.ext().level, extension_level);
  }
}

TEST(ModelRunner, CreatesNothingForAnUnknownId) {
  for (const int32_t id : {-5, 0, 1, 19998, 19999}) {
    ModelInstance* instance = nullptr;
    EXPECT_EQ(ModelRunner_Create(nullptr, id, &instance), kInvalidArgument) << id;
    EXPECT_EQ(instance, nullptr);
    // Destroy accepts the address of a null instance, and further down a null address, so callers
    // can clean up after a failed creation without checking.
    ModelRunner_Destroy(&instance);
  }
  // 28 is a known id, so the refusal comes from the missing output pointer.
  EXPECT_EQ(ModelRunner_Create(nullptr, 28, nullptr), kInvalidArgument);
  ModelRunner_Destroy(nullptr);
}

TEST(ModelRunner, HandsOutAnEmptyInstanceThatDoesNothing) {
  ModelInstance* instance = nullptr;
  // The status is not kOk, yet an instance is handed out, and the caller has to destroy it.
  ASSERT_EQ(ModelRunner_Create(nullptr, 3, &instance), kModelHasNoNetwork);
  const ModelInstance* const created = instance;
  ASSERT_NE(created, nullptr);
  // Create refuses a slot that is already filled and keeps its pointer; overwriting it would lose
  // the first instance. The id itself is valid.
  EXPECT_EQ(ModelRunner_Create(nullptr, 28, &instance), kInvalidArgument);
  EXPECT_EQ(instance, created);

  uint8_t byte = 0;
  // Starts at 1 so that the 0 found later proves that GetSizes wrote it.
  uint32_t size = 1;
  const test::TestImage frame(kNv21, 8, 8);
  // All three outputs are required; one null is enough for a refusal.
  EXPECT_EQ(ModelRunner_GetSizes(instance, &size, &size, nullptr), kInvalidArgument);
  EXPECT_EQ(ModelRunner_GetSizes(instance, &size, &size, &size), kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ModelRunner_ClearMask(instance), kOk);
  EXPECT_EQ(ModelRunner_SetInput(instance, frame.get(), nullptr, 0, &byte, ResampleMode::kBilinear),
            kInvalidArgument);
  EXPECT_EQ(ModelRunner_Run(instance, &byte, &byte), kInvalidArgument);
  ModelRunner_Destroy(&instance);
  // Destroy also resets the caller's pointer, so the slot can be used for another Create.
  EXPECT_EQ(instance, nullptr);
}

}  // namespace
}  // namespace zeltora
