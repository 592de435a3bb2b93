// The work whose instructions scripts/bench --arm counts under qemu-user (insn_count.c): one case
// renumbered REPEATS times by one worker (relabelWorker outside a parallel region, a team of one)
// at a step (1 unless given: the shares of one processor), on a path and layout forced through the
// test controls. Prints the key comparisons one run makes: for an entry whose first match is at
// list position p the scan compares p + 1 keys. A run's instructions are the difference between
// two counts with different REPEATS.
//   counts scalar|neon per-entry|transposed|chosen random|full|shortN REPEATS [STEP]
//   random: 100,000 entries, each matching one of 1,000 list entries, at random
//   full:   2,000 entries against 10,000, none matching
//   shortN: 100,000 entries, each matching one of N list entries, at random
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "relabel.h"
#include "scan_control.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s scalar|neon per-entry|transposed|chosen CASE REPEATS [STEP]\n",
                 argv[0]);
    return 2;
  }
  numCores = argc == 6 ? std::atoi(argv[5]) : 1;
  const std::string path = argv[1], layout = argv[2], kind = argv[3];
  if (!useScanPath(path == "neon" ? ScanPath::neon : ScanPath::scalar)) return 2;
  useShareLayout(layout == "per-entry"    ? ShareLayout::perEntry
                 : layout == "transposed" ? ShareLayout::transposed
                                          : ShareLayout::automatic);
  const int n = kind == "full" ? 2000 : 100000;
  const int count = kind == "full"                ? 10000
                    : kind.compare(0, 5, "short") == 0 ? std::atoi(kind.c_str() + 5)
                                                       : 1000;
  if (count < 1) return 2;
  std::mt19937_64 rng(7);
  std::vector<int> keys(count);
  std::iota(keys.begin(), keys.end(), 1000);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<double> list, table, result(n);
  for (int k : keys) list.push_back(k + 0.25);
  double comparisons = 0;
  for (int i = 0; i < n; ++i) {
    const int p = static_cast<int>(rng() % count);
    table.push_back(kind == "full" ? -keys[p] - 0.5 : keys[p] + 0.75);
    comparisons += kind == "full" ? count : p + 1;
  }
  for (int r = std::atoi(argv[4]); r > 0; --r)
    relabelWorker(table.data(), n, list.data(), count, result.data());
  std::printf("%.0f\n", comparisons);
  return 0;
}
