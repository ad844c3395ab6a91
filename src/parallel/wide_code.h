// Code compiled twice, for the baseline instruction set and for AVX2 with
// FMA, the one chosen at run time by wide_code_available(). A source that
// uses it turns contraction into FMA off (src/Makevars), so that both do
// the same arithmetic.
#ifndef POKAV_PARALLEL_WIDE_CODE_H
#define POKAV_PARALLEL_WIDE_CODE_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define POKAV_WIDE_CODE 1
#define POKAV_WIDE __attribute__((target("avx2,fma")))
#endif

// The bodies shared by both codes, inlined into each.
#define POKAV_INLINE inline __attribute__((always_inline))

// Whether this processor runs the AVX2 code.
bool wide_code_available();

#endif
