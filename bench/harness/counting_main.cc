// `program NAME ITERATIONS` runs a case so many times, for the emulator to count its instructions.
#include <cstdlib>

#include "harness/catalogue.h"

int main(int argc, char** argv) {
  using namespace zeltora::bench;
  Require(argc == 3, "give a case's name and a number of iterations");
  const Iteration iteration = FindEntry(argv[1]).prepare();
  for (int left = std::atoi(argv[2]); left > 0; --left) iteration();
  return EXIT_SUCCESS;
}
