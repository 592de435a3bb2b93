// The NEON primitives of the loops in kernels.h: part of every 64-bit ARM processor, so no target
// region and no run-time test.
#ifdef __aarch64__
#include <arm_neon.h>

#include "kernels.h"

namespace {

// Values are compared as their truncations toward zero (FRINTZ, FCMEQ), not as integers: FCVTZS
// saturates to 64 bits and gives 0 for NaN, which would need a test per list entry. For a table
// entry in (-2^31, 2^31), whose key is not -2^31, a list entry's truncation equals the entry's
// exactly when their keys are equal (NaN equals nothing; a list key of -2^31 truncates to 2^31 or
// more in magnitude); other table entries take the scalar scan. Blocks of 2, groups of 16 entries:
// with no move-mask, the results are narrowed three times to a byte per entry (UZP1 on bytes, all
// of a lane's being alike), then to 4 bits (SHRN #4), a mask whose trailing zeros place the first
// match. Transposed: 8 entries, 4 vectors.
struct Neon : Primitives<Neon> {
  static constexpr int kWidth = 2, kGroup = 8, kBits = 4, kVectors = 4;
  using Key = float64x2_t;
  using Equal = uint64x2_t;
  using Vec = float64x2_t;

  RELABEL_INLINE static bool exact(double entry) { return __builtin_fabs(entry) < 2147483648.0; }
  RELABEL_INLINE static Key key(double entry) { return vrndq_f64(vdupq_n_f64(entry)); }
  RELABEL_INLINE static Equal equal(const double* p, Key key) {
    return vceqq_f64(vrndq_f64(vld1q_f64(p)), key);
  }
  template <int N>
  RELABEL_INLINE static std::uint64_t bits(const Equal (&equal)[N]) {
    static_assert(N <= 8, "16 entries of 4 bits fill the mask");
    uint8x16_t v[8];
    RELABEL_UNROLL for (int b = 0; b < 8; ++b) v[b] =
        vreinterpretq_u8_u64(b < N ? equal[b] : vdupq_n_u64(0));
    RELABEL_UNROLL for (int w = 4; w > 0; w /= 2) RELABEL_UNROLL for (int b = 0; b < w; ++b) v[b] =
        vuzp1q_u8(v[2 * b], v[2 * b + 1]);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v[0]), 4)), 0);
  }

  RELABEL_INLINE static Vec load(const double* p) { return vld1q_f64(p); }
  RELABEL_INLINE static void store(double* p, Vec v) { vst1q_f64(p, v); }
  RELABEL_INLINE static Vec gather(const double* p, std::int64_t s) {
    return vsetq_lane_f64(p[s], vdupq_n_f64(p[0]), 1);
  }

  // Each vector gets list[j] by a load of its own (LD1R) in a volatile asm statement.
  RELABEL_INLINE static Vec broadcast(const double* p) {
    Vec v;
    asm volatile("ld1r {%0.2d}, %1" : "=w"(v) : "Q"(*p));
    return v;
  }

  // Per lane of a block of 8, in the 16-bit lanes of one vector each: all ones while it has not
  // matched, and the number of list entries before its first match (each that does not match adds
  // one). Lists of 65,535 entries or more take the scalar scan.
  struct Firsts {
    Vec keys[4];
    uint16x8_t unmatched = vdupq_n_u16(0xffff), before = vdupq_n_u16(0);
    double count;
    bool inRange;
    RELABEL_INLINE Firsts(const Vec (&v)[4], int count) : count(count) {
      Vec most = vdupq_n_f64(0.0);
      RELABEL_UNROLL for (int k = 0; k < 4; ++k) {
        keys[k] = vrndq_f64(v[k]);
        most = vmaxq_f64(most, vabsq_f64(v[k]));  // NaN stays NaN
      }
      inRange = count < 65535 && vmaxvq_f64(most) < 2147483648.0;
    }
    bool exact() const { return inRange; }
    RELABEL_INLINE void compare(const double* entry) {
      uint8x16_t equal[4];
      RELABEL_UNROLL for (int k = 0; k < 4; ++k) equal[k] =
          vreinterpretq_u8_u64(vceqq_f64(keys[k], vrndq_f64(broadcast(entry))));
      const uint8x16_t found =
          vuzp1q_u8(vuzp1q_u8(equal[0], equal[1]), vuzp1q_u8(equal[2], equal[3]));
      unmatched = vbicq_u16(unmatched, vreinterpretq_u16_u8(found));
      before = vsubq_u16(before, unmatched);
    }
    RELABEL_INLINE bool all() const { return vmaxvq_u16(unmatched) == 0; }
    // Each lane: its position where it matched, else (at count + 1) its entry's own bits; positions
    // below 2^16 pass through single precision exactly.
    RELABEL_INLINE void results(Vec (&v)[4]) const {
      const uint16x8_t position = vaddq_u16(before, vdupq_n_u16(1));
      const float32x4_t low = vcvtq_f32_u32(vmovl_u16(vget_low_u16(position)));
      const float32x4_t high = vcvtq_f32_u32(vmovl_high_u16(position));
      const Vec p[4] = {vcvt_f64_f32(vget_low_f32(low)), vcvt_high_f64_f32(low),
                        vcvt_f64_f32(vget_low_f32(high)), vcvt_high_f64_f32(high)};
      RELABEL_UNROLL for (int k = 0; k < 4; ++k) v[k] =
          vbslq_f64(vcgtq_f64(p[k], vdupq_n_f64(count)), v[k], p[k]);
    }
  };
};

// Counted, not timed: up to 12 entries the transposed shares take fewer instructions per entry at
// every step counted, 1 to 256; from 16 on, more or within 2% (docs/tuning.md).
bool transposedWins(int count, std::int64_t) {
  return count <= 12;
}

}  // namespace

const VectorSet kernels::neon = vectorSetOf<Neon>([] { return true; }, transposedWins);
#endif
