// The kernels: what each instruction set's file gives the chooser, and the loops, written once over
// a set's primitives (V below). A file may name its set in RELABEL_TARGET, a target region opened
// after these headers (RELABEL_TARGET_END closes it); internal linkage keeps the copies apart.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "scan.h"

// Test builds only (RELABEL_RECORD_WRITERS, engine_recording): which worker wrote each result
// entry, and how often, recorded where each entry is written while both are set.
#ifdef RELABEL_RECORD_WRITERS
#include <omp.h>

#include <atomic>

inline int* relabelWriter = nullptr;
inline std::atomic<int>* relabelWriteCount = nullptr;

inline void recordWrite(std::int64_t i) {
  if (relabelWriter && relabelWriteCount) {
    relabelWriter[i] = omp_get_thread_num();
    relabelWriteCount[i].fetch_add(1);
  }
}
#else
inline void recordWrite(std::int64_t) {}
#endif

// A vector instruction set: whether the processor has it; its per-entry share for a list of any
// count; its transposed shares for any step, step 1 and (where it has one) step 2; its layout rule.
// The transposed shares convert every list entry once per block of the share's entries and stop a
// block only once all its lanes have matched; the per-entry scans stop at each entry's first match
// but pay for a mispredicted exit.
struct VectorSet {
  bool (*supported)();
  RelabelShare (*perEntryShare)(int count);
  RelabelShare transposedShare[3];
  bool (*transposedWins)(int count, std::int64_t step);
};

namespace kernels {
// Any processor, in plain C++ (in the chooser's file).
void genericShare(const double* table, std::int64_t first, std::int64_t n, std::int64_t step,
                  const double* list, int count, double* result);
#if defined(__x86_64__)
extern const VectorSet avx512, avx2;
#elif defined(__aarch64__)
extern const VectorSet neon;
#endif
}  // namespace kernels

#define RELABEL_PRAGMA_TEXT(...) _Pragma(#__VA_ARGS__)
#define RELABEL_PRAGMA(...) RELABEL_PRAGMA_TEXT(__VA_ARGS__)
#if !defined(RELABEL_TARGET)
#define RELABEL_TARGET_END
#elif defined(__clang__)
RELABEL_PRAGMA(clang attribute push(__attribute__((target(RELABEL_TARGET))), apply_to = function))
#define RELABEL_TARGET_END RELABEL_PRAGMA(clang attribute pop)
#else
RELABEL_PRAGMA(GCC push_options)
RELABEL_PRAGMA(GCC target(RELABEL_TARGET))
#define RELABEL_TARGET_END RELABEL_PRAGMA(GCC pop_options)
#endif

// Primitives are inlined into the flattened share functions; loops over a block's vectors are
// unrolled, which g++ does not do at -O2 (Octave's pkg install).
#define RELABEL_INLINE __attribute__((always_inline)) inline
#define RELABEL_UNROLL RELABEL_PRAGMA(GCC unroll 16)

namespace {

// The key of a value: truncation toward zero to int32; -2^31 for NaN, +-inf and values whose
// truncation does not fit. A plain cast is undefined for those (and differs between x86 and ARM),
// so the range is tested first: every x in (-2^31 - 1, 2^31) truncates into int32; NaN fails both.
inline std::int32_t relabelKey(double x) {
  return (x > -2147483649.0 && x < 2147483648.0) ? static_cast<std::int32_t>(x) : INT32_MIN;
}

struct ScanScalar {
  const double* list;
  int count;
  int firstMatch(double entry) const {
    const std::int32_t key = relabelKey(entry);
    for (int j = 0; j < count; ++j)
      if (relabelKey(list[j]) == key) return j;
    return -1;
  }
};

// One worker's share, with a Scan made once for it from the list: for one table entry, firstMatch
// gives the position of the first list entry with the same key, or -1. The result is chosen on the
// bits, so no value passes through arithmetic.
template <class Scan>
inline void shareLoop(const double* table, std::int64_t first, std::int64_t n, std::int64_t step,
                      const Scan& scan, double* result) {
  for (std::int64_t i = first; i < n; i += step) {
    const double entry = table[i];
    const int pos = scan.firstMatch(entry);
    const double position = pos + 1.0;
    std::uint64_t bits, positionBits;
    std::memcpy(&bits, &entry, sizeof bits);
    std::memcpy(&positionBits, &position, sizeof bits);
    bits = pos >= 0 ? positionBits : bits;
    std::memcpy(&result[i], &bits, sizeof bits);
    recordWrite(i);
  }
}

template <class Scan>
__attribute__((flatten)) void shareScanned(const double* table, std::int64_t first, std::int64_t n,
                                           std::int64_t step, const double* list, int count,
                                           double* result) {
  shareLoop(table, first, n, step, Scan{list, count}, result);
}

// A set's primitives unless it says otherwise: its vector compare is the key rule for every value,
// as the x86 truncating conversions (cvttpd2dq, cvttsd2si) give 0x80000000 for NaN and every value
// whose truncation does not fit in int32; a group matches where its mask has a bit; x86 vectors
// pass unseen through an empty volatile asm statement (opaque).
template <class V>
struct Primitives {
  static constexpr bool exact(double) { return true; }
  template <class Equal, int N>
  RELABEL_INLINE static bool any(const Equal (&equal)[N]) {
    return V::bits(equal) != 0;
  }
  template <class T>
  RELABEL_INLINE static T opaque(T v) {
    asm volatile("" : "+v"(v));
    return v;
  }
};

// The per-entry scans compare a table entry's key, V::key(entry), with blocks of V::kWidth list
// entries (V::equal loads, converts and compares one); V::bits makes up to a group of V::kGroup
// blocks' results a mask of V::kBits bits per entry. Where V::exact(entry) is false, scalar.
template <class V, int kBlocks>
struct Blocks {
  typename V::Equal equal[kBlocks];
  RELABEL_INLINE Blocks(const double* p, typename V::Key key) {
    RELABEL_UNROLL for (int b = 0; b < kBlocks; ++b) equal[b] = V::equal(p + b * V::kWidth, key);
  }
  RELABEL_INLINE std::uint64_t bits() const { return V::bits(equal); }
};

// A list of kCount entries, from a block to a group, or (kCount 0) a longer one. Up to a group, all
// blocks are compared without a branch, up to 2x faster than a loop over them (docs/tuning.md),
// the last ending with the list and overlapping the whole blocks before. Longer lists go a group
// at a time, one branch each, the last again ending with the list; only a match is searched.
template <class V, int kCount>
struct ScanVector {
  static constexpr int kGroup = V::kGroup * V::kWidth, kBlocks = kCount / V::kWidth;
  const double* list;
  int count;

  RELABEL_INLINE static int group(const double* p, typename V::Key key) {
    const Blocks<V, V::kGroup> blocks(p, key);
    return V::any(blocks.equal) ? __builtin_ctzll(blocks.bits()) / V::kBits : -1;
  }

  int firstMatch(double entry) const {
    if (!V::exact(entry)) return ScanScalar{list, count}.firstMatch(entry);
    const typename V::Key key = V::key(entry);
    if constexpr (kCount > 0) {
      std::uint64_t m = Blocks<V, kBlocks>(list, key).bits();
      if constexpr (kCount % V::kWidth != 0)
        m |= Blocks<V, 1>(list + kCount - V::kWidth, key).bits() << (kCount - V::kWidth) * V::kBits;
      // The top bit makes the count defined for an empty mask, so the choice needs no branch.
      const int first = __builtin_ctzll(m | std::uint64_t{1} << 63) / V::kBits;
      return m ? first : -1;
    } else {
      int j = 0;
      for (; j < count - kGroup; j += kGroup)
        if (const int g = group(list + j, key); g >= 0) return j + g;
      const int g = group(list + count - kGroup, key);
      return g >= 0 ? count - kGroup + g : -1;
    }
  }
};

// A list shorter than a block, made one block: the list, then list[0] again, whose matches cannot
// come before position 0. Nothing past the list is read.
template <class V>
void shareShort(const double* table, std::int64_t first, std::int64_t n, std::int64_t step,
                const double* list, int count, double* result) {
  double block[V::kWidth];
  for (int j = 0; j < V::kWidth; ++j) block[j] = list[j < count ? j : 0];
  shareScanned<ScanVector<V, V::kWidth>>(table, first, n, step, block, V::kWidth, result);
}

template <class V, int... kCounts>
constexpr std::array<RelabelShare, sizeof...(kCounts)> shapes(
    std::integer_sequence<int, kCounts...>) {
  return {(kCounts < V::kWidth ? shareShort<V>
                               : shareScanned<ScanVector<V, std::max(kCounts, V::kWidth)>>)...};
}

// The per-entry share for a list of count entries: an instance per length up to a group, groups
// beyond; an empty list is copied.
template <class V>
RelabelShare perEntryShareOf(int count) {
  constexpr int kGroup = ScanVector<V, 0>::kGroup;
  static constexpr auto byCount = shapes<V>(std::make_integer_sequence<int, kGroup + 1>{});
  return count == 0        ? kernels::genericShare
         : count <= kGroup ? byCount[count]
                           : shareScanned<ScanVector<V, 0>>;
}

// The transposed shares: scanning one entry at a time, a short list costs little but the fixed work
// around it (the entry's key broadcast and converted, a list of 4 filling half a block). These take
// a block of the worker's own entries at a time, in V::kVectors vectors of V::kWidth, their keys
// converted once; then for each list position j upward, list[j] is broadcast into each vector and
// converted there, so every lane converts its own copy for its own comparison and keeps the first
// position that matches (V::Firsts). The compiler must not merge the vectors' conversions of one
// list entry, nor hoist one out of the loop over the table: each broadcast is made by a volatile
// asm statement (around the value on x86, the load itself on NEON), never merged or hoisted. A
// block stops after every kChunk list entries once all its lanes have matched, as later entries
// cannot lower a first match; early matches then cost about what the per-entry exits cost.
constexpr int kChunk = 16;

// How a block's entries i, i + step, ... are read and written (fits: every element touched is below
// n): whole vectors at step 1 (kOne), else element by element (gathers measured slower on AVX-512).
template <class V, bool kOne>
struct BlockEntries {
  static constexpr int kLanes = V::kVectors * V::kWidth;
  std::int64_t step;
  bool fits(std::int64_t i, std::int64_t n) const { return i + (kLanes - 1) * step < n; }
  RELABEL_INLINE void load(const double* table, std::int64_t i, typename V::Vec* v) const {
    RELABEL_UNROLL for (int k = 0; k < V::kVectors; ++k) v[k] =
        kOne ? V::load(table + i + k * V::kWidth)
             : V::gather(table + i + k * V::kWidth * step, step);
  }
  RELABEL_INLINE void store(double* result, std::int64_t i, const typename V::Vec* v) const {
    alignas(64) double out[kLanes];
    RELABEL_UNROLL for (int k = 0; k < V::kVectors; ++k)
        V::store((kOne ? result + i : out) + k * V::kWidth, v[k]);
    if (!kOne) RELABEL_UNROLL for (int k = 0; k < kLanes; ++k) result[i + k * step] = out[k];
  }
};

template <class V, class Entries>
__attribute__((flatten)) void shareTransposed(const double* table, std::int64_t first,
                                              std::int64_t n, std::int64_t step, const double* list,
                                              int count, double* result) {
  constexpr int kLanes = V::kVectors * V::kWidth;
  const Entries entries{step};
  std::int64_t i = first;
  for (; entries.fits(i, n); i += kLanes * step) {
    typename V::Vec v[V::kVectors];
    entries.load(table, i, v);
    typename V::Firsts firsts(v, count);
    if (!firsts.exact()) {  // the scalar scan for this block
      shareLoop(table, i, i + (kLanes - 1) * step + 1, step, ScanScalar{list, count}, result);
      continue;
    }
    for (int j = 0; j < count;) {
      for (const int end = j + kChunk < count ? j + kChunk : count; j < end; ++j)
        firsts.compare(list + j);
      if (j < count && firsts.all()) break;
    }
    firsts.results(v);
    entries.store(result, i, v);
    for (int k = 0; k < kLanes; ++k) recordWrite(i + k * step);
  }
  shareLoop(table, i, n, step, ScanScalar{list, count}, result);
}

// The set of V's primitives: supported, its rule, and a step-2 transposed share where it has one.
template <class V>
constexpr VectorSet vectorSetOf(bool (*supported)(), bool (*transposedWins)(int, std::int64_t),
                                RelabelShare step2 = nullptr) {
  return {supported,
          perEntryShareOf<V>,
          {shareTransposed<V, BlockEntries<V, false>>, shareTransposed<V, BlockEntries<V, true>>,
           step2},
          transposedWins};
}

}  // namespace
