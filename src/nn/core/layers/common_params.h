// What the parameter records of all layer types share.
//
// A node's parameters follow its eight common words. Each record below names them up to the last one that
// anything reads; the rest of the node is zero. Positions are pinned as the image format counts them, from
// the start of the node.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "nn/core/records.h"

namespace zeltora::nn {

// The offset inside a parameter record of a byte, or of a 32-bit word, of the node.
constexpr size_t ParamByte(size_t node_byte) { return node_byte - sizeof(NodeRecord); }
constexpr size_t ParamWord(size_t node_word) { return ParamByte(4 * node_word); }

template <class T, size_t kCount>
using Fields = std::array<Field<T>, kCount>;

// An axis is an index into a tensor's dims.
inline constexpr int32_t kAxisN = 0, kAxisC = 1, kAxisH = 2, kAxisW = 3, kAxisD = 4;

// A logical axis counts the axes of a five-dimensional tensor in memory order instead.
inline constexpr std::array<int32_t, kRank> kAxisOfLogicalAxis = {kAxisN, kAxisC, kAxisD, kAxisH, kAxisW};

// Applied to a float32 output. PReLU takes its slopes from the node's last constant.
enum class FusedActivation : uint32_t { kNone = 0, kRelu = 1, kRelu6 = 2, kPrelu = 3 };

// What a border holds. kReflect mirrors without repeating the edge, kSymmetric repeats it.
enum class ConvPadType : uint32_t { kConstant = 0, kReflect = 1, kSymmetric = 2, kReplicate = 3 };

// A constant border's value: the whole word for float tensors, its low byte for uint8 ones.
struct PadValue {
  Field<uint32_t> bits;

  float as_float() const { return std::bit_cast<float>(uint32_t{bits}); }
  uint8_t as_byte() const { return static_cast<uint8_t>(uint32_t{bits}); }
  void set_float(float value) { bits = std::bit_cast<uint32_t>(value); }
  void set_byte(uint8_t value) { bits = value; }
};

// Layers that rescale each uint8 input have a multiplier for so many.
inline constexpr int kMaxRequantizedInputs = 10;

}  // namespace zeltora::nn
