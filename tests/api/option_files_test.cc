#include "api/option_files.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "api/file.h"
#include "api/ini_file.h"
#include "api/instance.h"
#include "support/calibration_fixture.h"

namespace zeltora {
namespace {

using test::Arguments;
using test::Bytes;
using testing::ElementsAre;

class OptionFiles : public testing::Test {
 protected:
  OptionPath Write(const std::string& name, const std::string& contents) {
    OptionPath path = {};
    folder.Write(name, contents).copy(path.data(), path.size());
    return path;
  }

  test::FakeEngines engines;
  test::TemporaryFolder folder;
  InitOptions options;
};

template <class T>
Bytes Sparse(size_t size, std::initializer_list<std::pair<size_t, T>> fields) {
  Bytes bytes(size);
  for (const auto& [offset, value] : fields) std::memcpy(&bytes[offset], &value, sizeof(value));
  return bytes;
}

TEST_F(OptionFiles, EveryCalibrationLayoutReachesBothEngines) {
  // Each has a main fx of 1500 and a tx of -12.
  const Bytes files[] = {
      test::IdealPair().Container(),
      Sparse<float>(2450, {{1580, 1500}, {2434, -12}}),
      Sparse<float>(512, {{12, 1500}, {172, -12}}),
      Sparse<float>(4112, {{4, 1500}, {4 + 26 * 4, -12}}),
      Sparse<double>(512, {{0, 3}, {14 * 8, 8}, {15 * 8, 4000}, {42 * 8, 8}, {43 * 8, 4000}, {59 * 8, 12}}),
      Sparse<float>(200, {{0, 1500}, {26 * 4, -12}}),
  };
  options.read_calibration = options.read_crop_ini = 1;
  options.crop_ini_path =
      Write("crop.ini", "[0]\ni32MainWidth_CropNoScale=128\ni32AuxWidth_CropNoScale=64\n");
  for (uint32_t layout = 0; layout < 6; ++layout) {
    SCOPED_TRACE(layout);
    options.calibration_layout = CalibLayout{layout};
    options.calibration_path = Write("calibration", test::AsText(files[layout]));
    test::Instance instance(options);
    ASSERT_EQ(instance.Process(), kOk);
    engines.WaitForStartUps(layout + 1);
    test::EngineState state = engines.state();
    EXPECT_EQ(state.bokeh_calibration->main_intrinsics.fx, 1500);
    EXPECT_EQ(state.bokeh_calibration->translation[0], -12);
    EXPECT_EQ(state.stereo_calibration, state.bokeh_calibration);
    EXPECT_EQ(state.last_call["Bokeh_SetCropGeometry"], (Arguments{38, 128, 0, 64, 0, 0.5, 1}));
  }
  options.read_calibration = options.read_crop_ini = 0;
  test::Instance without_flags(options);
  EXPECT_EQ(without_flags.Process(), kPreconditionFailed);
  EXPECT_EQ(engines.state().bokeh_calibration, CalibrationRecord());
}

TEST_F(OptionFiles, TuningTablesAreReadAsAPairAndStayOff) {
  options.read_tuning_tables = 1;
  options.tuning_table_a_path = Write("a", "1,2, 3,4,5,6,7,8,9,10,11.5,12");
  EXPECT_THAT(test::Instance(options).context().tuning_table_a, testing::Each(0));

  options.tuning_table_b_path = Write("b", "-1,2e1 ,3");
  test::Instance instance(options);
  EXPECT_THAT(instance.context().tuning_table_a, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.5));
  EXPECT_THAT(instance.context().tuning_table_b, ElementsAre(-1, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  instance.Process();
  EXPECT_FALSE(engines.state().last_call.contains("Bokeh_SetTuningTables"));

  instance.context().tuning_tables_enabled = true;
  instance.Process();
  EXPECT_EQ(engines.state().last_call["Bokeh_SetTuningTables"], (Arguments{1, -1}));
  EXPECT_EQ(engines.state().last_call["Bokeh_EnableTuningTables"], Arguments{1});
}

TEST_F(OptionFiles, CropIni) {
  using Crop = std::array<int32_t, 5>;
  constexpr Crop kEarlier = {7, 7, 7, 7, 7};
  const std::pair<const char*, Crop> cases[] = {
      {"# crops\r\n\r\n [0] trailing\r\n\ti32MainWidth_CropNoScale \t= 4000 "
       "\r\ni32MainHeight_CropNoScale=3000px\n"
       "i32AuxWidth_CropNoScale=-8\ni32AuxHeight_CropNoScale=6\ni32ImageDegree=90\ni32ImageDegree=180",
       {4000, 3000, -8, 6, 90}},
      {"[1]\ni32ImageDegree=1\n[0]\ni32ImageDegree=90\n[0]\ni32AuxWidth_CropNoScale=2", {0, 0, 0, 0, 90}},
      {"[0]\nI32IMAGEDEGREE=90", {}},
      {"", kEarlier},
      {"[0]]\ni32ImageDegree=90", kEarlier},
      {"a=b\n[0]\ni32ImageDegree=90", kEarlier},
      {"[0]\ni32ImageDegree=90\n[1", kEarlier},
      {"[0]\ni32ImageDegree=90\nnonsense", kEarlier},
      // Numbers are read as 32-bit integers; one that does not fit refuses the file.
      {"[0]\ni32ImageDegree=4294967386", kEarlier},
      {"[0]\ni32ImageDegree=90\ni32MainWidth_CropNoScale=2147483648", kEarlier},
      {"[0]\ni32MainHeight_CropNoScale=-2147483649", kEarlier},
      {"[0]\ni32AuxWidth_CropNoScale=99999999999999999999999", kEarlier},
      {"[0]\ni32AuxHeight_CropNoScale=-2147483648\ni32ImageDegree=2147483647",
       {0, 0, 0, INT32_MIN, INT32_MAX}},
      {"[0]\ni32ImageDegree=90\ni32ImageDegree=4294967386", {0, 0, 0, 0, 90}},  // only the first is read
  };
  for (const auto& [text, expected] : cases) {
    auto crop = std::bit_cast<CameraCropInfo>(kEarlier);
    Frontend_LoadCropIni(Write("crop.ini", text).data(), &crop);
    EXPECT_EQ(std::bit_cast<Crop>(crop), expected) << text;
  }
}

TEST_F(OptionFiles, EditedIniIsSavedButAMalformedOneIsLeftAlone) {
  const auto add_section = [&](const char* name) {
    IniFile file(IniFile::Access::kWritable);
    const bool opened = file.Open(folder.PathOf(name).c_str());
    file.Edit().push_back({"new", {{"k", "v"}}});
    return opened;
  };
  EXPECT_TRUE(add_section("missing.ini"));
  EXPECT_EQ(folder.Read("missing.ini"), "[new]\r\nk=v\r\n");

  folder.Write("good.ini", "[a]\n" + std::string(70, 'x') + " = 1 = 2\n");
  EXPECT_TRUE(add_section("good.ini"));
  EXPECT_EQ(folder.Read("good.ini"), "[a]\r\n" + std::string(63, 'x') + "=1 = 2\r\n[new]\r\nk=v\r\n");

  folder.Write("bad.ini", "[a]\nnonsense\n");
  EXPECT_FALSE(add_section("bad.ini"));
  EXPECT_EQ(folder.Read("bad.ini"), "[a]\nnonsense\n");

  EXPECT_FALSE(
      IniFile(IniFile::Access::kReadOnly).Open((std::string(1024, '/') + folder.PathOf("good.ini")).c_str()));
}

TEST_F(OptionFiles, NullArgumentsDoNothing) {
  test::Instance instance;
  HandleContext& context = instance.context();
  options.read_crop_ini = 1;
  options.crop_ini_path = Write("crop.ini", "[0]\ni32ImageDegree=90");
  Frontend_LoadOptionFiles(nullptr, &options);
  Frontend_LoadOptionFiles(&context, nullptr);
  EXPECT_EQ(context.crop.i32ImageDegree, 0);
  EXPECT_EQ(context.options.read_crop_ini, 0);

  CameraCropInfo crop = {1, 2, 3, 4, 5};
  Frontend_LoadCropIni(nullptr, &crop);
  Frontend_LoadCropIni(options.crop_ini_path.data(), nullptr);
  using Crop = std::array<int32_t, 5>;
  EXPECT_EQ(std::bit_cast<Crop>(crop), (Crop{1, 2, 3, 4, 5}));

  IniFile file(IniFile::Access::kReadOnly);
  EXPECT_FALSE(file.Open(nullptr));
  EXPECT_FALSE(file.Parse(nullptr));
  EXPECT_FALSE(IniFile::ReadCropInfo(nullptr, &crop));
  ASSERT_TRUE(file.Open(options.crop_ini_path.data()));
  EXPECT_FALSE(IniFile::ReadCropInfo(file.FindSection("0"), nullptr));
  EXPECT_EQ(crop.i32ImageDegree, 5);

  HeapBuffer<uint8_t> contents;
  EXPECT_EQ(File_ReadAll(nullptr, contents), -1);
}

// None of them is opened, and nothing waits for the other end of the pipe.
TEST_F(OptionFiles, OnlyRegularFilesAreRead) {
  const std::string pipe = folder.PathOf("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string links_to_pipe = folder.PathOf("link");
  ASSERT_EQ(symlink(pipe.c_str(), links_to_pipe.c_str()), 0);
  for (const std::string& path : {pipe, links_to_pipe, folder.path(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    HeapBuffer<uint8_t> contents;
    EXPECT_EQ(test::WithoutHanging(pipe, [&] { return File_ReadAll(path.c_str(), contents); }), -1);

    for (const IniFile::Access access : {IniFile::Access::kReadOnly, IniFile::Access::kWritable}) {
      IniFile file(access);
      EXPECT_EQ(test::WithoutHanging(pipe, [&] { return file.Open(path.c_str()); }), false);
      file.Edit().push_back({"new"});
      EXPECT_FALSE(file.Save());
    }

    InitOptions from_path = options;
    from_path.read_calibration = from_path.read_tuning_tables = from_path.read_crop_ini = 1;
    path.copy(from_path.calibration_path.data(), path.size());
    from_path.tuning_table_a_path = from_path.tuning_table_b_path = from_path.crop_ini_path =
        from_path.calibration_path;
    test::Instance instance;
    HandleContext& context = instance.context();
    context.crop = {1, 2, 3, 4, 5};
    ASSERT_TRUE(test::WithoutHanging(pipe, [&] {
      Frontend_LoadOptionFiles(&context, &from_path);
      return true;
    }));
    EXPECT_EQ(context.crop.i32ImageDegree, 5);
    EXPECT_THAT(context.tuning_table_a, testing::Each(0));
    EXPECT_EQ(context.calibration, CalibrationRecord());
  }
}

TEST_F(OptionFiles, ReadAllGivesTheFileOrFails) {
  HeapBuffer<uint8_t> contents;
  EXPECT_EQ(File_ReadAll(folder.PathOf("missing").c_str(), contents), -1);
  EXPECT_EQ(File_ReadAll(Write("empty", "").data(), contents), 0);
  ASSERT_EQ(File_ReadAll(Write("three", "abc").data(), contents), 3);
  EXPECT_EQ(std::string(contents.data(), contents.data() + 3), "abc");
}

// Where the edited file is not written in full, saving it fails.
TEST_F(OptionFiles, SavingReportsAWriteError) {
  IniFile file(IniFile::Access::kWritable);
  ASSERT_TRUE(file.Open(folder.PathOf("edited.ini").c_str()));
  file.Edit().push_back({"new", {{"key", std::string(100, 'v')}}});
  {
    const test::FileSizeLimit limit(16);
    EXPECT_FALSE(file.Save());
  }
  EXPECT_TRUE(file.Save());
  EXPECT_EQ(folder.Read("edited.ini"), "[new]\r\nkey=" + std::string(100, 'v') + "\r\n");
}

}  // namespace
}  // namespace zeltora
