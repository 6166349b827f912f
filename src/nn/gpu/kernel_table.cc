/*
 * Turns kernel rows into program sources and enters them in the registry. Each row yields two
 * packs, one with full and one with half storage, and each pack is shared by the keys of all
 * device suffixes. Part of a program's macros is read from the row's name, so renaming a kernel
 * can change what it compiles to.
 */
#include "nn/gpu/kernel_table.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "nn/gpu/kernels/common.cl.h"

namespace zeltora::nn::gpu {
namespace {

constexpr std::string_view kDeviceSuffixes[] = {
    "_arm64_qc_adreno_640",
    "_arm64_qc_adreno_730",
#ifndef __ANDROID__
    // A workstation's OpenCL on its processor.
    "_arm64_amd",
    "_arm64_intel",
#endif
};

// Empty parts in the middle are kept, but a trailing separator adds none: "a__b" gives "a", "" and
// "b", while "a_" gives only "a".
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const size_t end = std::min(text.find(separator), text.size());
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

std::string Define(const std::string& name, const std::string& value) {
  return "#define " + name + " " + value + "\n";
}

std::string Define(const std::string& name, int32_t value) { return Define(name, std::to_string(value)); }

// The macros of a field such as "k3x5"; nothing for any other part of a name.
std::string WindowDefines(const std::string& field) {
  // The digit keeps ordinary words that start with k, s or d from being read as windows.
  if (field.size() < 2 || !std::isdigit(static_cast<unsigned char>(field[1]))) return {};
  const char* quantity = field[0] == 'k'   ? "KERNEL_"
                         : field[0] == 's' ? "STRIDE_"
                         : field[0] == 'd' ? "DILATION_"
                                           : nullptr;
  if (!quantity) return {};
  const std::vector<std::string> numbers = Split(field.substr(1), 'x');
  // "k3x5" defines KERNEL_H as 3 and KERNEL_W as 5; with three numbers, as in "s1x2x2", the first
  // is STRIDE_D.
  const std::string_view axes = numbers.size() == 3 ? "DHW" : "HW";
  std::string defines;
  for (size_t i = 0; i < numbers.size(); ++i) defines += Define(std::string(quantity) + axes[i], numbers[i]);
  return defines;
}

std::string PreludeOf(const KernelRow& row, bool half) {
  std::string prelude = Define("TILE_W", row.tile.w) + Define("TILE_H", row.tile.h) +
                        Define("TILE_D", row.tile.d) + Define("TILE_C", row.tile.c);
  if (row.second_tile_h != 0) prelude += Define("SECOND_TILE_H", row.second_tile_h);
  if (half) prelude += Define("HALF_STORAGE", 1);
  for (const std::string& field : Split(row.name, '_')) prelude += WindowDefines(field);
  for (const std::string& define : Split(row.defines, ' ')) {
    const std::vector<std::string> sides = Split(define, '=');
    // A word without "=" is defined as 1, so "A=4 B" gives A as 4 and B as 1.
    prelude += Define(sides.front(), sides.size() > 1 ? sides.back() : "1");
  }
  return prelude;
}

}  // namespace

StringPack ProgramOf(const KernelRow& row, bool half) {
  StringPack pack = {
      .prelude = PreludeOf(row, half), .sources = {source::kCommon, row.source}, .tiles = {row.tile}};
  // The second tile is a copy of the first that differs only in height.
  if (row.second_tile_h != 0) pack.tiles.emplace_back(row.tile).h = row.second_tile_h;
  return pack;
}

void RegisterKernel(const KernelRow& row) {
  for (const bool half : {false, true}) {
    const auto pack = std::make_shared<const StringPack>(ProgramOf(row, half));
    const std::string key = std::string(row.name) + (half ? "_image_half" : "_image");
    for (const std::string_view suffix : kDeviceSuffixes)
      KernelBinaryRegistry_Insert(key + std::string(suffix), pack);
  }
}

}  // namespace zeltora::nn::gpu
