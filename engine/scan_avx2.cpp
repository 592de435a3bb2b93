// The AVX2 primitives of the loops in kernels.h; but for supported(), run only where found.
#ifdef __x86_64__
#include <immintrin.h>

static bool supported() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}

#define RELABEL_TARGET "avx2,bmi"
#include "kernels.h"

namespace {

// Blocks of 4, groups of 16; the transposed shares take 8 entries at a time in two vectors (one,
// three or four measured slower).
struct Avx2 : Primitives<Avx2> {
  static constexpr int kWidth = 4, kGroup = 4, kBits = 1, kVectors = 2;
  using Key = __m128i;
  using Equal = __m128i;
  using Vec = __m256d;

  RELABEL_INLINE static Key key(double entry) {
    return _mm_set1_epi32(_mm_cvttsd_si32(_mm_set_sd(entry)));
  }
  RELABEL_INLINE static Equal equal(const double* p, Key key) {
    return _mm_cmpeq_epi32(_mm256_cvttpd_epi32(_mm256_loadu_pd(p)), key);
  }
  template <int N>
  RELABEL_INLINE static std::uint64_t bits(const Equal (&equal)[N]) {
    std::uint64_t m = 0;
    RELABEL_UNROLL for (int b = 0; b < N; ++b) m |=
        std::uint64_t{static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(equal[b])))}
        << (4 * b);
    return m;
  }

  RELABEL_INLINE static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  RELABEL_INLINE static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  RELABEL_INLINE static Vec gather(const double* p, std::int64_t s) {
    return _mm256_set_pd(p[3 * s], p[2 * s], p[s], p[0]);
  }
  RELABEL_INLINE static __m256i keys8(Vec low, Vec high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(low)),
                                   _mm256_cvttpd_epi32(high), 1);
  }

  // Per lane of a block of 8: the two conversions of list[j] are joined to compare all 8 lanes at
  // once, which measured faster than comparing the halves apart. A lane holds all ones while it has
  // not matched, and counts the list entries before its first match (each that does not match).
  struct Firsts {
    __m256i keys, unmatched = _mm256_set1_epi32(-1), before = _mm256_setzero_si256();
    RELABEL_INLINE Firsts(const Vec (&v)[2], int) : keys(keys8(v[0], v[1])) {}
    static constexpr bool exact() { return true; }
    RELABEL_INLINE void compare(const double* entry) {
      const double e = *entry;
      const __m256i listKeys = keys8(opaque(_mm256_set1_pd(e)), opaque(_mm256_set1_pd(e)));
      unmatched = _mm256_andnot_si256(_mm256_cmpeq_epi32(keys, listKeys), unmatched);
      before = _mm256_sub_epi32(before, unmatched);
    }
    RELABEL_INLINE bool all() const { return _mm256_testz_si256(unmatched, unmatched); }
    RELABEL_INLINE void results(Vec (&v)[2]) const {
      const __m256i positions = _mm256_sub_epi32(before, _mm256_set1_epi32(-1));
      RELABEL_UNROLL for (int h = 0; h < 2; ++h) {
        const __m128i p =
            h ? _mm256_extracti128_si256(positions, 1) : _mm256_castsi256_si128(positions);
        const __m128i m =
            h ? _mm256_extracti128_si256(unmatched, 1) : _mm256_castsi256_si128(unmatched);
        v[h] = _mm256_blendv_pd(_mm256_cvtepi32_pd(p), v[h],
                                _mm256_castsi256_pd(_mm256_cvtepi32_epi64(m)));
      }
    }
  };
};

bool transposedWins(int count, std::int64_t step) {
  return count <= 128 && step <= 64;
}

}  // namespace

// A step-2 form of its own, with paired loads, gained under 1.06x (docs/tuning.md).
const VectorSet kernels::avx2 = vectorSetOf<Avx2>(supported, transposedWins);

RELABEL_TARGET_END
#endif
