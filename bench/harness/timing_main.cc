// `program` lists the cases. `program NAME [Google Benchmark's flags]` times one, or prints a group of
// figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "harness/catalogue.h"

namespace zeltora::bench {
namespace {

void PrintFigures(const Entry& entry) {
  for (const Figure& f : entry.measure()) {
    const char* bound = f.bound == Figure::Bound::kAtMost    ? "<="
                        : f.bound == Figure::Bound::kAtLeast ? ">="
                                                             : "";
    std::printf("figure\t%s\t%.17g\t%s\t%s\t%.17g\n", f.name.c_str(), f.value, f.unit.c_str(), bound,
                f.limit);
  }
}

void Time(const Entry& entry) {
  // Prepared outside `run`, because the library may call `run` several times while it settles on
  // an iteration count. All those calls then share one warmed-up state.
  const Iteration iteration = entry.prepare();
  iteration();
  // Capturing by reference is sound because the benchmarks run before this function returns.
  const auto run = [&](benchmark::State& state) {
    while (state.KeepRunning()) iteration();
  };
  // Wall time also covers work done on other threads, which the calling thread's CPU time would
  // miss.
  benchmark::RegisterBenchmark(entry.description.name.c_str(), run)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
}

}  // namespace
}  // namespace zeltora::bench

int main(int argc, char** argv) {
  using namespace zeltora::bench;
  // Takes the library's own flags out of argv, so this must come before argc is tested and argv[1]
  // is read as a name.
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    PrintCatalogue();
  } else {
    const Entry& entry = FindEntry(argv[1]);
    entry.measure ? PrintFigures(entry) : Time(entry);
  }
  return EXIT_SUCCESS;
}
