// The registry and the life of an instance, as far as they need no device.
#include "runner/model_runner.h"

#include <gtest/gtest.h>

#include "runner/model_registry.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

TEST(ModelRegistry, KnowsItsIdsAndDescribesTwoOfThem) {
  int registered = 0;
  std::vector<int32_t> described;
  for (int32_t id = -5; id <= 20000; ++id) {
    const ModelProvider provider = ModelRegistry_Fill().Find(id);
    if (!provider) continue;
    ++registered;
    ModelDescriptor descriptor;
    if (provider(&descriptor)) described.push_back(id);
  }
  EXPECT_EQ(registered, 387);
  EXPECT_EQ(described, (std::vector{28, 35}));
}

TEST(ModelRunner, CreatesNothingForAnUnknownId) {
  for (const int32_t id : {-5, 0, 1, 19998, 19999}) {
    ModelInstance* instance = nullptr;
    EXPECT_EQ(ModelRunner_Create(nullptr, id, &instance), kInvalidArgument) << id;
    EXPECT_EQ(instance, nullptr);
    ModelRunner_Destroy(&instance);
  }
  EXPECT_EQ(ModelRunner_Create(nullptr, 28, nullptr), kInvalidArgument);
  ModelRunner_Destroy(nullptr);
}

TEST(ModelRunner, HandsOutAnEmptyInstanceThatDoesNothing) {
  ModelInstance* instance = nullptr;
  ASSERT_EQ(ModelRunner_Create(nullptr, 3, &instance), kModelHasNoNetwork);
  const ModelInstance* const created = instance;
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(ModelRunner_Create(nullptr, 28, &instance), kInvalidArgument);
  EXPECT_EQ(instance, created);

  uint8_t byte = 0;
  uint32_t size = 1;
  const test::TestImage frame(kNv21, 8, 8);
  EXPECT_EQ(ModelRunner_GetSizes(instance, &size, &size, nullptr), kInvalidArgument);
  EXPECT_EQ(ModelRunner_GetSizes(instance, &size, &size, &size), kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ModelRunner_ClearMask(instance), kOk);
  EXPECT_EQ(ModelRunner_SetInput(instance, frame.get(), nullptr, 0, &byte, ResampleMode::kBilinear),
            kInvalidArgument);
  EXPECT_EQ(ModelRunner_Run(instance, &byte, &byte), kInvalidArgument);
  ModelRunner_Destroy(&instance);
  EXPECT_EQ(instance, nullptr);
}

}  // namespace
}  // namespace zeltora
