// The chooser: which kernel runs a share, from the one thing that varies between processors here,
// the instruction set, and that set's layout rule; and the scalar kernel, for any processor.
#include <initializer_list>

#include "kernels.h"
#include "scan.h"
#include "scan_control.h"

namespace {

const VectorSet* vectorSet(ScanPath path) {
#if defined(__x86_64__)
  if (path == ScanPath::avx512) return &kernels::avx512;
  if (path == ScanPath::avx2) return &kernels::avx2;
#elif defined(__aarch64__)
  if (path == ScanPath::neon) return &kernels::neon;
#endif
  return nullptr;
}

ScanPath widestSupported() {
  for (ScanPath path : {ScanPath::avx512, ScanPath::avx2, ScanPath::neon})
    if (scanPathSupported(path)) return path;
  return ScanPath::scalar;
}

RelabelShare shareOn(ScanPath path, ShareLayout layout, int count, std::int64_t step) {
  const VectorSet* set = vectorSet(path);
  if (!set) return kernels::genericShare;
  const bool transposed = layout == ShareLayout::transposed ||
                          (layout == ShareLayout::automatic && set->transposedWins(count, step));
  return transposed ? set->transposedShare(step) : set->perEntryShare(count);
}

}  // namespace

void kernels::genericShare(const double* table, std::int64_t first, std::int64_t n,
                           std::int64_t step, const double* list, int count, double* result) {
  shareLoop(table, first, n, step, ScanScalar{list, count}, result);
}

bool scanPathSupported(ScanPath path) {
  const VectorSet* set = vectorSet(path);
  return set ? set->supported() : path == ScanPath::scalar;
}

#ifndef RELABEL_TEST_CONTROLS
RelabelShare shareFor(int count, std::int64_t step) {
  static const ScanPath widest = widestSupported();
  return shareOn(widest, ShareLayout::automatic, count, step);
}
#else
namespace {
ScanPath forcedPath = widestSupported();
ShareLayout forcedLayout = ShareLayout::automatic;
}  // namespace

RelabelShare shareFor(int count, std::int64_t step) {
  return shareOn(forcedPath, forcedLayout, count, step);
}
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
