// Fixtures for the front end's tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "api/frame_control.h"
#include "api/frontend.h"
#include "fake_engines/fake_engines.h"

namespace zeltora::test {

// An instance, with frames of 64 x 48 pixels unless a test replaces them.
class Instance {
 public:
  explicit Instance(const InitOptions& options = {}) { EXPECT_EQ(Frontend_Init(&handle, 0, &options), kOk); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { QVX_ZELT_Uninit(&handle); }

  HandleContext& context() { return *ContextOf(handle); }

  void SetCrop(const CameraCropInfo& crop = {128, 96, 256, 192, 0}) {
    EXPECT_EQ(QVX_ZELT_SetCameraImageInfo(handle, &crop), kOk);
  }

  // Through the exported function.
  StatusCode Process(const FocusInfo* focus = nullptr) {
    output = TestImage(main->format, main->width, main->height);
    return QVX_ZELT_Process(handle, main.get(), aux.get(), &params, focus, output.get());
  }

  // Below it, where the pipeline may be missing and the debug switches can be set.
  StatusCode ProcessFrame(const FrameParams& frame_params = {}, FocusBlock focus = {},
                          const FrameDebug& debug = {}) {
    output = TestImage(main->format, main->width, main->height);
    return Frontend_ProcessFrame(context(), {*main, *aux, *output}, frame_params, focus, debug);
  }

  bool OutputIsCopy() const { return Pixels(*output) == Pixels(*main); }
  bool OutputIsUntouched() const {
    return Pixels(*output) == Pixels(*TestImage(output->format, output->width, output->height));
  }

  ZeltoraHandle handle = nullptr;
  ProcessParams params = {100, 0};
  TestImage main = NumberedFrame(1);
  TestImage aux = NumberedFrame(2);
  TestImage output{kNv21, 64, 48};
};

class TemporaryFolder {
 public:
  TemporaryFolder() { EXPECT_NE(mkdtemp(path_.data()), nullptr); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  // Returns the file's path.
  std::string Write(const std::string& name, const std::string& contents) const {
    std::ofstream(PathOf(name), std::ios::binary) << contents;
    return PathOf(name);
  }

  std::string Read(const std::string& name) const {
    std::ifstream file(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

 private:
  std::string path_ = std::filesystem::temp_directory_path() / "zeltora-XXXXXX";
};

// Writes past `bytes` fail with EFBIG, as on a full disk, while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &earlier_), 0);
    earlier_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, earlier_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &earlier_), 0);
    std::signal(SIGXFSZ, earlier_signal_);
  }

 private:
  rlimit earlier_ = {};
  void (*earlier_signal_)(int) = nullptr;
};

// Runs `call` on a thread of its own and returns its result, or nothing when the call still waits after a
// while, as an open of a pipe without a writer does. The pipe's other end is then opened to let it go.
template <class Call>
auto WithoutHanging(const std::string& pipe, Call call) -> std::optional<decltype(call())> {
  std::future<decltype(call())> result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
  const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
  result.wait();
  return std::nullopt;
}

inline std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace zeltora::test
