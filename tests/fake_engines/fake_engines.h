// Bokeh and stereo engines that record their calls and can be held up, so that a test decides how the front
// end's threads interleave.
//
// A frame is known by its number, which fills its luma. The fake depth map is filled with the number of the
// frame that it came from, and the fake rendering is a copy with one pixel marked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bokeh/bokeh.h"
#include "calibration/calibration_record.h"
#include "support/test_image.h"

namespace zeltora::test {

TestImage NumberedFrame(int number, int width = 64, int height = 48, PixelFormat format = kNv21);
inline int NumberOf(const PlanarImage& frame) { return frame.plane[0][0]; }
inline bool IsRendered(const PlanarImage& frame) { return frame.plane[0][1] != frame.plane[0][0]; }

using Arguments = std::vector<double>;

struct DepthCall {
  int frame;
  int aux_frame;
  int32_t degree;
  bool stable;
};

struct Rendering {
  int frame;
  int depth;  // -1 from Bokeh_Process
  RenderState state;
};

inline constexpr int kUnlimited = std::numeric_limits<int>::max();

struct EngineState {
  // Set by the test.
  bool hold_stereo_creation = false;
  bool fail_stereo_creation = false;
  int depth_calls_allowed = kUnlimited;  // later ones wait inside Stereo_Process
  StatusCode render_status = kOk;        // a failure leaves the output alone
  StatusCode crop_status = kOk;
  std::vector<int32_t> region_results;

  // Seen by the engines.
  std::map<std::string, Arguments> last_call;  // by function; regions are given as left edge and value
  std::optional<CalibrationRecord> bokeh_calibration;
  std::optional<CalibrationRecord> stereo_calibration;
  std::vector<DepthCall> depth_calls;
  std::vector<Rendering> renderings;
  int resets = 0;
  int start_ups_ended = 0;  // threads that called Stereo_Create and have exited
};

// The state that all fake engines share. One exists at a time, and it outlives them.
class FakeEngines {
 public:
  FakeEngines();
  ~FakeEngines();

  EngineState state() const {
    const std::lock_guard lock(mutex_);
    return state_;
  }

  template <class Change>
  auto Update(Change change) {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
    return change(state_);
  }

  template <class T>
  void Set(T EngineState::*control, std::type_identity_t<T> value) {
    Update([&](EngineState& state) { state.*control = value; });
  }

  template <class Condition>
  void WaitUntil(Condition holds) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holds(state_); });
  }

  void WaitForStartUps(int count) {
    WaitUntil([count](const EngineState& state) { return state.start_ups_ended >= count; });
  }

  // Until the worker has begun on a frame. The depth of all that it took before has then been published.
  void WaitForDepthCall(int frame) {
    WaitUntil([frame](const EngineState& state) {
      return !state.depth_calls.empty() && state.depth_calls.back().frame == frame;
    });
  }

  // Ends every hold, so that an instance can be destroyed.
  void ReleaseAll() {
    Set(&EngineState::hold_stereo_creation, false);
    Set(&EngineState::depth_calls_allowed, kUnlimited);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  EngineState state_;
};

}  // namespace zeltora::test
