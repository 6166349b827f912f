/*
 * Holds the kernel table to contents written out by hand. Each row's program goes through an
 * OpenCL C front end, the binary registry is asked for full names made of a kernel name and a GPU
 * suffix, and the names and operator codes are compared with literal lists. Adding or dropping a
 * kernel or an operator therefore means changing the lists and counts here too. The registry tests
 * call KernelBinaryRegistry_Init before their first lookup.
 */
#include "nn/gpu/kernel_table.h"

#include <cstdio>
#include <set>
#include <string>

#include "nn/gpu/gpu_backend.h"
#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::gpu {
namespace {

// The compiler prints its complaints.
bool Compiles(const StringPack& pack, const std::string& standard) {
  // The macro must be a string literal, since it is joined to the options behind it. The final "-"
  // makes the compiler read standard input, -fsyntax-only keeps it from writing a file, and
  // -Werror turns each warning into a failed test. Unused functions are let through, so a source
  // may bring helpers that its kernel does not call.
  const std::string command =
      ZELTORA_OPENCL_FRONT_END
      " -x cl -target spir64 -fsyntax-only -Wall -Werror -Wno-unused-function -cl-std=" +
      standard + " -";
  std::FILE* compiler = popen(command.c_str(), "w");
  // A null stream means that the command could not be started, which counts as a failure and not
  // as a skip.
  if (!compiler) return false;
  // The prelude goes first because OpenCL C, like C, needs macros and declarations before their
  // use.
  std::fputs(pack.prelude.c_str(), compiler);
  for (const std::string_view source : pack.sources) {
    // Restarts the line count, so that a complaint gives the line within its own source and not
    // within everything sent so far.
    std::fputs("#line 1\n", compiler);
    // A string_view need not end in a zero byte, so the length is passed along.
    std::fwrite(source.data(), 1, source.size(), compiler);
  }
  // pclose waits for the compiler to finish and returns its exit status, which is zero when it
  // accepted the program.
  return pclose(compiler) == 0;
}

class KernelSource : public testing::TestWithParam<std::string> {};

TEST_P(KernelSource, IsValidOpenClC) {
#ifdef ZELTORA_SANITIZED
  // GTEST_SKIP returns from the test, so the rest is still compiled in such a build but does not
  // run.
  GTEST_SKIP() << "the compiler is another program";
#endif
  const std::vector<KernelRow> rows = AllKernels();
  // The parameter was itself taken from AllKernels, so the search finds it. The rows need a
  // variable of their own because `row` refers into them.
  const KernelRow& row = *std::ranges::find(rows, GetParam(), &KernelRow::name);
  // The two variants of the program are held to different standards, CL1.2 for `false` and CL2.0
  // for `true`, so a source shared by both has to be valid in each.
  EXPECT_TRUE(Compiles(ProgramOf(row, false), "CL1.2"));
  EXPECT_TRUE(Compiles(ProgramOf(row, true), "CL2.0"));
}

// The empty prefix selects every kernel, so a new row is compiled without a change here. Names
// serve directly as test names, for which GoogleTest requires them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, KernelSource, testing::ValuesIn(test::KernelsStartingWith({""})),
                         test::KernelAsTestName);

TEST(KernelTable, RegistersEveryKernelForBothPhoneGpusAndOnlyAsImages) {
  KernelBinaryRegistry_Init();
  for (const KernelRow& row : AllKernels()) {
    const std::string name(row.name);
    for (const char* form : {"_image_arm64_qc_adreno_640", "_image_half_arm64_qc_adreno_640",
                             "_image_arm64_qc_adreno_730", "_image_half_arm64_qc_adreno_730"}) {
      // The key is the complete name, such as "tanh_image_half_arm64_qc_adreno_640".
      const StringPack* pack = KernelBinaryRegistry_Find(name + form);
      // Has to be an ASSERT, because the lines after it dereference the pack.
      ASSERT_NE(pack, nullptr) << name << form;
      // The prefix also covers "deconv_k4x4_s2x2_d1x1_p1x1x1x1", while the convolution must match
      // exactly. "group_conv_k4x4_s2x2_d1x1" begins differently and so has one entry.
      const bool two = name == "conv_k4x4_s2x2_d1x1" || name.starts_with("deconv_k4x4_s2x2_d1x1");
      EXPECT_EQ(pack->tiles.size(), two ? 2u : 1u) << name;
    }
    // A buffer form and another GPU must find nothing, which shows that the lookup does not fall
    // back to a similar name.
    EXPECT_EQ(KernelBinaryRegistry_Find(name + "_buffer_arm64_mali_valhall"), nullptr);
    EXPECT_EQ(KernelBinaryRegistry_Find(name + "_image_arm64_qc_adreno_540"), nullptr);
  }
}

// Every kernel that a phone's GPU has a program for, and no other.
TEST(KernelTable, HoldsTheKernelsOfThePhoneGpus) {
  // The order of the entries has no effect, since a set sorts them. An entry written twice would
  // vanish silently, which the count at the end of the test brings to light.
  const std::set<std::string> kNames = {
      "argmax_axis_c",
      "argmax_axis_dhw",
      "argmin_axis_c",
      "argmin_axis_dhw",
      "clamp",
      "concat_common",
      "constexpand_axis_c",
      "conv3d_k1x1x1_s2x2x2_d1x1x1",
      "conv3d_k3x3x3_s1x1x1_d1x1x1",
      "conv3d_k3x3x3_s1x1x1_d2x2x2",
      "conv3d_k3x3x3_s2x2x2_d1x1x1",
      "conv_k1x1_s1x1_d1x1",
      "conv_k1x1_s2x2_d1x1",
      "conv_k1x3_s1x1_d1x1",
      "conv_k1x5_s1x1_d1x1",
      "conv_k1x7_s1x1_d1x1",
      "conv_k2x2_s1x1_d1x1",
      "conv_k2x2_s2x2_d1x1",
      "conv_k3x1_s1x1_d1x1",
      "conv_k3x3_s1x1_d16x16",
      "conv_k3x3_s1x1_d1x1",
      "conv_k3x3_s1x1_d2x2",
      "conv_k3x3_s1x1_d4x4",
      "conv_k3x3_s1x1_d8x8",
      "conv_k3x3_s2x2_d1x1",
      "conv_k3x3_s3x3_d1x1",
      "conv_k4x4_s1x1_d1x1",
      "conv_k4x4_s2x2_d1x1",
      "conv_k4x4_s4x1_d1x1",
      "conv_k4x4_s4x4_d1x1",
      "conv_k5x1_s1x1_d1x1",
      "conv_k5x5_s1x1_d1x1",
      "conv_k5x5_s2x2_d1x1",
      "conv_k5x5_s3x3_d1x1",
      "conv_k7x1_s1x1_d1x1",
      "conv_k7x7_s1x1_d1x1",
      "conv_k7x7_s2x2_d1x1",
      "conv_k7x7_s3x3_d1x1",
      "conv_k9x9_s1x1_d1x1",
      "cost_volume",
      "deconv_k16x16_s8x8_d1x1",
      "deconv_k2x2_s2x2_d1x1",
      "deconv_k3x3_s2x2_d1x1",
      "deconv_k3x3_s2x2_d1x1_p1x1",
      "deconv_k3x3_s3x3_d1x1",
      "deconv_k4x4_s2x2_d1x1",
      "deconv_k4x4_s2x2_d1x1_p1x1x1x1",
      "deconv_k4x4_s4x4_d1x1",
      "deconv_k8x8_s4x4_d1x1",
      "deconv_k8x8_s8x8_d1x1",
      "depth2space_common",
      "depth2space",
      "depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1",
      "depthwise_conv_k3x3_s2x2_d1x1_p0x1x0x1",
      "depthwise_conv_k5x5_s1x1_d1x1_p2x2x2x2",
      "depthwise_conv_k5x5_s2x2_d1x1_p1x2x1x2",
      "depthwise_full_conv",
      "dt2uchar",
      "eltwise_matrix_matrix",
      "eltwise_matrix_scalar",
      "eltwise_matrix_vector",
      "elu",
      "equal_select",
      "float2half",
      "gather",
      "global_pooling_ave",
      "global_pooling_max_axis_w",
      "global_pooling_max",
      "gman",
      "grid_sample_4d",
      "grid_sample_5d",
      "group_conv_k1x1_s1x1_d1x1",
      "group_conv_k1x1_s1x4_d1x1",
      "group_conv_k2x2_s2x2_d1x1",
      "group_conv_k3x3_s1x1_d1x1",
      "group_conv_k3x3_s1x1_d2x2",
      "group_conv_k3x3_s1x1_d4x4",
      "group_conv_k3x3_s1x1_d8x8",
      "group_conv_k3x3_s2x2_d1x1",
      "group_conv_k3x3_s3x3_d1x1",
      "group_conv_k4x4_s2x2_d1x1",
      "group_conv_k5x5_s1x1_d1x1",
      "group_conv_k5x5_s2x2_d1x1",
      "group_conv_k7x7_s1x1_d1x1",
      "group_conv_k7x7_s2x2_d1x1",
      "group_conv_k9x9_s1x1_d1x1",
      "group_deconv_k16x16_s8x8_d1x1",
      "group_deconv_k1x1_s2x2_d1x1",
      "group_deconv_k2x2_s2x2_d1x1",
      "group_deconv_k3x3_s2x2_d1x1",
      "group_deconv_k3x3_s3x3_d1x1",
      "group_deconv_k4x4_s2x2_d1x1",
      "group_deconv_k4x4_s4x4_d1x1",
      "group_deconv_k8x8_s4x4_d1x1",
      "half2float",
      "hardswish",
      "inner_product_axis_c",
      "inner_product_axis_chw",
      "inner_product_axis_w",
      "instance_norm_step0",
      "instance_norm_step1",
      "layer_norm_w_step0",
      "layer_norm_w_step1",
      "lstm_step0",
      "lstm_step1",
      "lstm_step2",
      "mad_in",
      "math_function",
      "matmul_axis_w",
      "max_select",
      "max_select_norm_step0",
      "max_select_norm_step1",
      "nchw_to_oihw",
      "normalizenn_axis_c",
      "nv21_to_rgb",
      "padding3d_constant",
      "padding3d_reflect",
      "padding_constant",
      "padding_reflect",
      "padding_remove",
      "padding_replicate",
      "permute",
      "pooling_ave_k2x2_s2x2",
      "pooling_ave_k3x3_s1x1",
      "pooling_ave_k3x3_s2x2",
      "pooling_ave_k3x3_s3x3",
      "pooling_ave_k4x4_s1x1",
      "pooling_ave_k4x8_s4x8",
      "pooling_ave_k7x7_s1x1",
      "pooling_k1x1_s2x2",
      "pooling_k1x1_s4x4",
      "pooling_max_k2x2_s1x1",
      "pooling_max_k2x2_s2x1",
      "pooling_max_k2x2_s2x2",
      "pooling_max_k3x3_s1x1",
      "pooling_max_k3x3_s2x2",
      "pooling_max_k3x3_s3x3",
      "pooling_max_k5x5_s1x1",
      "pooling_max_k7x7_s3x3",
      "priorbox",
      "reduce_max_axis_c",
      "reduce_mean_axis_c",
      "reduce_min_axis_c",
      "relu",
      "reshape_chw",
      "reshape_hwc",
      "resize_bilinear",
      "resize_nearest",
      "rgb_to_nv21",
      "scale",
      "shuffle_channel_concat",
      "shuffle_channel",
      "sigmoid",
      "slice_axis_w",
      "slice_common",
      "softmax_axis_c",
      "softmax_axis_h",
      "softmax_axis_w",
      "softmax_axis_w_reduce",
      "softplus",
      "space2depth_common",
      "space2depth",
      "strided_slice",
      "tanh",
      "tile_axis_c",
      "tile_axis_hw",
      "tile_common",
      "topk",
      "transpose_axis_c",
      "transpose_axis_hw",
      "uchar2dt",
      "upsample3d_2x2x2",
      "upsample_2x2",
      "winograd_4x4_3x3_step0",
      "winograd_4x4_3x3_step1",
      "winograd_4x4_3x3_step2",
      "winograd_4x4_3x3_step3",
  };
  std::set<std::string> names;
  // The comparison of sets cannot see a kernel that the table holds twice, so each insertion is
  // checked as well, and the message names the kernel.
  for (const KernelRow& row : AllKernels())
    EXPECT_TRUE(names.emplace(row.name).second) << row.name << " twice";
  // Equality works both ways: it fails for a kernel that is missing from the table and for one
  // that is missing from the list.
  EXPECT_EQ(names, kNames);
  EXPECT_EQ(kNames.size(), 177u);
}

// With the memory plan, 74 records.
TEST(KernelTable, ComesWithEveryGpuOperator) {
  // The codes are compared as plain numbers, so renaming an enumerator changes nothing here, while
  // giving it another value fails the test.
  const std::set<uint32_t> kCodes = {
      0x7b,  0x7c,  0x7d,  0x7e,  0x7f,  0x80,  0x81,  0xc2,  0x109, 0x113, 0x114, 0x115, 0x116, 0x117, 0x118,
      0x119, 0x11a, 0x11b, 0x11c, 0x11d, 0x11e, 0x11f, 0x120, 0x121, 0x122, 0x123, 0x124, 0x125, 0x128, 0x12d,
      0x12e, 0x12f, 0x136, 0x137, 0x138, 0x13b, 0x13c, 0x186, 0x189, 0x19d, 0x1bf, 0x1c0, 0x1c2, 0x1c5, 0x1ce,
      0x1d5, 0x261, 0x262, 0x269, 0x280, 0x283, 0x2a6, 0x2ba, 0x2bb, 0x2bd, 0x2dc, 0x2dd, 0x2de, 0x31a, 0x31b,
      0x337, 0x33d, 0x340, 0x343, 0x348, 0x368, 0x369, 0x36c, 0x377, 0x378, 0x379, 0x38c, 0x3b9,
  };
  std::set<uint32_t> codes;
  for (const OpDescriptor& op : GpuPart().operators) codes.insert(static_cast<uint32_t>(op.code));
  EXPECT_EQ(codes, kCodes);
  // Two operators with the same code would merge in the set; comparing the number of records
  // exposes them.
  EXPECT_EQ(GpuPart().operators.size(), kCodes.size());
  EXPECT_EQ(kCodes.size(), 73u);
}

// Operators form these names, but no GPU has a program for them, so their networks fail to load.
TEST(KernelTable, HasNoProgramForTheNamesWithoutBinaries) {
  KernelBinaryRegistry_Init();
  // Several of these are close to names that do have programs: "conv_k3x3_s2x2_d2x2" differs from
  // "conv_k3x3_s2x2_d1x1" in its last field, and "padding_replicate" exists without the 3d. A
  // lookup that matched part of a name would be caught.
  for (const char* name :
       {"bilateral_slice_apply", "padding_symmetric", "padding3d_symmetric", "padding3d_replicate",
        "global_pooling_ave_axis_w", "pooling3d_k2x2x2_s2x2x2", "pooling3d_max_k2x2x2_s2x2x2",
        "winograd3d_4x4_3x3_step0", "conv_k3x3_s2x2_d2x2", "upsample_4x4"}) {
    // One full and one half form of the phone GPUs stand for the rest, and the third suffix asks
    // for a GPU of another kind.
    for (const char* form :
         {"_image_arm64_qc_adreno_640", "_image_half_arm64_qc_adreno_730", "_image_arm64_amd"})
      EXPECT_EQ(KernelBinaryRegistry_Find(std::string(name) + form), nullptr) << name << form;
  }
}

}  // namespace
}  // namespace zeltora::nn::gpu
