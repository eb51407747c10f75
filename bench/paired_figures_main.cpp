// paired-figures: the project's figures beside their bare references,
// measured paired (paired_figures.h), without starting the daemon. Run by
// hand (never by CI):
//
//   build/default/bench/paired-figures [--pairs N] [--only codec|request|load]
//   build/default/bench/paired-figures --memory
//
// --memory gives the memory a long reservation list takes once loaded, on
// the heap as the daemon has it, and nothing else.
// Each line gives the median ratio of N pairs (default 31), its quartiles
// and its extremes.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/paired_figures.h"

int main(int argc, char** argv) {
  int pairs = 31;
  const char* only = nullptr;
  bool memory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pairs" && i + 1 < argc) {
      pairs = atoi(argv[++i]);
    } else if (arg == "--memory") {
      memory = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      fprintf(stderr, "usage: paired-figures [--pairs N] [--only codec|request|load] | --memory\n");
      return 2;
    }
  }
  // A temporary root of its own, for the reservation file.
  char root[] = "/tmp/rvp.XXXXXX";
  if (!mkdtemp(root)) {
    perror("mkdtemp");
    return 2;
  }
  setenv("RAVELO_ROOT", root, 1);
  if (memory)
    bench::PrintLoadMemory(10000);
  else
    bench::PrintPairedFigures(pairs, only);
  std::filesystem::remove_all(root);
  return 0;
}
