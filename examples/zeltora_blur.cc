// zeltora-blur: blurs what lies off the focus depth in a pair of pictures, or in a pair of raw NV21 streams,
// through the library's public interface alone. Copy it into a camera application and keep what you need.
//
//   zeltora-blur --focus 370,260 left.png right.png out.png
//   zeltora-blur --size 1920x1080 --calibration module.bin main.nv21 aux.nv21 out.nv21
//   zeltora-blur --region 180,40,330,230 portrait.png portrait.png out.png
//
// Frames are fed at a camera's pace. A picture is fed again and again until its blurred rendering comes
// out; a stream frame by frame. The output lags the input by a frame or two, as it does in a camera.
#include <zeltora/zeltora.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

// The defaults named here are set in Options and in Blur, so a change there must be repeated in
// this text.
constexpr char kUsage[] =
    R"(Usage: zeltora-blur [options] MAIN AUX OUTPUT

Blurs MAIN where it lies off the focus depth and writes OUTPUT.

MAIN and AUX are two pictures (PNG, JPEG, BMP; OUTPUT is then a PNG), or with --size two raw NV21 streams
(OUTPUT is then a raw NV21 stream of as many frames). The auxiliary camera sits to the right of the main one.

Without --region, depth is measured from the two cameras. With one or more regions, a neural network finds
the person in MAIN alone, and AUX may be MAIN again.

Options
  --size WxH            the inputs are raw NV21 streams of frames of this size
  --focus X,Y           what lies at this point's depth stays sharp (default: the centre)
  --region L,T,R,B      a region that holds a person, such as a face; up to 16
  --strength N          4 to 411 (default 100); the blur radius is about a tenth of it, in pixels
  --calibration FILE    the module's calibration container (2048 or 4096 bytes); without it the cameras
                        are taken for an ideal rectified pair
  --calibrated-at WxH   the size of the image at which the module was calibrated (default: the frame's)
  --focal-length F      of the ideal pair, in pixels (default: the frame's width)
  --fps N               frames a second (default 30)
  --frames N            the most frames to feed a picture (default 900); the first start on a machine
                        may spend seconds building the GPU's kernels
  --beside              write the input and the output side by side (pictures only)
  --help                show this text
)";

// What the command line asked for. Zero in a size or in the focal length means that it was not
// given; Blur then derives the value from the frame.
struct Options {
  std::string main_path, aux_path, output_path;
  int stream_width = 0, stream_height = 0;  // 0: pictures
  // Optional rather than zero by default, because (0, 0) is itself a valid point.
  std::optional<FocusPoint> focus;
  std::vector<FocusRect> regions;
  int strength = 100;
  std::string calibration_path;
  int calibrated_width = 0, calibrated_height = 0;
  double focal_length = 0;
  double fps = 30;
  int picture_frames = 900;
  bool beside = false;
};

// Ends the process with status 1. std::exit does not unwind the stack, so the destructors of the
// callers' local objects do not run.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "zeltora-blur: %s\n", message.c_str());
  std::exit(1);
}

// Parses "A<sep>B<sep>..." into exactly `count` integers.
std::vector<int> ParseInts(const char* text, char separator, size_t count, const char* option) {
  std::vector<int> values;
  const char* cursor = text;
  while (true) {
    char* end = nullptr;
    const long value = std::strtol(cursor, &end, 10);
    // Stops where no digits follow or the number is out of range. The range keeps the cast to int
    // exact, and it also excludes the extreme values strtol returns on overflow.
    if (end == cursor || value < -1000000 || value > 1000000) break;
    values.push_back(static_cast<int>(value));
    if (*end == '\0') break;
    if (*end != separator) {
      // Without this, "30.5" for an option that takes one number would pass as 30.
      values.clear();
      break;
    }
    cursor = end + 1;
  }
  if (values.size() != count) Fail(std::string("bad value for ") + option + ": " + text);
  return values;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Consumes the next argument by advancing the loop's own index, so it must be called once for
    // each option. A value that begins with a minus sign is taken here and never looked at as an
    // option.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (argument == "--size") {
      const std::vector<int> size = ParseInts(value(), 'x', 2, "--size");
      options.stream_width = size[0];
      options.stream_height = size[1];
      // NV21 stores one V, U pair for every 2 x 2 pixels, so an odd side such as 1081 has no whole
      // number of chroma rows.
      if (size[0] < 16 || size[1] < 16 || size[0] % 2 || size[1] % 2)
        Fail("--size needs even sides of 16 or more");
    } else if (argument == "--focus") {
      const std::vector<int> point = ParseInts(value(), ',', 2, "--focus");
      options.focus = FocusPoint{point[0], point[1]};
    } else if (argument == "--region") {
      const std::vector<int> r = ParseInts(value(), ',', 4, "--region");
      // Sixteen regions are accepted; the seventeenth ends the program.
      if (options.regions.size() == ZELTORA_MAX_FOCUS_REGIONS) Fail("at most 16 regions");
      options.regions.push_back({r[0], r[1], r[2], r[3]});
    } else if (argument == "--strength") {
      options.strength = ParseInts(value(), ',', 1, "--strength")[0];
    } else if (argument == "--calibration") {
      options.calibration_path = value();
    } else if (argument == "--calibrated-at") {
      const std::vector<int> size = ParseInts(value(), 'x', 2, "--calibrated-at");
      options.calibrated_width = size[0];
      options.calibrated_height = size[1];
    } else if (argument == "--focal-length") {
      // Whole pixels only. Blur replaces a value of zero or less by its default.
      options.focal_length = ParseInts(value(), ',', 1, "--focal-length")[0];
    } else if (argument == "--fps") {
      options.fps = ParseInts(value(), ',', 1, "--fps")[0];
      // The rate is later a divisor, in the period of Pace and in the line interval of Progress,
      // so zero must not get through.
      if (options.fps < 1) Fail("--fps must be positive");
    } else if (argument == "--frames") {
      options.picture_frames = ParseInts(value(), ',', 1, "--frames")[0];
      if (options.picture_frames < 1) Fail("--frames must be positive");
    } else if (argument == "--beside") {
      options.beside = true;
    } else if (argument.starts_with("-") && argument.size() > 1) {
      Fail("unknown option " + argument + " (see --help)");
    } else {
      paths.push_back(argument);
    }
  }
  // Paths and options may be mixed in any order; only the order of the paths among themselves
  // counts.
  if (paths.size() != 3) Fail("needs MAIN, AUX and OUTPUT (see --help)");
  options.main_path = paths[0];
  options.aux_path = paths[1];
  options.output_path = paths[2];
  if (options.beside && options.stream_width) Fail("--beside is for pictures");
  return options;
}

// An NV21 frame that owns its pixels: a plane of luma, then one of V, U pairs at half width and height.
struct Frame {
  // Half as many chroma bytes as luma: 1920 x 1080 takes 2,073,600 + 1,036,800 = 3,110,400 bytes.
  // Both sides must be even.
  Frame(int frame_width, int frame_height)
      : width(frame_width), height(frame_height), bytes(size_t(frame_width) * frame_height * 3 / 2) {}

  // Describes the frame's own buffer without copying it. The result is usable only while this
  // Frame exists and `bytes` is not resized.
  PlanarImage View() {
    PlanarImage image = {};
    image.format = ZELTORA_FORMAT_NV21;
    image.width = width;
    image.height = height;
    image.plane[0] = bytes.data();
    image.plane[1] = bytes.data() + size_t(width) * height;
    // The pitches are equal: a chroma row has half as many samples, but each is a pair of two
    // bytes.
    image.pitch[0] = image.pitch[1] = width;
    return image;
  }

  int width, height;
  std::vector<uint8_t> bytes;
};

// Rounds first and clamps afterwards: 255.6 becomes 256 and then 255, and -3.2 becomes -3 and then
// 0.
uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Full-range BT.601, as cameras deliver it. Each chroma sample is the mean of its four pixels.
Frame FromRgb(const uint8_t* rgb, int width, int stride, int height) {
  // Works in blocks of 2 x 2 pixels, so both sides must be even. `stride` is the length of a
  // source row in bytes and may exceed three times `width`.
  Frame frame(width, height);
  uint8_t* luma = frame.bytes.data();
  uint8_t* chroma = luma + size_t(width) * height;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      double u = 0, v = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = rgb + size_t(y + dy) * stride + size_t(x + dx) * 3;
          const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
          luma[size_t(y + dy) * width + x + dx] = ToByte(l);
          // Chroma uses the unrounded luma, and each pixel adds a quarter of its share. Four pure
          // red pixels have luma 76.245: u sums to about -43, stored as 85, and v to 127.5, stored
          // as 255.
          u += (p[2] - l) / 1.772 / 4;
          v += (p[0] - l) / 1.402 / 4;
        }
      }
      // Chroma rows are `width` bytes long and x is even, so x is also the offset of the pair:
      // pixel (6, 4) uses offset 6 in row 2.
      uint8_t* pair = chroma + size_t(y / 2) * width + x;
      pair[0] = ToByte(128 + v);
      pair[1] = ToByte(128 + u);
    }
  }
  return frame;
}

// The inverse of FromRgb, with each chroma pair repeated over its four pixels. Luma 76 with V 255
// and U 85 gives (254, 0, 0): rounding keeps pure red from returning as exactly 255.
void ToRgb(const Frame& frame, uint8_t* rgb, int stride) {
  const uint8_t* luma = frame.bytes.data();
  const uint8_t* chroma = luma + size_t(frame.width) * frame.height;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const double l = luma[size_t(y) * frame.width + x];
      // Clearing the lowest bit finds the start of the pair: columns 6 and 7 both read offset 6.
      const uint8_t* pair = chroma + size_t(y / 2) * frame.width + (x & ~1);
      const double v = pair[0] - 128.0, u = pair[1] - 128.0;
      uint8_t* p = rgb + size_t(y) * stride + size_t(x) * 3;
      p[0] = ToByte(l + 1.402 * v);
      p[1] = ToByte(l - 0.344136 * u - 0.714136 * v);
      p[2] = ToByte(l + 1.772 * u);
    }
  }
}

// A picture, cut to even sides: NV21 halves them for its chroma.
Frame LoadPicture(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  // The last argument asks for three channels whatever the file holds; `channels` receives the
  // file's own count and is not used.
  uint8_t* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (!rgb) Fail("cannot read the picture " + path + ": " + stbi_failure_reason());
  // Drops the last column or row of an odd side: 641 becomes 640.
  const int even_width = width & ~1, even_height = height & ~1;
  if (even_width < 16 || even_height < 16) {
    stbi_image_free(rgb);
    Fail(path + " is smaller than 16 x 16");
  }
  // The row length comes from the uncut width. At 641 pixels the source rows are 1923 bytes apart
  // although only 1920 of them are read.
  Frame frame = FromRgb(rgb, even_width, width * 3, even_height);
  stbi_image_free(rgb);
  return frame;
}

// Places the frames side by side from left to right. The list must not be empty, and the frames
// must share the height of the first one.
void SavePicture(const std::string& path, const std::vector<const Frame*>& frames) {
  int width = 0;
  for (const Frame* frame : frames) width += frame->width;
  const int height = frames.front()->height;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  int left = 0;
  for (const Frame* frame : frames) {
    // Shifts the start by the columns already filled but keeps the stride of the whole picture:
    // the second of two frames 640 wide begins 1920 bytes into each row.
    ToRgb(*frame, rgb.data() + size_t(left) * 3, width * 3);
    left += frame->width;
  }
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) Fail("cannot write " + path);
}

// An empty file yields an empty vector, which the size check in Blur then refuses.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("cannot open " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The calibration container of two equal cameras without distortion or rotation, the auxiliary one to the
// right: a record of 32 doubles under the tag 0xFFB1, in a block of 2048 bytes that is stored backwards.
std::vector<uint8_t> IdealPairContainer(int width, int height, double focal_length) {
  double record[32] = {};
  // Square pixels, with the optical centre in the middle of the image.
  const double camera[4] = {focal_length, focal_length, width / 2.0, height / 2.0};
  std::copy_n(camera, 4, record + 0);   // main fx, fy, cx, cy
  std::copy_n(camera, 4, record + 10);  // auxiliary fx, fy, cx, cy
  record[8] = record[18] = 100.0 * width;
  record[9] = record[19] = 100.0 * height;
  record[26] = -12;        // tx in millimetres: negative with the auxiliary camera to the right
  record[31] = 666632710;  // the module id

  // The record fills the first 256 bytes; from there up to offset 2024 this filler stays.
  std::vector<uint8_t> block(2048, 0x5A);
  std::memcpy(block.data(), record, sizeof record);  // little-endian on every target of the library
  unsigned sum = 0;
  // 256 bytes of at most 255 add up to no more than 65,280, so the sum fits the 16 bits of the
  // trailer.
  for (size_t i = 0; i < sizeof record; ++i) sum += block[i];
  const uint16_t trailer[4] = {0xFFB1, 0, sizeof record, static_cast<uint16_t>(sum)};  // big-endian u16s
  for (int i = 0; i < 4; ++i) {
    // High byte first, whatever the machine's own order: 0xFFB1 is stored as FF, B1, and the
    // record size 256 as 01, 00.
    block[2024 + 2 * i] = static_cast<uint8_t>(trailer[i] >> 8);
    block[2025 + 2 * i] = static_cast<uint8_t>(trailer[i]);
  }
  std::fill(block.begin() + 2032, block.begin() + 2038, 0);
  block[2038] = 0x00;
  block[2039] = 0x01;
  std::fill(block.begin() + 2040, block.end(), 0xFF);
  // Must come last: every offset above and the sum refer to the block in forward order. Afterwards
  // the first byte of the record is the last of the block.
  std::reverse(block.begin(), block.end());
  return block;
}

// An instance set up for one stream.
class Blur {
 public:
  Blur(const Options& options, int width, int height) {
    if (const StatusCode status = QVX_ZELT_Init(&handle_, 0); status != ZELTORA_OK) {
      Fail("cannot create an instance: status " + std::to_string(status));
    }
    // The ideal pair below is built for these same dimensions, so its optical centre agrees with
    // the size announced to the library.
    const int calibrated_width = options.calibrated_width ? options.calibrated_width : width;
    const int calibrated_height = options.calibrated_height ? options.calibrated_height : height;
    const CameraCropInfo crop = {calibrated_width, calibrated_height, calibrated_width, calibrated_height, 0};
    QVX_ZELT_SetCameraImageInfo(handle_, &crop);

    const std::vector<uint8_t> container =
        options.calibration_path.empty()
            ? IdealPairContainer(calibrated_width, calibrated_height,
                                 options.focal_length > 0 ? options.focal_length : calibrated_width)
            : ReadFile(options.calibration_path);
    // Checked before the library sees the data. The generated container always has 2048 bytes, so
    // only a file can fail here.
    if (container.size() != 2048 && container.size() != 4096) {
      Fail(options.calibration_path + " holds " + std::to_string(container.size()) +
           " bytes; a calibration container holds 2048 or 4096");
    }
    const CalibrationData calibration = {container.data(), static_cast<int32_t>(container.size())};
    // A calibration that is refused is fatal only when depth has to come from the two cameras;
    // with a region, the person is found in MAIN alone.
    if (QVX_ZELT_SetCaliData(handle_, &calibration) != ZELTORA_OK && options.regions.empty()) {
      Fail("the calibration in " + options.calibration_path + " cannot be decoded");
    }

    params_ = {options.strength, 0};
    regions_ = options.regions;
    // One value for each region, since both arrays are passed under a single count.
    values_.assign(regions_.size(), ZELTORA_REGION_UPRIGHT);
    focus_.point = options.focus.value_or(FocusPoint{width / 2, height / 2});
    // `focus_` points into the two vectors, so they must not change size after this. Without
    // regions the count is 0.
    focus_.rects = regions_.data();
    focus_.values = values_.data();
    focus_.count = static_cast<int32_t>(regions_.size());
  }

  ~Blur() { QVX_ZELT_Uninit(&handle_); }

  // Whether the output is blurred: until depth is there, the library copies the main frame.
  bool Process(Frame& main, Frame& aux, Frame& output) {
    // The library takes pointers to image descriptions, so the views need names that last through
    // the call.
    PlanarImage main_image = main.View(), aux_image = aux.View(), output_image = output.View();
    const StatusCode status =
        QVX_ZELT_Process(handle_, &main_image, &aux_image, &params_, &focus_, &output_image);
    if (status != ZELTORA_OK) Fail("a frame was refused: status " + std::to_string(status));
    // Compares every byte, so a rendering that equals its input counts as not blurred.
    return output.bytes != main.bytes;
  }

 private:
  ZeltoraHandle handle_ = nullptr;
  ProcessParams params_ = {};
  std::vector<FocusRect> regions_;
  std::vector<int32_t> values_;
  FocusInfo focus_ = {};
};

// A line on the terminal that each frame rewrites; in a log, one line every second.
class Progress {
 public:
  // Standard error decides the style, because that is where the lines go; standard output may be
  // redirected without effect.
  explicit Progress(int lines_per_second) : every_(lines_per_second), terminal_(isatty(STDERR_FILENO)) {}
  ~Progress() { Done(); }

  template <class... Args>
  void Show(int frame, const char* format, Args... args) {
    // In a log at 30 lines a second this lets frames 1, 31 and 61 through.
    if (!terminal_ && frame % every_ != 1) return;
    // Returns to the start of the line and clears it, so that a shorter text leaves nothing of a
    // longer one behind.
    std::fputs(terminal_ ? "\r\033[K" : "", stderr);
    std::fprintf(stderr, format, args...);
    std::fputs(terminal_ ? "" : "\n", stderr);
    shown_ = true;
  }

  // Ends the rewritten line, so that later messages start on a new one. Resetting `shown_` makes a
  // second call, such as the destructor's, do nothing.
  void Done() {
    if (terminal_ && shown_) std::fputs("\n", stderr);
    shown_ = false;
  }

 private:
  int every_;
  bool terminal_;
  bool shown_ = false;
};

// Waits until the next frame is due.
class Pace {
 public:
  explicit Pace(double fps) : period_(std::chrono::duration<double>(1 / fps)) {}
  void Wait() {
    // Counts on from the previous deadline and not from the present time, so delays do not add up.
    // At 30 frames a second, a first call of 50 ms misses the deadline at 33.3 ms; Wait returns at
    // once and the next deadline is still 66.7 ms.
    next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_);
    std::this_thread::sleep_until(next_);
  }

 private:
  std::chrono::duration<double> period_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

int BlurPictures(const Options& options) {
  Frame main = LoadPicture(options.main_path);
  Frame aux = LoadPicture(options.aux_path);
  Frame output(main.width, main.height);
  Blur blur(options, main.width, main.height);
  // Created after Blur, so the time spent on setting up the instance does not use up the first
  // deadlines.
  Pace pace(options.fps);
  // Depth settles over a few computations after the first one: keep feeding a little longer.
  constexpr int kSettlingFrames = 8;
  Progress progress(static_cast<int>(options.fps));
  int rendered = 0;
  // Ends after eight blurred renderings or at the frame limit. If the limit comes after one to
  // seven of them, the last output is still saved.
  for (int frame = 1; frame <= options.picture_frames && rendered < kSettlingFrames; ++frame) {
    if (blur.Process(main, aux, output)) {
      // Passes 1 instead of the real frame number, so that Progress also lets this line into a log
      // when the first blurred frame is, say, number 17.
      if (++rendered == 1) progress.Show(1, "frame %d: blurred", frame);
    } else {
      progress.Show(frame, "frame %d: waiting for depth", frame);
    }
    pace.Wait();
  }
  // Called before Fail can run, since exiting there would skip the destructor that ends the line.
  progress.Done();
  if (!rendered) Fail("no frame was blurred in " + std::to_string(options.picture_frames) + " frames");
  if (options.beside) {
    SavePicture(options.output_path, {&main, &output});
  } else {
    SavePicture(options.output_path, {&output});
  }
  std::fprintf(stderr, "wrote %s\n", options.output_path.c_str());
  return 0;
}

int BlurStreams(const Options& options) {
  std::ifstream main_file(options.main_path, std::ios::binary), aux_file(options.aux_path, std::ios::binary);
  if (!main_file) Fail("cannot open " + options.main_path);
  if (!aux_file) Fail("cannot open " + options.aux_path);
  // Opened after both inputs, because opening truncates: a mistyped input path leaves an existing
  // output file as it was.
  std::ofstream output_file(options.output_path, std::ios::binary);
  if (!output_file) Fail("cannot create " + options.output_path);

  // The copies give three separate buffers of the same size.
  Frame main(options.stream_width, options.stream_height), aux = main, output = main;
  const auto frame_bytes = static_cast<std::streamsize>(main.bytes.size());
  const auto read_frame = [&](std::ifstream& file, Frame& frame) {
    file.read(reinterpret_cast<char*>(frame.bytes.data()), frame_bytes);
    // The count of the last read tells the cases apart: a full frame, a partial one at a cut-off
    // end, or 0 when nothing is left.
    return file.gcount();
  };
  Blur blur(options, main.width, main.height);
  Pace pace(options.fps);
  Progress progress(static_cast<int>(options.fps));
  int frames = 0, rendered = 0;
  while (true) {
    const std::streamsize main_read = read_frame(main_file, main), aux_read = read_frame(aux_file, aux);
    // Only both streams ending together is a normal end. If one has a frame more, its count is
    // full while the other's is 0, and the check below reports it.
    if (main_read == 0 && aux_read == 0) break;
    if (main_read != frame_bytes || aux_read != frame_bytes) {
      Fail("frame " + std::to_string(frames + 1) + " is incomplete: a " + std::to_string(main.width) + " x " +
           std::to_string(main.height) + " NV21 frame has " + std::to_string(frame_bytes) +
           " bytes; the streams must hold as many whole frames");
    }
    // Adds 1 for a blurred frame and 0 for a copied one.
    rendered += blur.Process(main, aux, output);
    // Written whether blurred or not, so the output has as many frames as the input.
    output_file.write(reinterpret_cast<const char*>(output.bytes.data()), frame_bytes);
    ++frames;
    progress.Show(frames, "frame %d, %d blurred", frames, rendered);
    pace.Wait();
  }
  progress.Done();
  // A failed write leaves the stream in its error state, so one check here covers the writes of
  // all frames.
  if (!output_file) Fail("cannot write " + options.output_path);
  if (frames == 0) Fail(options.main_path + " holds no frame");
  // The output file has been written by now, with unblurred frames; the exit status tells the
  // caller so.
  if (!rendered) Fail("no frame was blurred");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // The width is nonzero only after --size, which therefore chooses between streams and pictures.
  return options.stream_width ? BlurStreams(options) : BlurPictures(options);
}
