/*
 * Checks how tensor memory is created, strided, mapped, filled, fetched and dumped, with the fake
 * OpenCL library as the driver. A test sets a vendor or planned failures in Fake(), makes objects
 * while a RuntimeUser is alive, and compares strides, results and recorded calls with what the
 * fake's own objects hold. The `user` is declared before the objects, so that they are destroyed
 * first. The dump tests share one directory on disk and remove it at their end.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>

#include "base/float16.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "nn/gpu/tensor_memory.h"
#include "nn/gpu/transfer.h"

namespace zeltora::nn::gpu {
namespace {

using namespace test;
using enum DataTypeCode;
using enum LayoutCode;
using testing::ElementsAre;
using GpuMemory = OnFakeGpu;
using Owned = std::unique_ptr<OclData>;

constexpr Box kExtents = {9, 3, 5};

// Qualcomm's driver is asked for pitches, and others show them in a mapping.
TEST_F(GpuMemory, TheLayoutChoosesClassAndStrides) {
  // Strides count values, and the last number is in bytes. In the first case 9 by 3 by 5 rounds up
  // to 12 by 4 by 8, which is 3 by 4 texels in 8 layers. A row of 48 bytes is padded to 64, or 16
  // floats; the spare row makes a plane 5 * 16 = 80, and 80 * 8 * 4 gives 2560.
  const struct {
    std::vector<const char*> vendors;
    LayoutCode layout;
    DataTypeCode type;
    Box extents;
    std::array<size_t, 3> texels;  // zeros for a buffer
    std::array<uint32_t, 3> row_plane_bytes;
  } kCases[] = {
      {{"QUALCOMM", "AMD"}, kNchw, kFloat32, kExtents, {3, 4, 8}, {16, 80, 2560}},
      {{"QUALCOMM", "AMD"}, kNv21, kInt16, kExtents, {3, 4, 8}, {32, 160, 2560}},
      {{"QUALCOMM", "AMD"}, kConvWeights, kFloat32, kExtents, {9, 8, 0}, {12, 48, 1536}},
      {{"QUALCOMM", "AMD"}, kDeconvWeights, kFloat16, {1, 6, 4}, {2, 4, 0}, {1, 32, 256}},
      {{"QUALCOMM", "ARM"}, kPerChannel, kFloat32, {1, 1, 5}, {}, {1, 1, 32}},
      {{"ARM"}, kNchw, kFloat32, kExtents, {}, {12, 48, 1536}},
      {{"ARM"}, kConvWeights, kFloat32, kExtents, {}, {9, 27, 864}},
  };
  for (const auto& c : kCases) {
    for (const char* vendor : c.vendors) {
      SCOPED_TRACE(testing::PrintToString(std::tuple(vendor, c.layout)));
      Fake().vendor = vendor;
      const RuntimeUser user;
      const Owned object(mf_Kivo_GpuCreateTensorMem(c.layout, c.type, c.extents));
      ASSERT_NE(object, nullptr);
      const FakeObject& made = ObjectOf(object->GetMem());
      // A FakeObject that is no image keeps zeros in these fields, which is how a buffer is
      // recognised.
      EXPECT_EQ((std::array{made.image.width, made.image.height, made.image.layers}), c.texels);
      EXPECT_EQ((std::array{object->GetRowStride(), object->GetPlaneStride(), object->GetByteSize()}),
                c.row_plane_bytes);
      EXPECT_TRUE(object->Zero());
      // New storage is not zero, so this also proves that Zero reaches the padding and the spare
      // rows.
      EXPECT_THAT(*made.storage, testing::Each(0));
    }
  }
}

TEST_F(GpuMemory, InBufferModeAPlanarTensorKeepsItsOwnPitches) {
  Fake().vendor = "ARM";
  const RuntimeUser user;
  // The block is larger than the tensor put on it, so the source of each number shows: strides 12
  // and 96 come from the tensor's 10 by 7 rounded up to 12 by 8, while 25600 is the block's 40 *
  // 40 * 4 floats.
  const Owned block(mf_Kivo_GpuCreateTensorMem(kNchw, kFloat32, {40, 40, 4}));
  TensorRecord tensor = {};
  SetDims(tensor, {1, 2, 7, 10});
  EXPECT_EQ(mf_Kivo_GpuTensorRowStride(&tensor), 0u);
  tensor.data = block.get();
  EXPECT_EQ(mf_Kivo_GpuTensorRowStride(&tensor), 12u);
  EXPECT_EQ(mf_Kivo_GpuTensorPlaneStride(&tensor), 96u);
  EXPECT_EQ(mf_Kivo_GpuMemByteSize(&tensor), 25600u);
  tensor.layout = kYuyv;
  EXPECT_EQ(mf_Kivo_GpuTensorPlaneStride(&tensor), 0u);
}

TEST_F(GpuMemory, RefusesWhatItCannotMake) {
  Fake().vendor = "AMD";
  const RuntimeUser user;
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMem(kYuyv, kFloat32, kExtents), nullptr);
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMem(kNchw, kFloat32, {4, -4, 4}), nullptr);
  // These 2^34 floats need 2^36 bytes, more than a 32-bit size can hold, and in 32 bits their
  // count would wrap to 0.
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMem(kNchw, kFloat32, {1 << 16, 1 << 16, 4}), nullptr);
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMemFromParent(nullptr, 0, kPerChannel, kFloat32, kExtents), nullptr);
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMemFromParent(nullptr, 0, kNv21, kFloat32, kExtents), nullptr);
  Fake().failures["clEnqueueMapImage"] = 1;
  EXPECT_EQ(mf_Kivo_GpuCreateTensorMem(kNchw, kFloat32, kExtents), nullptr);
}

TEST_F(GpuMemory, OnlyQualcommImagesShareMemoryWithBuffers) {
  for (const bool shares : {true, false}) {
    Fake().vendor = shares ? "QUALCOMM" : "AMD";
    const RuntimeUser user;
    const Owned parent(mf_Kivo_GpuCreateBuffer(kUint8, {4096}, kUnaligned));
    // The offset has to meet the fake's 128-byte rule for sub-buffers, and the image's 1536 bytes
    // must fit behind it: 256 + 1536 is within 4096.
    const Owned image(
        mf_Kivo_GpuCreateTensorMemFromParent(parent.get(), 256, kConvWeights, kFloat32, kExtents));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Map() == ObjectOf(parent->GetMem()).bytes() + 256, shares);
    const ClMem alias = image->GetBufferAlias();
    EXPECT_EQ(alias != nullptr, shares);
    EXPECT_EQ(image->GetBufferAlias(), alias);
  }
}

TEST_F(GpuMemory, WhatARepeatedCallGivesUpIsForgotten) {
  const RuntimeUser user;
  const Owned buffer(mf_Kivo_GpuCreateBuffer(kUint8, {16}, kUnaligned));
  EXPECT_EQ(buffer->Map(), buffer->Map());
  // Three failures are queued but two are reported: after the second failed Unmap the object drops
  // its mapping, so the third has nothing to undo and succeeds. Release likewise keeps the handle
  // after one failure and drops it after two.
  Fake().failures = {{"clEnqueueUnmapMemObject", 3}, {"clReleaseMemObject", 3}};
  EXPECT_FALSE(buffer->Unmap());
  EXPECT_FALSE(buffer->Unmap());
  EXPECT_TRUE(buffer->Unmap());
  EXPECT_FALSE(buffer->Release());
  EXPECT_NE(buffer->GetMem(), nullptr);
  EXPECT_FALSE(buffer->Release());
  EXPECT_EQ(buffer->GetMem(), nullptr);
}

TEST_F(GpuMemory, SharedVirtualMemoryIsReachedByMapping) {
  const RuntimeUser user;
  OclDataSVM memory;
  ASSERT_TRUE(memory.Create(kFloat16, kExtents, kAlignedPlanes));
  // Width 9 becomes 12 and height 3 becomes 4, while the depth of 5 stays; each value has 2 bytes.
  EXPECT_EQ(memory.GetByteSize(), 12u * 4 * 5 * 2);
  EXPECT_TRUE(memory.Zero());
  EXPECT_THAT(*Fake().objects.back().storage, testing::Each(0));
  EXPECT_FALSE(memory.Write("", {}));
  Fake().failures["clEnqueueSVMMap"] = 1;
  EXPECT_EQ(memory.Map(), nullptr);
}

TEST_F(GpuMemory, AnUploadZeroesTheGapsAndADownloadLeavesThem) {
  const RuntimeUser user;
  const Owned buffer(mf_Kivo_GpuCreateBuffer(kUint8, {18}, kUnaligned));
  const BlockLayout host = {.element_bytes = 1, .w = 2, .h = 2, .n = 2, .row = 2, .plane = 4, .item = 5};
  const uint8_t given[] = {1, 2, 3, 4, 99, 5, 6, 7, 8};
  // On the device rows are 3 apart, planes 7 and items 8, so the second item, at host index 5,
  // lands at byte 8. The 99 lies in the host's gap and is not sent, and the last two bytes, past
  // the 16 covered, keep the fake's fill.
  ASSERT_EQ(mf_Kivo_GpuUpload(given, host, buffer.get(), {3, 7, 8}), KivoStatus::kOk);
  EXPECT_THAT(*ObjectOf(buffer->GetMem()).storage,
              ElementsAre(1, 2, 0, 3, 4, 0, 0, 0, 5, 6, 0, 7, 8, 0, 0, 0, 0xEE, 0xEE));
  uint8_t fetched[9] = {};
  ASSERT_EQ(mf_Kivo_GpuDownload(fetched, host, buffer.get(), {3, 7, 8}), KivoStatus::kOk);
  EXPECT_THAT(fetched, ElementsAre(1, 2, 3, 4, 0, 5, 6, 7, 8));
}

TEST_F(GpuMemory, EqualPitchesMakeOneCopy) {
  const RuntimeUser user;
  for (const LayoutCode layout : {kPerChannel, kConvWeights, kNchw}) {
    const Owned object(mf_Kivo_GpuCreateTensorMem(layout, kFloat32, kExtents));
    const DeviceStrides strides = {object->GetRowStride(), object->GetPlaneStride(),
                                   object->GetPlaneStride()};
    const BlockLayout host = {4, 9, 3, 1, 5, 1, strides.row, strides.plane, strides.item};
    std::vector<float> given(5 * strides.item);
    // Starts at 1 so that no value equals the zeros `fetched` begins with.
    std::iota(given.begin(), given.end(), 1.0f);
    std::vector<float> fetched(given.size());
    TakeCalls();
    EXPECT_EQ(mf_Kivo_GpuUpload(given.data(), host, object.get(), strides), KivoStatus::kOk);
    EXPECT_EQ(mf_Kivo_GpuDownload(fetched.data(), host, object.get(), strides), KivoStatus::kOk);
    EXPECT_EQ(fetched, given);
    // The buffer takes one write and one read, while an image is mapped and unmapped in each
    // direction.
    EXPECT_EQ(TakeCalls().size(), layout == kPerChannel ? 2u : 4u);
    // A depth of 5 is stored as 8, so nine do not fit.
    EXPECT_FALSE(object->Write(given.data(), {4, 9, 3, 1, 9, 1, strides.row, strides.plane, strides.item}));
  }
}

// A whole-block copy that has no memory to go to, or too little, copies nothing and says so.
TEST_F(GpuMemory, AWholeBlockCopyWithoutRoomFails) {
  const RuntimeUser user;
  for (const LayoutCode layout : {kPerChannel, kConvWeights, kNchw}) {
    SCOPED_TRACE(testing::PrintToString(layout));
    const Owned object(mf_Kivo_GpuCreateTensorMem(layout, kFloat32, kExtents));
    const int64_t item = object->GetPlaneStride();
    const BlockLayout whole = {4, 9, 3, 1, 5, 1, object->GetRowStride(), item, item};
    BlockLayout larger = whole;
    // One more than the memory holds: for the layered image 2560 / (4 * 80) + 1 = 9. `host` is
    // sized for this larger block, so the device side is the one that runs short.
    larger.n = static_cast<int32_t>(object->GetByteSize() / (4 * item)) + 1;
    std::vector<float> host(larger.items() * item, 7.0f);
    EXPECT_TRUE(object->Write(host.data(), whole));
    EXPECT_FALSE(object->Write(host.data(), larger));
    EXPECT_FALSE(object->Read(host.data(), larger));
    ASSERT_TRUE(object->Release());
    // Drops the calls recorded so far, so that the check below sees just the copies tried after
    // the release.
    TakeCalls();
    EXPECT_FALSE(object->Write(host.data(), whole));
    EXPECT_FALSE(object->Read(host.data(), whole));
    EXPECT_THAT(TakeCalls(), testing::IsEmpty());
    EXPECT_THAT(host, testing::Each(7.0f));
  }
}

TEST_F(GpuMemory, NoTransferLeavesItsObject) {
  const RuntimeUser user;
  const Owned buffer(mf_Kivo_GpuCreateBuffer(kUint8, {4, 4, 4}, kUnaligned));
  const DeviceStrides strides = {4, 16, 16};
  uint8_t host[1] = {};
  // Each case breaks one limit of the 64-byte buffer: a row of 5 exceeds the row stride of 4, 5
  // rows need 20 of a plane's 16 bytes, 5 planes need 80 bytes, and the last width is negative.
  for (const auto& [w, h, count] : {std::array{5, 4, 1}, {4, 5, 1}, {4, 4, 5}, {-1, 4, 1}}) {
    const BlockLayout layout = {1, w, h, 1, 1, count, w, w * h, w * h};
    EXPECT_EQ(mf_Kivo_GpuUpload(host, layout, buffer.get(), strides), KivoStatus::kBadArgument);
    EXPECT_EQ(mf_Kivo_GpuDownload(host, layout, buffer.get(), strides), KivoStatus::kBadArgument);
    EXPECT_EQ(mf_Kivo_GpuUploadSemiPlanar(host, layout, buffer.get(), strides), KivoStatus::kBadArgument);
    EXPECT_EQ(mf_Kivo_GpuDownloadSemiPlanar(host, layout, buffer.get(), strides), KivoStatus::kBadArgument);
  }
}

constexpr const char* kDumps = "lumo_ocl_dump";

struct Dump {
  int number = -1;  // counts the calls before it
  std::string text;
};

// The file of the dump of that name.
Dump Dumped(const std::string& name) {
  // The iterator throws when the directory is missing, so some dump must have been written first.
  for (const auto& entry : std::filesystem::directory_iterator(kDumps)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with("_" + name + ".data")) continue;
    // The file's name begins with the call's number, and stoi stops at the first character that is
    // not a digit.
    Dump dump = {std::stoi(file)};
    std::getline(std::ifstream(entry.path()), dump.text, '\0');
    return dump;
  }
  return {};
}

// An object of `count` values 0, 1, 2, ...
Owned Counting(OclData* object, int count) {
  // Counts straight through any padding, so each value equals its own index in memory and a dumped
  // number tells where it was read. The object must hold at least `count` floats, and the result
  // owns it.
  auto* values = static_cast<float*>(object->Map());
  std::iota(values, values + count, 0.0f);
  object->Unmap();
  return Owned(object);
}

TEST_F(GpuMemory, DumpsATensorAsText) {
  const RuntimeUser user;
  const Owned object(mf_Kivo_GpuCreateTensorMem(kNchw, kFloat16, kExtents));
  TensorRecord tensor = {.type = kFloat16, .data = object.get()};
  SetDims(tensor, {1, 2, 1, 2});
  const uint16_t values[] = {FloatToHalf(1), FloatToHalf(-2.5f), FloatToHalf(3), FloatToHalf(0.25f)};
  ASSERT_EQ(mf_Kivo_GpuUpload(values, {2, 2, 1, 1, 2, 1, 2, 2, 2}, object.get(), StridesOf(tensor, 1)),
            KivoStatus::kOk);

  mf_Kivo_GpuDumpTensor(0, tensor, "probe");
  const Dump first = Dumped("probe");
  EXPECT_EQ(first.text, "1.000000\n-2.500000\n3.000000\n0.250000\n");
  EXPECT_FALSE(ObjectOf(object->GetMem()).mapped);

  // A call with nothing to write counts too.
  TensorRecord without_memory = tensor;
  without_memory.data = nullptr;
  mf_Kivo_GpuDumpTensor(0, without_memory, "nothing");
  mf_Kivo_GpuDumpTensor(0, tensor, "again");
  EXPECT_EQ(Dumped("nothing").number, -1);
  EXPECT_EQ(Dumped("again").number, first.number + 2);
  std::filesystem::remove_all(kDumps);
}

TEST_F(GpuMemory, DumpsABufferAtTheTensorsPitches) {
  Fake().vendor = "ARM";
  const RuntimeUser user;
  // The buffer's rows are 2 values apart and its planes 4; the tensor's are 3 and 3.
  const Owned object = Counting(mf_Kivo_GpuCreateTensorMem(kConvWeights, kFloat32, {2, 2, 1}), 16);
  TensorRecord tensor = {.type = kFloat32, .layout = kConvWeights, .data = object.get()};
  tensor.dims = Dims{1, 2, 1, 2};
  tensor.align.n = 3;
  tensor.align.c = 1;
  mf_Kivo_GpuDumpTensor(0, tensor, "pitches");
  // The tensor has two planes of one row, and the second starts at its own plane stride of 3.
  // Going by the buffer's 4 would print 4 and 5 there.
  EXPECT_EQ(Dumped("pitches").text, "0.000000\n1.000000\n3.000000\n4.000000\n");
  std::filesystem::remove_all(kDumps);
}

// A dump walks a tensor of weights as planes, where its image has a row for each item: 5 planes, 4 rows.
TEST_F(GpuMemory, ADumpReadsNothingPastTheMemory) {
  const RuntimeUser user;
  OclData* image = mf_Kivo_GpuCreateTensorMem(kConvWeights, kFloat32, {4, 5, 1});
  const int count = static_cast<int>(image->GetByteSize() / sizeof(float));
  const Owned object = Counting(image, count);
  TensorRecord tensor = {.type = kFloat32, .layout = kConvWeights, .data = object.get()};
  SetDims(tensor, {1, 5, 2, 2});
  mf_Kivo_GpuDumpTensor(0, tensor, "inside");
  std::istringstream text(Dumped("inside").text);
  int lines = 0;
  // Values are their own indices, so one from inside the memory is below `count`. The tensor has 5
  // * 2 * 2 = 20 values, and fewer lines than that show that the dump stopped short of the planes
  // that do not fit.
  for (float value = 0; text >> value; ++lines) EXPECT_LT(value, count);
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 20);
  std::filesystem::remove_all(kDumps);
}

}  // namespace
}  // namespace zeltora::nn::gpu
