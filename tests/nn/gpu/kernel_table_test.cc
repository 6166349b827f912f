#include "nn/gpu/kernel_table.h"

#include <cstdio>

#include "nn/gpu/gpu_backend.h"
#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::gpu {
namespace {

// The compiler prints its complaints.
bool Compiles(const StringPack& pack, const std::string& standard) {
  const std::string command =
      ZELTORA_OPENCL_FRONT_END
      " -x cl -target spir64 -fsyntax-only -Wall -Werror -Wno-unused-function -cl-std=" +
      standard + " -";
  std::FILE* compiler = popen(command.c_str(), "w");
  if (!compiler) return false;
  std::fputs(pack.prelude.c_str(), compiler);
  for (const std::string_view source : pack.sources) {
    std::fputs("#line 1\n", compiler);
    std::fwrite(source.data(), 1, source.size(), compiler);
  }
  return pclose(compiler) == 0;
}

class KernelSource : public testing::TestWithParam<std::string> {};

TEST_P(KernelSource, IsValidOpenClC) {
#ifdef ZELTORA_SANITIZED
  GTEST_SKIP() << "the compiler is another program";
#endif
  const std::vector<KernelRow> rows = AllKernels();
  const KernelRow& row = *std::ranges::find(rows, GetParam(), &KernelRow::name);
  EXPECT_TRUE(Compiles(ProgramOf(row, false), "CL1.2"));
  EXPECT_TRUE(Compiles(ProgramOf(row, true), "CL2.0"));
}

INSTANTIATE_TEST_SUITE_P(All, KernelSource, testing::ValuesIn(test::KernelsStartingWith({""})),
                         test::KernelAsTestName);

TEST(KernelTable, RegistersEveryKernelForBothPhoneGpusAndOnlyAsImages) {
  KernelBinaryRegistry_Init();
  for (const KernelRow& row : AllKernels()) {
    const std::string name(row.name);
    for (const char* form : {"_image_arm64_qc_adreno_640", "_image_half_arm64_qc_adreno_640",
                             "_image_arm64_qc_adreno_730", "_image_half_arm64_qc_adreno_730"}) {
      const StringPack* pack = KernelBinaryRegistry_Find(name + form);
      ASSERT_NE(pack, nullptr) << name << form;
      const bool two = name == "conv_k4x4_s2x2_d1x1" || name.starts_with("deconv_k4x4_s2x2_d1x1");
      EXPECT_EQ(pack->tiles.size(), two ? 2u : 1u) << name;
    }
    EXPECT_EQ(KernelBinaryRegistry_Find(name + "_buffer_arm64_mali_valhall"), nullptr);
    EXPECT_EQ(KernelBinaryRegistry_Find(name + "_image_arm64_qc_adreno_540"), nullptr);
  }
}

// Operators form these names, but no GPU has a program for them, so their networks fail to load.
TEST(KernelTable, HasNoProgramForTheNamesWithoutBinaries) {
  KernelBinaryRegistry_Init();
  for (const char* name :
       {"bilateral_slice_apply", "padding_symmetric", "padding3d_symmetric", "padding3d_replicate",
        "global_pooling_ave_axis_w", "pooling3d_k2x2x2_s2x2x2", "pooling3d_max_k2x2x2_s2x2x2",
        "winograd3d_4x4_3x3_step0", "conv_k3x3_s2x2_d2x2", "upsample_4x4"}) {
    for (const char* form :
         {"_image_arm64_qc_adreno_640", "_image_half_arm64_qc_adreno_730", "_image_arm64_amd"})
      EXPECT_EQ(KernelBinaryRegistry_Find(std::string(name) + form), nullptr) << name << form;
  }
}

}  // namespace
}  // namespace zeltora::nn::gpu
