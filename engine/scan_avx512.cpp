// The AVX-512 primitives of the loops in kernels.h; but for supported(), run only where found.
#ifdef __x86_64__
#include <immintrin.h>

static bool supported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("bmi");
}

// Every processor with AVX-512 has PREFETCHW (older ones run it as a no-op).
#define RELABEL_TARGET "avx512f,avx512vl,avx2,bmi,prfchw"
#include "kernels.h"

// GCC 12 warns inside its own _mm512_cvttpd_epi32, whose undefined start the conversion overwrites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Blocks of 8, groups of 64; the transposed shares take 16 entries at a time in two vectors.
struct Avx512 : Primitives<Avx512> {
  static constexpr int kWidth = 8, kGroup = 8, kBits = 1, kVectors = 2;
  using Key = __m256i;
  using Equal = __m256i;
  using Vec = __m512d;

  RELABEL_INLINE static Key key(double entry) { return _mm512_cvttpd_epi32(_mm512_set1_pd(entry)); }
  // Vector compares rather than compares into masks: on Intel the 512-bit conversion already
  // occupies the port that mask compares need. A group's results are OR-ed for its one branch.
  RELABEL_INLINE static Equal equal(const double* p, Key key) {
    return _mm256_cmpeq_epi32(_mm512_cvttpd_epi32(_mm512_loadu_pd(p)), key);
  }
  template <int N>
  RELABEL_INLINE static bool any(const Equal (&equal)[N]) {
    __m256i any = equal[0];
    RELABEL_UNROLL for (int b = 1; b < N; ++b) any = _mm256_or_si256(any, equal[b]);
    return !_mm256_testz_si256(any, any);
  }
  template <int N>
  RELABEL_INLINE static std::uint64_t bits(const Equal (&equal)[N]) {
    std::uint64_t m = 0;
    RELABEL_UNROLL for (int b = 0; b < N; ++b) m |=
        std::uint64_t{static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal[b])))}
        << (8 * b);
    return m;
  }

  RELABEL_INLINE static Vec load(const double* p) { return _mm512_loadu_pd(p); }
  RELABEL_INLINE static void store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
  RELABEL_INLINE static Vec gather(const double* p, std::int64_t s) {
    return _mm512_set_pd(p[7 * s], p[6 * s], p[5 * s], p[4 * s], p[3 * s], p[2 * s], p[s], p[0]);
  }
  RELABEL_INLINE static __m512i keys16(Vec low, Vec high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(low)),
                              _mm512_cvttpd_epi32(high), 1);
  }

  // Per lane of a block of 16, the lowest position j + 1 whose key equals the lane's (all ones
  // while there is none). The two conversions of list[j] are joined into one register of 16 keys,
  // compared with the entries' keys into a mask, and the earliest match is kept with a masked
  // unsigned minimum: 8 vector operations per list entry (comparing the halves apart, in 11 that
  // spare Intel's port 5, measured slower everywhere: docs/tuning.md).
  struct Firsts {
    __m512i keys, firsts = _mm512_set1_epi32(-1), position = _mm512_set1_epi32(1);
    RELABEL_INLINE Firsts(const Vec (&v)[2], int) : keys(keys16(v[0], v[1])) {}
    static constexpr bool exact() { return true; }
    RELABEL_INLINE void compare(const double* entry) {
      const double e = *entry;
      const __m512i listKeys = keys16(opaque(_mm512_set1_pd(e)), opaque(_mm512_set1_pd(e)));
      firsts =
          _mm512_mask_min_epu32(firsts, _mm512_cmpeq_epi32_mask(keys, listKeys), firsts, position);
      position = _mm512_add_epi32(position, _mm512_set1_epi32(1));
    }
    RELABEL_INLINE __mmask16 found() const {
      return _mm512_cmpneq_epi32_mask(firsts, _mm512_set1_epi32(-1));
    }
    RELABEL_INLINE bool all() const { return found() == 0xffff; }
    RELABEL_INLINE void results(Vec (&v)[2]) const {
      v[0] = _mm512_mask_mov_pd(v[0], static_cast<__mmask8>(found()),
                                _mm512_cvtepi32_pd(_mm512_castsi512_si256(firsts)));
      v[1] = _mm512_mask_mov_pd(v[1], static_cast<__mmask8>(found() >> 8),
                                _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(firsts, 1)));
    }
  };
};

// Step 2: the even elements of 32 loaded, and written back with masked stores that leave the other
// worker's entries alone: 1.2x to 1.8x faster in cache for lists up to 8 than element by element
// (docs/tuning.md). The lines 16 blocks ahead are fetched for writing first, as a masked store
// waits for a line not in the cache; past n, prefetches (addresses formed as integers) never fault.
struct PairedEntries {
  std::int64_t step;
  bool fits(std::int64_t i, std::int64_t n) const { return i + 32 <= n; }
  RELABEL_INLINE static __m512d evens(const double* p) {
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_permutex2var_pd(_mm512_loadu_pd(p), even, _mm512_loadu_pd(p + 8));
  }
  RELABEL_INLINE static void spread(double* p, __m512d v) {
    _mm512_mask_storeu_pd(p, 0x55,
                          _mm512_permutexvar_pd(_mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0), v));
    _mm512_mask_storeu_pd(p + 8, 0x55,
                          _mm512_permutexvar_pd(_mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4), v));
  }
  RELABEL_INLINE void load(const double* table, std::int64_t i, __m512d (&v)[2]) const {
    RELABEL_UNROLL for (int k = 0; k < 2; ++k) v[k] = evens(table + i + 16 * k);
  }
  RELABEL_INLINE void store(double* result, std::int64_t i, const __m512d (&v)[2]) const {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(result + i) + 16 * 32 * 8;
    RELABEL_UNROLL for (int k = 0; k < 4; ++k)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64 * k), 1);
    RELABEL_UNROLL for (int k = 0; k < 2; ++k) spread(result + i + 16 * k, v[k]);
  }
};

// The rule whose largest loss against a measured processor's own former rule, on the processor that
// loses most, is least; below a block (where the per-entry scan is the scalar loop), always.
bool transposedWins(int count, std::int64_t step) {
  return count < 8      ? true
         : count <= 20  ? step <= 48
         : count <= 40  ? step <= 5
         : count <= 64  ? false
         : count <= 256 ? step <= 256
                        : count <= 512 && step <= 128;
}

}  // namespace

const VectorSet kernels::avx512 =
    vectorSetOf<Avx512>(supported, transposedWins, shareTransposed<Avx512, PairedEntries>);

RELABEL_TARGET_END
#endif
