/*
 * Checks the debug overlays and image dumps by the bytes they leave behind. Overlay tests turn a
 * plane into text with Picture, so shapes and untouched samples compare as strings, while dump
 * tests read their files back from a temporary folder. The last test joins both by running whole
 * frames through an instance.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>

#include "api/debug_dump.h"
#include "api/debug_overlay.h"
#include "api/instance.h"

namespace zeltora {
namespace {

using test::AsText;
using test::kPoison;
using test::NumberedFrame;
using test::Pixels;
using test::Samples;
using test::TestImage;

// '#' for 255, 'o' for 0, '.' for what was not drawn; rows end in '|'.
std::string Picture(Plane<const uint8_t> plane) {
  std::string picture;
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) picture += plane.at(x, y) == 255 ? '#' : plane.at(x, y) ? '.' : 'o';
    picture += '|';
  }
  return picture;
}

// The reference picture comes from the drawing code itself, so comparing with it settles a digit's
// place and value, not its shape.
std::string Glyph(int digit) {
  const TestImage image(kGray, 44, 60);
  Debug_DrawNumber(image.get(), 0, 0, digit);
  return Picture(image.plane(0));
}

void ExpectDigitsAt(const TestImage& image, int x, int y, const std::vector<int>& digits) {
  for (const int digit : digits) {
    EXPECT_EQ(Picture(image.plane(0).Window(x, y, 44, 60)), Glyph(digit)) << "at " << x << ", " << y;
    x += 44;
  }
}

TEST(DebugOverlay, NumbersStayInsideTheImage) {
  // An untouched image and ten digits give 11 pictures only if no two digits look alike and none
  // is blank.
  std::set<std::string> pictures = {Picture(TestImage(kGray, 44, 60).plane(0))};
  for (int digit = 0; digit < 10; ++digit) pictures.insert(Glyph(digit));
  EXPECT_EQ(pictures.size(), 11u);

  const struct {
    // -47 is expected as 0, 4, 7, which is 3 * 44 = 132 wide and 60 high. In an image of 160 by 70
    // the left edge can be at most 160 - 132 = 28 and the top at most 70 - 60 = 10; negative
    // positions become 0.
    int x, y, left, top;
  } places[] = {{5, 6, 5, 6}, {-20, INT_MAX, 0, 10}, {INT_MAX, -1, 28, 0}};
  for (const auto& [x, y, left, top] : places) {
    const TestImage image(kNv12, 160, 70, 3);
    EXPECT_TRUE(Debug_DrawNumber(image.get(), x, y, -47));
    ExpectDigitsAt(image, left, top, {0, 4, 7});
    EXPECT_THAT(Samples(image.plane(1)), testing::Each(kPoison));
  }
  const TestImage narrow(kNv21, 160, 60), rgb(kRgb24, 176, 60), packed(kYuyv, 44, 60);
  // Four digits need 4 * 44 = 176 columns, so 160 are too few and 176 just enough. The kRgb24 call
  // succeeds yet draws nothing.
  EXPECT_FALSE(Debug_DrawNumber(narrow.get(), 0, 0, 9999));
  EXPECT_TRUE(Debug_DrawNumber(rgb.get(), 0, 0, 9999));
  EXPECT_THAT(Pixels(*rgb), testing::Each(kPoison));

  Debug_DrawNumber(packed.get(), 0, 0, 1);
  std::string spread;
  // In kYuyv every second byte stays untouched, hence the dot after each pixel. The braces make a
  // string of two characters; parentheses would take the first as a count.
  for (const char pixel : Glyph(1)) spread += pixel == '|' ? "|" : std::string{pixel, '.'};
  EXPECT_EQ(Picture(packed.plane(0)), spread);
}

TEST(DebugOverlay, OutlineInEachFormat) {
  const auto draw = [](PixelFormat format, int width, int height, FocusRect rect, int thickness, int plane) {
    const TestImage image(format, width, height);
    Debug_DrawRect(image.get(), rect, thickness);
    return Picture(image.plane(plane));
  };
  // Edges at 3 and 7 with thickness 2 cover columns 2 to 3 and 6 to 7 and leave 4 and 5 open. In
  // the half-size chroma plane, checked next, samples 1 and 3 are covered, each two bytes wide.
  EXPECT_EQ(draw(kNv21, 10, 10, {3, 3, 7, 7}, 2, 0),
            "..........|..........|..######..|..######..|..##..##..|"
            "..##..##..|..######..|..######..|..........|..........|");
  EXPECT_EQ(draw(kNv21, 10, 10, {3, 3, 7, 7}, 2, 1),
            "..........|..oooooo..|..oo..oo..|..oooooo..|..........|");
  EXPECT_EQ(draw(kYv12, 10, 10, {3, 3, 7, 7}, 2, 2), ".....|.ooo.|.o.o.|.ooo.|.....|");
  EXPECT_EQ(draw(kYuyv, 6, 4, {1, 0, 3, 2}, 0, 0), "....#o#o#o..|....#o..#o..|....#o#o#o..|............|");
  // A drawn pixel is the four bytes o#oo, with only the second at 255.
  EXPECT_EQ(draw(kBgra32, 5, 3, {0, 0, 3, 2}, 1, 0),
            "o#ooo#ooo#ooo#ooo#oo|o#ooo#oo....o#ooo#oo|o#ooo#ooo#ooo#oo....|");
  EXPECT_EQ(draw(kGray, 4, 2, {0, 0, 2, 1}, 1, 0), "....|....|");
}

TEST(DebugOverlay, OutlineIsClippedToTheImage) {
  for (const PixelFormat format : {kNv21, kI420, kYuyv, kBgra32}) {
    for (const int size : {2, 7, 8}) {
      for (const int thickness : {1, 3, 4, 9, INT_MAX}) {
        const TestImage image(format, size, size, 4);
        Debug_DrawRect(image.get(), {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, thickness);
        Debug_DrawRect(image.get(), {9, 9, 0, 0}, thickness);
        EXPECT_TRUE(image.PaddingIntact()) << format << " " << size << " " << thickness;
      }
    }
  }
}

TEST(DebugDump, FileSuffixes) {
  const std::pair<int32_t, std::string> cases[] = {{1, ".NV21"},
                                                   {152, ".P010_LSB"},
                                                   {258, ".bmp"},
                                                   {399, ".RAW14BGGR14"},
                                                   {400, ".RAW12RGGB16"},
                                                   {656, ".RAW14RGGB14"},
                                                   {0x10000002, ".AVI"},
                                                   {0x20000006, ".MGRAY"},
                                                   {0x20000009, ".MP010_LSB"},
                                                   {0x2000000A, ""},
                                                   {0, ""},
                                                   {259, ""},
                                                   {INT_MIN, ""}};
  char text[32] = "untouched";
  // A size of 11 is refused although .NV21 would fit, and the buffer stays as it was. Size 12,
  // tried last, is accepted and cuts a longer suffix to 11 characters and the terminator.
  EXPECT_FALSE(PixelFormat_FileSuffix(1, text, 11));
  EXPECT_STREQ(text, "untouched");
  for (const auto& [code, suffix] : cases) {
    EXPECT_EQ(PixelFormat_FileSuffix(code, text, 32), !suffix.empty()) << code;
    EXPECT_EQ(text, suffix);
  }
  EXPECT_TRUE(PixelFormat_FileSuffix(396, text, 12));
  EXPECT_STREQ(text, ".RAW14RGGB1");
}

TEST(DebugDump, RowsTakeAWholePitchAndFailuresAreReported) {
  const test::TemporaryFolder folder;
  const TestImage image(kYv12, 4, 2, 1);
  for (int i = 0; i < 3; ++i) FillPlane(image.plane(i), 'a' + i);
  ASSERT_EQ(Debug_AppendImage(image.get(), folder.PathOf("frame").c_str()), kOk);
  using namespace std::string_literals;
  // Each luma row is 4 pixels and 1 byte of padding, which reads \245 after the first row and 0
  // after the last. The s suffix keeps the embedded zeros in the expected string.
  EXPECT_EQ(folder.Read("frame"), "aaaa\245aaaa\0bb\0\0cc\0\0\0"s);

  EXPECT_EQ(Debug_AppendImage(TestImage(kNv41, 4, 2).get(), folder.PathOf("other").c_str()), 1);
  EXPECT_EQ(Debug_AppendImage(image.get(), folder.PathOf("no/folder").c_str()), 1);
  EXPECT_EQ(Debug_AppendImage(image.get(), "/dev/full"), 1);
  EXPECT_EQ(Debug_AppendImage(nullptr, "/dev/full"), 2);
  {
    // The file already holds 19 bytes, so this append is cut short and has to report it.
    const test::FileSizeLimit limit(20);
    EXPECT_EQ(Debug_AppendImage(image.get(), folder.PathOf("frame").c_str()), 1);
  }
}

// A dump goes to a regular file of that name and to nothing else: not through a link, not into a pipe.
TEST(DebugDump, OnlyARegularFileIsAppendedTo) {
  const test::TemporaryFolder folder;
  const TestImage image(kGray, 4, 2);
  const std::string kept = folder.Write("kept", "kept");
  const std::string link = folder.PathOf("link");
  ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
  const std::string dangling = folder.PathOf("dangling");
  ASSERT_EQ(symlink(folder.PathOf("created").c_str(), dangling.c_str()), 0);
  const std::string pipe = folder.PathOf("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer. With a reader present a writer can open
  // the pipe, so a refusal below is not for want of one.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);

  for (const std::string& path : {link, dangling, pipe, folder.path()}) {
    EXPECT_EQ(Debug_AppendImage(image.get(), path.c_str()), 1) << path;
  }
  EXPECT_EQ(folder.Read("kept"), "kept");
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("created")));
  char byte;
  // A result of 0 means end of file: no writer is left and no byte was written.
  EXPECT_EQ(read(reader, &byte, 1), 0);
  close(reader);
}

TEST(DebugDump, FramesAreDumpedWithTheirOverlays) {
  test::FakeEngines engines;
  engines.Set(&test::EngineState::hold_stereo_creation, true);
  const test::TemporaryFolder folder;
  test::Instance instance;
  instance.SetCrop();
  instance.main = NumberedFrame(1, 200, 200);
  instance.context().creation_time = 1000;
  int32_t value = 42;
  const FrameDebug debug = {true, folder.path().c_str(), &value};

  EXPECT_EQ(instance.ProcessFrame({.number_overlay = 1, .region_overlay = 1}, {}, debug), kOk);
  // Both numbers are centred across: 42 is 88 wide, so it starts at (200 - 88) / 2 = 56, and at
  // (200 - 60) / 2 = 70 down. The 9999 seen without a focus block is 176 wide and starts at 12.
  ExpectDigitsAt(instance.output, 56, 70, {4, 2});
  ExpectDigitsAt(instance.output, 12, 0, {9, 9, 9, 9});
  std::string frames = AsText(Pixels(*instance.output));

  const FocusBlock focus = {.rects = {{{100, 100, 150, 150}}}, .values = {3}, .count = 1};
  EXPECT_EQ(instance.ProcessFrame({.region_overlay = 1}, focus, debug), kOk);
  ExpectDigitsAt(instance.output, 78, 0, {3});
  // The edge at 100 is drawn four columns wide, 98 to 101.
  EXPECT_EQ(Picture(instance.output.plane(0).Window(96, 120, 8, 1)), "..####..|");
  frames += AsText(Pixels(*instance.output));

  // Both frames were appended to one file, in order.
  EXPECT_TRUE(folder.Read("QVXZELT_1000_0_200X200_res.MNV21") == frames);
  EXPECT_EQ(folder.Read("QVXZELT_1000_0_2X2.MGRAY"), "\1\2\3\4\1\2\3\4");
  engines.ReleaseAll();
}

}  // namespace
}  // namespace zeltora
