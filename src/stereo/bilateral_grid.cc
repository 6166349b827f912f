/*
 * Builds the graph in one pass over the blocks and then writes it out as a sparse matrix. For each
 * block it numbers the colours as vertices, joins them to each other and then to the blocks above
 * and to the left. A table indexed by colour key always describes the current block, which makes
 * finding a neighbour a single lookup. Edges are gathered in a list first, because a row's place
 * in the matrix depends on the lengths of all rows before it.
 */
#include "stereo/bilateral_grid.h"

#include <algorithm>
#include <span>

#include "base/numeric.h"
#include "stereo/guide_image.h"
#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr int kMaxPixelsForSmallBlocks = 97200;
constexpr float kDiagonal = 10;

// A key has five bits of each channel, in fields of six, so that one more in any field is no other colour.
constexpr int kKeySteps[] = {1, 1 << 6, 1 << 12};
// Covers three fields of six bits, so a key plus any step is still a valid index.
constexpr int kKeyCount = 1 << 18;

// The pixel (255, 8, 16) gives 31, 1 and 2, and so the key 31 * 4096 + 1 * 64 + 2 = 127042.
int ColourKey(const uint8_t* pixel) { return (pixel[0] >> 3) << 12 | (pixel[1] >> 3) << 6 | pixel[2] >> 3; }

class GridBuilder {
 public:
  GridBuilder(Plane<int32_t> labels, Plane<const uint8_t> guide)
      : labels_(labels),
        guide_(guide),
        pixels_(labels.width * labels.height),
        side_(pixels_ <= kMaxPixelsForSmallBlocks ? 4 : 8) {}

  bool Allocate(HostHeap heap) {
    return memory_.Allocate(heap, [this] {
      // A byte is enough: a block has at most 8 x 8 pixels and so at most 64 colours.
      place_in_block_ = memory_.TakeArray<uint8_t>(kKeyCount);
      keys_ = memory_.TakeArray<int32_t>(pixels_);
      // Each edge takes two entries of the matrix, one in each direction, so more edges than this
      // could not be written anyway.
      edges_ = memory_.TakeArray<Edge>(Capacity() / 2);
      latest_blocks_ = memory_.TakeArray<Vertices>(DivCeil(labels_.width, side_));
    });
  }

  void VisitBlocks() {
    std::ranges::fill(place_in_block_, 0);
    for (int y = 0; y < labels_.height; y += side_) {
      for (int x = 0, column = 0; x < labels_.width; x += side_, ++column) {
        const Vertices block = LabelBlock(x, y);
        JoinColours(block);
        // The slot of this column still holds the block above, and the slot before it already
        // holds the left neighbour of this row. The current block may therefore be stored only
        // after both joins.
        if (y > 0) JoinBlocks(block, latest_blocks_[column]);
        if (x > 0) JoinBlocks(block, latest_blocks_[column - 1]);
        // Clears just the keys that this block set, instead of the whole table, before the next
        // block is labelled.
        for (int v = block.first; v < block.end; ++v) place_in_block_[keys_[v]] = 0;
        latest_blocks_[column] = block;
      }
    }
  }

  // A row's entries come in the order in which its edges were found.
  int Assemble(SparseMsrMatrix blur) {
    const int entries = vertex_count_ + 1 + 2 * edge_count_;
    // Must come before the edges are read: the list is cut off at its capacity, and any count
    // beyond that also fails here.
    if (entries > Capacity()) return kGridTooDense;
    std::fill_n(blur.value, vertex_count_, kDiagonal);
    std::fill(blur.value + vertex_count_, blur.value + entries, 1.0f);

    // Each row's index starts at the row's end, and moves back to its start as the row is filled.
    const std::span<const Edge> edges = edges_.first(edge_count_);
    std::fill_n(blur.index, vertex_count_ + 1, 0);
    for (const Edge& edge : edges) ++blur.index[edge.from], ++blur.index[edge.to];
    // For two vertices and one edge the lengths 1, 1, 0 become the ends 4, 5, 5, as entries start
    // at 3, after the diagonal and one spare slot. Filling moves the first two back to 3 and 4.
    for (int v = 0, end = vertex_count_ + 1; v <= vertex_count_; ++v) blur.index[v] = end += blur.index[v];
    for (auto edge = edges.rbegin(); edge != edges.rend(); ++edge) {
      blur.index[--blur.index[edge->from]] = edge->to;
      blur.index[--blur.index[edge->to]] = edge->from;
    }
    return vertex_count_;
  }

 private:
  struct Vertices {
    int32_t first;
    int32_t end;
  };
  struct Edge {
    int32_t from;
    int32_t to;
  };

  int Capacity() const { return kGridEntriesPerPixel * pixels_; }

  Vertices LabelBlock(int left, int top) {
    const int first = vertex_count_;
    const int right = std::min(left + side_, labels_.width);
    for (int y = top; y < std::min(top + side_, labels_.height); ++y) {
      for (int x = left; x < right; ++x) {
        const int key = ColourKey(&guide_.at(kGuideChannels * x, y));
        if (place_in_block_[key] == 0) {
          keys_[vertex_count_++] = key;
          // Places count from 1, since 0 means that the colour is absent. If the block starts at
          // vertex 10, its third colour has place 3 and label 10 + 3 - 1 = 12.
          place_in_block_[key] = vertex_count_ - first;
        }
        labels_.at(x, y) = first + place_in_block_[key] - 1;
      }
    }
    return {first, vertex_count_};
  }

  // Edges beyond the capacity are only counted.
  void JoinIfPresent(int vertex, const Vertices& block, int key) {
    const int place = place_in_block_[key];
    if (place == 0) return;
    if (edge_count_ < std::ssize(edges_)) edges_[edge_count_] = {vertex, block.first + place - 1};
    ++edge_count_;
  }

  void JoinColours(Vertices block) {
    for (int v = block.first; v < block.end; ++v) {
      // Looking only upwards finds each pair of neighbouring colours once, from its lower key.
      for (const int step : kKeySteps) JoinIfPresent(v, block, keys_[v] + step);
    }
  }

  void JoinBlocks(Vertices block, Vertices earlier) {
    // The table knows only the current block, so the earlier block's vertices are looked up in it,
    // not the reverse.
    for (int v = earlier.first; v < earlier.end; ++v) JoinIfPresent(v, block, keys_[v]);
  }

  const Plane<int32_t> labels_;
  const Plane<const uint8_t> guide_;
  const int pixels_;
  const int side_;

  WorkBlock memory_;
  std::span<uint8_t> place_in_block_;  // by key: 1 for the current block's first vertex, 0 for none
  std::span<int32_t> keys_;            // by vertex
  std::span<Edge> edges_;
  std::span<Vertices> latest_blocks_;  // of each column of blocks
  int vertex_count_ = 0;
  // May exceed the number of edges stored.
  int edge_count_ = 0;
};

}  // namespace

int BilateralGrid_Build(HostHeap heap, SparseMsrMatrix blur, Plane<int32_t> labels,
                        Plane<const uint8_t> guide) {
  GridBuilder builder(labels, guide);
  if (!builder.Allocate(heap)) return kGridNoMemory;
  builder.VisitBlocks();
  return builder.Assemble(blur);
}

}  // namespace zeltora
