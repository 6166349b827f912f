// The layout of a network. It is written offline as two blocks: the NetBlob, or image, holds the graph and
// is loaded in place, and the ParamBlob holds the weights. Records of the image name each other by offset;
// the few pointers are filled in at run time. net_image.h gives access to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/codes.h"
#include "nn/core/field.h"

namespace zeltora::nn {

struct BackendApiTable;
struct GraphManager;
struct NodeRecord;
struct RunOptions;

// Offsets into the ParamBlob and the workspace count from this many bytes before them, so that 0 is free
// to mean "none".
inline constexpr uint32_t kRegionBias = 8;

// The first word of a node, an OpEnv or a memory plan. A stored image holds the object's registry code,
// marked with the top bit; the first lookup replaces that by the registry index.
struct ObjectCode {
  static constexpr uint32_t kUnresolved = 0x80000000;

  Field<uint32_t> word;

  template <class Code>
  static constexpr ObjectCode Stored(Code code) {
    return {kUnresolved | static_cast<uint32_t>(code)};
  }
  constexpr bool resolved() const { return (word & kUnresolved) == 0; }
  constexpr uint32_t code() const { return word & ~kUnresolved; }  // while it is not resolved
};

// A growable array of words in the image.
struct U32Array {
  Field<uint32_t> capacity;
  Field<uint32_t> count;
  Ref<Field<uint32_t>> values;
};

// A U32Array whose words are the offsets of Ts.
template <class T>
struct RefArray : U32Array {};

using NodeList = RefArray<NodeRecord>;

// The nodes of a run, in order.
struct NodeLists {
  NodeList inputs;
  NodeList middle;
  NodeList outputs;
};

// A list of fixed length. A single element is stored in `first` itself; for more, `first` is their array.
struct OffsetList {
  Field<uint32_t> first;
  Field<uint32_t> count;
};

struct FreeRange {
  Field<uint32_t> offset;
  Field<uint32_t> size;

  // Returns where the bytes begin.
  uint32_t TakeFront(uint32_t bytes) {
    offset += bytes;
    size -= bytes;
    return offset - bytes;
  }

  // Grows by `other` if the two touch.
  bool Absorb(FreeRange other) {
    if (other.offset + other.size == offset) {
      offset = other.offset;
    } else if (offset + size != other.offset) {
      return false;
    }
    size += other.size;
    return true;
  }
};

// The free ranges of a region outside the image, in ascending order.
struct OffsetHeap {
  Field<uint32_t> capacity;
  Field<uint32_t> count;
  Ref<FreeRange> ranges;
};

inline constexpr int kRank = 5;

struct Dims {
  int32_t n = 1, c = 1, h = 1, w = 1, d = 1;

  bool operator==(const Dims&) const = default;

  // Axes are numbered in the order of the members.
  constexpr int32_t& operator[](int axis) { return this->*kAxes[axis]; }
  constexpr int32_t operator[](int axis) const { return this->*kAxes[axis]; }

 private:
  static constexpr int32_t Dims::*kAxes[kRank] = {&Dims::n, &Dims::c, &Dims::h, &Dims::w, &Dims::d};
};

// Dims as an image holds them.
struct StoredDims {
  Field<int32_t> n, c, h, w, d;

  constexpr Dims get() const { return {n, c, h, w, d}; }
  constexpr operator Dims() const { return get(); }
  constexpr StoredDims& operator=(const Dims& dims) { return *this = std::bit_cast<StoredDims>(dims); }
};

struct TensorRecord {
  // Values of `flags`, which only the writer interprets.
  static constexpr uint32_t kActivation = 0x101;
  static constexpr uint32_t kNetInput = 0x103;
  static constexpr uint32_t kNetOutput = 0x105;

  Field<uint32_t> flags;
  Field<int32_t> memory_class;  // 0 for a constant, at least 1 for a planned tensor
  // A planned tensor's placement, counted from 1 (0: none); a constant's parameter offset.
  Field<uint32_t> data_slot;
  Reserved<4> reserved0;
  Field<DataTypeCode> type;
  Field<LayoutCode> layout;
  StoredDims align;  // each backend reads it its own way: see the accessors
  StoredDims dims;
  Field<float> scale;
  Field<int32_t> zero_point;
  Reserved<8> reserved1;
  Field<void*> data;  // run time. CPU: the elements of an activation. GPU: the memory object
  Ref<NodeRecord> producer;
  Field<uint32_t> arena_offset;  // GPU constants
  Reserved<16> reserved2;

  // CPU, in elements: planes of float32, rows of 8 and 16 bits, and rows of kNcdhw are padded to these.
  int32_t plane_align() const { return align.c; }
  int32_t row_align() const { return align.w; }
  int32_t row_align_5d() const { return align.d; }

  // GPU.
  int32_t row_pitch() const { return align.n; }
  int32_t plane_rows() const { return align.c; }
  int32_t plane_count() const { return align.h; }

  template <class T>
  T* data_as() const {
    return static_cast<T*>(data.get());
  }
};

// How every operator's state begins. On the CPU its scratch offset follows.
struct OpEnv {
  ObjectCode code;
};

// How every backend's plan begins.
struct MemoryPlan {
  ObjectCode code;
};

// One layer. The parameters of its layer type follow directly.
struct NodeRecord {
  ObjectCode code;
  Ref<OpEnv> op_env;
  OffsetList outputs;  // all three of TensorRecords
  OffsetList inputs;
  OffsetList constants;
};

inline constexpr int kIoAlignCount = 4;

// The parameters of an Output node, and the first of an Input node: the caller's buffer.
struct IoNodeParams {
  Field<void*> data;
  Field<DataTypeCode> type;
  Field<LayoutCode> layout;
  Field<int32_t> align[kIoAlignCount];  // in elements, from the innermost axis outwards
  Field<int32_t> reserved;              // 1
  StoredDims dims;
};

struct InputNodeParams {
  IoNodeParams io;
  Reserved<8> reserved;
  Field<float> scale;
  Field<int32_t> zero_point;
};

struct NetFlags {
  static constexpr uint32_t kInputsChanged = 1u << 0;
  static constexpr uint32_t kOutputsChanged = 1u << 1;
  static constexpr uint32_t kNeedsPrepare = 1u << 2;
  static constexpr uint32_t kOwnsWorkspace = 1u << 5;
  static constexpr uint32_t kPartialRun = 1u << 7;
  static constexpr uint32_t kExtensions = 1u << 28;
  static constexpr uint32_t kAnyChange = kInputsChanged | kOutputsChanged | kNeedsPrepare;

  Field<uint32_t> bits;

  constexpr bool Has(uint32_t any_of) const { return (bits & any_of) != 0; }
  constexpr void Set(uint32_t mask) { bits = bits | mask; }
  constexpr void Clear(uint32_t mask) { bits = bits & ~mask; }
};

// A caller's block of statistics that GPU operators read or fill; its data follow.
struct ExternalDataBlock {
  static constexpr uint32_t kWantsBuffer = 1;        // in `flags`
  static constexpr uint32_t kComputeStatistics = 1;  // in `mode`; clear: take them from the block

  Reserved<40> reserved0;
  Field<uint32_t> size;  // of the whole block
  Reserved<8> reserved1;
  Field<uint32_t> flags;
  Field<uint32_t> mode;
  Reserved<12> reserved2;
  Field<uint32_t> buffer_slot_offset;  // where in the block the GPU buffer's pointer is kept
};

struct NetHeader {
  Field<uint32_t> image_size;
  Field<uint32_t> free_range_count;   // of the ObjectHeap, whose ranges are listed at the image's end
  Field<const BackendApiTable*> api;  // run time
  Field<EngineVersion> writer_version;
  Field<uint64_t> pairing_id;
  Field<uint32_t> used_end;  // the first byte after the last stored record
  Field<DeviceCode> device;
  Field<const GraphManager*> graph_manager;  // run time
  Field<uintptr_t> param_base;               // run time: the ParamBlob's address - kRegionBias
  Field<uintptr_t> workspace_base;           // run time: the workspace's address - kRegionBias
  Field<uint32_t> param_size;
  OffsetHeap parameter_heap;
  Field<uint32_t> workspace_size;
  OffsetHeap workspace_heap;
  RefArray<TensorRecord> tensors;  // every activation
  NodeLists nodes;
  Ref<MemoryPlan> memory_plan;
  NetFlags flags;
};

// Follows the header and counts only under NetFlags::kExtensions. It ends where its level does.
struct NetHeaderExt {
  static constexpr uint32_t kExternalDataLevel = 1;
  static constexpr uint32_t kPartialRunLevel = 2;

  Field<const RunOptions*> options;  // run time: those of the latest run
  Field<uint32_t> level;
  U32Array param_ids;     // the RunParamTable: ascending ids,
  U32Array param_values;  // and where each one's value lies (0: nowhere)
  // CPU: the offset of the CacheTensor. GPU: the bytes of the constant arena.
  Field<uint32_t> cache_tensor_or_arena_size;
  Field<ExternalDataBlock*> external_data;  // from kExternalDataLevel; run time
  NodeLists partial_nodes;                  // from kPartialRunLevel
};

// The bytes that header and extension take at `level`.
constexpr uint32_t ExtendedHeaderSize(uint32_t level) {
  if (level >= NetHeaderExt::kPartialRunLevel) return sizeof(NetHeader) + sizeof(NetHeaderExt);
  if (level == NetHeaderExt::kExternalDataLevel)
    return sizeof(NetHeader) + offsetof(NetHeaderExt, partial_nodes);
  return sizeof(NetHeader) + offsetof(NetHeaderExt, external_data);
}

inline constexpr Ref<OffsetHeap> kParameterHeap = {offsetof(NetHeader, parameter_heap)};
inline constexpr Ref<OffsetHeap> kWorkspaceHeap = {offsetof(NetHeader, workspace_heap)};

struct ParamBlobHeader {
  Field<EngineVersion> writer_version;
  Field<uint64_t> pairing_id;
  Reserved<104> reserved;
};

inline constexpr uint32_t kFirstConstantOffset = kRegionBias + sizeof(ParamBlobHeader);

static_assert(sizeof(U32Array) == 12 && sizeof(NodeLists) == 36 && sizeof(OffsetHeap) == 12);
static_assert(sizeof(TensorRecord) == 112 && alignof(TensorRecord) == 1 &&
              offsetof(TensorRecord, type) == 16 && offsetof(TensorRecord, align) == 24 &&
              offsetof(TensorRecord, dims) == 44 && offsetof(TensorRecord, scale) == 64 &&
              offsetof(TensorRecord, data) == 80 && offsetof(TensorRecord, producer) == 88 &&
              offsetof(TensorRecord, arena_offset) == 92);
static_assert(sizeof(NodeRecord) == 32 && offsetof(NodeRecord, outputs) == 8 &&
              offsetof(NodeRecord, inputs) == 16);
static_assert(sizeof(IoNodeParams) == 56 && offsetof(IoNodeParams, align) == 16 &&
              offsetof(IoNodeParams, dims) == 36);
static_assert(sizeof(InputNodeParams) == 72 && offsetof(InputNodeParams, scale) == 64);
static_assert(offsetof(ExternalDataBlock, size) == 40 && offsetof(ExternalDataBlock, flags) == 52 &&
              offsetof(ExternalDataBlock, mode) == 56 &&
              offsetof(ExternalDataBlock, buffer_slot_offset) == 72);
static_assert(sizeof(NetHeader) == 160 && alignof(NetHeader) == 1 && offsetof(NetHeader, api) == 8 &&
              offsetof(NetHeader, pairing_id) == 32 && offsetof(NetHeader, device) == 44 &&
              offsetof(NetHeader, param_base) == 56 && offsetof(NetHeader, param_size) == 72 &&
              offsetof(NetHeader, workspace_size) == 88 && offsetof(NetHeader, tensors) == 104 &&
              offsetof(NetHeader, nodes) == 116 && offsetof(NetHeader, memory_plan) == 152);
static_assert(offsetof(NetHeaderExt, param_ids) == 12 &&
              offsetof(NetHeaderExt, cache_tensor_or_arena_size) == 36 && ExtendedHeaderSize(0) == 200 &&
              ExtendedHeaderSize(1) == 208 && ExtendedHeaderSize(2) == 244);
static_assert(sizeof(ParamBlobHeader) == 128);

}  // namespace zeltora::nn
