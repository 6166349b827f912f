// The declared cases, as the two main programs see them.
#pragma once

#include <string_view>

#include "harness/bench.h"

namespace zeltora::bench {

struct Entry {
  Case description;
  std::function<Iteration()> prepare;            // set for a case
  std::function<std::vector<Figure>()> measure;  // set for a group of figures
};

// One line of tab-separated fields for each entry.
void PrintCatalogue();

const Entry& FindEntry(std::string_view name);

}  // namespace zeltora::bench
