/*
 * Holds the declared cases and groups of figures in one list, which is filled by Registration
 * objects while statics are initialized and read once main runs. The main programs print it as a
 * catalogue or look up one entry by its exact name.
 */
#include "harness/bench.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "harness/catalogue.h"

namespace zeltora::bench {
namespace {

std::vector<Entry>& Entries() {
  // Built on first use, because registrations in other source files may run before this file's own
  // statics are initialized.
  static std::vector<Entry> entries;
  return entries;
}

// Never returning is what lets FindEntry, which returns a reference, end with a call to it.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what);
  std::exit(EXIT_FAILURE);
}

}  // namespace

void Add(Case description, std::function<Iteration()> prepare) {
  Entries().push_back({std::move(description), std::move(prepare), nullptr});
}

void AddFigures(std::string name, std::function<std::vector<Figure>()> measure) {
  Entries().push_back({{.name = std::move(name)}, nullptr, std::move(measure)});
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

void PrintCatalogue() {
  for (const Entry& entry : Entries()) {
    const Case& c = entry.description;
    // A set `measure` marks a group of figures, whatever its description says.
    const char* mode = entry.measure ? "figures" : c.host_only ? "timed" : "counted";
    // 17 significant digits carry a double through text unchanged, such as a limit of 1.0 / 3.
    std::printf("%s\t%s\t%.17g\t%s\t%s\t%.17g\t%s\n", c.name.c_str(), mode, c.work.amount,
                c.work.unit.c_str(), c.target.kind.c_str(), c.target.limit, c.target.baseline.c_str());
  }
}

const Entry& FindEntry(std::string_view name) {
  for (const Entry& entry : Entries()) {
    if (entry.description.name == name) return entry;
  }
  Fail("no case has that name");
}

}  // namespace zeltora::bench
