// Reads a FlatBuffer, checking every access against the end of the file.
//
// A table begins with the distance back to a list of its fields' offsets. A field that is not listed has its
// default value. Tables and vectors are reached through an offset that counts from the place where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace zeltora::importer {

class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void Expect(bool condition, const char* complaint) {
  if (!condition) throw ImportError(complaint);
}

// Borrows the file. A field is named by its number in the schema.
class FlatTable {
 public:
  static FlatTable Root(std::span<const std::byte> file) { return FlatTable(file, 0).TableAt(0); }

  template <class T>
  T Scalar(int field, T fallback = {}) const {
    const std::optional<size_t> place = Find(field);
    return place ? Read<T>(*place) : fallback;
  }

  // A vector that is not there is empty.
  template <class T>
  std::vector<T> Vector(int field) const {
    std::vector<T> values;
    ForEachElement(field, sizeof(T), [&](size_t place) { values.push_back(Read<T>(place)); });
    return values;
  }

  std::vector<FlatTable> Tables(int field) const {
    std::vector<FlatTable> tables;
    ForEachElement(field, sizeof(uint32_t), [&](size_t place) { tables.push_back(TableAt(place)); });
    return tables;
  }

  FlatTable Table(int field) const {
    const std::optional<size_t> place = Find(field);
    if (!place) throw ImportError("a table is missing");
    return TableAt(*place);
  }

 private:
  FlatTable(std::span<const std::byte> file, size_t start) : file_(file), start_(start) {}

  template <class T>
  T Read(size_t place) const {
    Expect(place <= file_.size() && sizeof(T) <= file_.size() - place, "an offset leads out of the file");
    T value;
    std::memcpy(&value, file_.data() + place, sizeof(T));
    return value;
  }

  size_t Follow(size_t place) const { return place + Read<uint32_t>(place); }
  FlatTable TableAt(size_t place) const { return {file_, Follow(place)}; }

  // The list begins with its own size and the table's.
  std::optional<size_t> Find(int field) const {
    const size_t list = start_ - Read<int32_t>(start_);
    const size_t entry = (2 + field) * sizeof(uint16_t);
    const uint16_t offset = entry < Read<uint16_t>(list) ? Read<uint16_t>(list + entry) : 0;
    return offset != 0 ? std::optional(start_ + offset) : std::nullopt;
  }

  template <class Visit>
  void ForEachElement(int field, size_t element_size, Visit visit) const {
    const std::optional<size_t> place = Find(field);
    if (!place) return;
    const size_t vector = Follow(*place);
    const uint32_t count = Read<uint32_t>(vector);
    for (size_t i = 0; i < count; ++i) visit(vector + sizeof(count) + i * element_size);
  }

  std::span<const std::byte> file_;
  size_t start_;
};

}  // namespace zeltora::importer
