// The last two main frames, kept until they are rendered.
//
// Writing advances with every stored frame, reading only with every rendering. So once each call does both,
// the lag is two frames if an even number had been stored before the first reading, else one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "image/image.h"

namespace zeltora {

class FrameRing {
 public:
  struct Slot {
    OwnedImage image;
    FocusPoint focus = {};
  };

  // Gives every slot that has none a dense image with the format and size of `model`.
  [[nodiscard]] bool Allocate(const PlanarImage& model) {
    return std::ranges::all_of(slots_, [&](Slot& slot) {
      return slot.image || slot.image.Allocate(model.format, model.width, model.height);
    });
  }

  void Store(const PlanarImage& frame, FocusPoint focus) {
    Slot& slot = Advance(write_position_);
    Image_CopyRows(&frame, slot.image.get());
    slot.focus = focus;
    filled_ = filled_ || write_position_ == 0;
  }

  bool IsFilled() const { return filled_; }
  const Slot& ReadNext() { return Advance(read_position_); }

 private:
  Slot& Advance(size_t& position) { return slots_[std::exchange(position, (position + 1) % slots_.size())]; }

  std::array<Slot, 2> slots_;
  size_t write_position_ = 0;
  size_t read_position_ = 0;
  bool filled_ = false;
};

}  // namespace zeltora
