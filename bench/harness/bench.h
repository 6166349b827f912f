// Declares benchmark cases. `make bench` times each on the host, counts its AArch64 instructions, and
// prints both beside its target.
//
//   const bench::Registration kCases([] {
//     bench::Add({"image/copy", {1920 * 1080, "pixel"}, bench::InstructionsPerUnit(0.5)}, [] {
//       auto frames = std::make_shared<Frames>();  // not measured
//       return [frames] { Copy(*frames); };        // one iteration
//     });
//   });
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeltora::bench {

// What one iteration gets done.
struct Work {
  double amount = 1;
  std::string unit = "call";
};

struct Target {
  std::string kind = "none";  // as scripts/bench.py knows it
  double limit = 0;
  std::string baseline;
};

// At most so many AArch64 instructions for a unit of work.
inline Target InstructionsPerUnit(double limit) { return {"instructions_per_unit", limit}; }
// At least so many units of work for an AArch64 instruction.
inline Target UnitsPerInstruction(double limit) { return {"units_per_instruction", limit}; }
// At most so many times the instructions of the case named `baseline`.
inline Target TimesInstructionsOf(const std::string& baseline, double limit) {
  return {"ratio", limit, baseline};
}
// At most so long for an iteration on the host.
inline Target HostMilliseconds(double limit) { return {"milliseconds", limit}; }

struct Case {
  std::string name;  // "module/what it does"
  Work work;
  Target target;
  bool host_only = false;  // it uses several threads or the GPU, so its instructions are not counted
};

// The first iteration warms up. The count is the mean of the second and third.
using Iteration = std::function<void()>;
void Add(Case description, std::function<Iteration()> prepare);

// A figure that is not the cost of an iteration: a percentile, memory held, a rate.
struct Figure {
  enum class Bound { kNone, kAtMost, kAtLeast };

  std::string name;
  double value = 0;
  std::string unit;
  Bound bound = Bound::kNone;
  double limit = 0;
};

// `measure` runs once, on the host, in a process of its own.
void AddFigures(std::string name, std::function<std::vector<Figure>()> measure);

// Ends the program when what is being measured does not work.
void Require(bool condition, const char* what);

struct Registration {
  explicit Registration(void (*add_cases)()) { add_cases(); }
};

}  // namespace zeltora::bench
