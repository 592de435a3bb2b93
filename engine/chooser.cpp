// The chooser: which kernel runs a share, from the one thing that varies between processors here,
// the instruction set, and that set's layout rule; and the scalar kernel, for any processor.
#include <initializer_list>

#include "kernels.h"
#include "scan.h"
#include "scan_control.h"

namespace {

// By ScanPath: scalar, avx2, avx512, neon; none where this build has no such set.
#if defined(__x86_64__)
const VectorSet* const kSets[] = {nullptr, &kernels::avx2, &kernels::avx512, nullptr};
#elif defined(__aarch64__)
const VectorSet* const kSets[] = {nullptr, nullptr, nullptr, &kernels::neon};
#else
const VectorSet* const kSets[] = {nullptr, nullptr, nullptr, nullptr};
#endif

ScanPath widestSupported() {
  for (ScanPath path : {ScanPath::avx512, ScanPath::avx2, ScanPath::neon})
    if (scanPathSupported(path)) return path;
  return ScanPath::scalar;
}

RelabelShare shareOn(ScanPath path, ShareLayout layout, int count, std::int64_t step) {
  const VectorSet* set = kSets[static_cast<int>(path)];
  if (!set) return kernels::genericShare;
  const bool transposed = layout == ShareLayout::transposed ||
                          (layout == ShareLayout::automatic && set->transposedWins(count, step));
  if (!transposed) return set->perEntryShare(count);
  return set->transposedShare[step <= 2 && set->transposedShare[step] ? step : 0];
}

}  // namespace

void kernels::genericShare(const double* table, std::int64_t first, std::int64_t n,
                           std::int64_t step, const double* list, int count, double* result) {
  shareLoop(table, first, n, step, ScanScalar{list, count}, result);
}

bool scanPathSupported(ScanPath path) {
  const VectorSet* set = kSets[static_cast<int>(path)];
  return set ? set->supported() : path == ScanPath::scalar;
}

// Fixed in a module, forced by test controls; a call before the initializers takes the scalar path.
namespace {
ScanPath forcedPath = widestSupported();
ShareLayout forcedLayout = ShareLayout::automatic;
}  // namespace

RelabelShare shareFor(int count, std::int64_t step) {
  return shareOn(forcedPath, forcedLayout, count, step);
}

#ifdef RELABEL_TEST_CONTROLS
ScanPath scanPathInUse() {
  return forcedPath;
}
bool useScanPath(ScanPath path) {
  return scanPathSupported(path) && (forcedPath = path, true);
}
const char* scanPathName(ScanPath path) {
  static const char* const names[] = {"scalar", "avx2", "avx512", "neon"};
  return names[static_cast<int>(path)];
}
ShareLayout shareLayoutInUse() {
  return forcedLayout;
}
void useShareLayout(ShareLayout layout) {
  forcedLayout = layout;
}
#endif
