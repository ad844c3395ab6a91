/* The two yardsticks of bench/engine.R, compiled by it with the flags of the
 * fused pass (src/Makevars) and loaded with dyn.load():
 *
 * floor_loop: one exp and one log per entry of an array (the soft-plus
 *   log(exp(x) + 1) of each), through the same vector variants of glibc's
 *   vector library and the same AVX2 code as the pass; the least work that
 *   any evaluation of the pseudo-likelihood does per response.
 * plain_loop: the same exp and log at t threads with no memory traffic
 *   (each thread works in a buffer of its own in cache), an OpenMP loop with
 *   a static schedule as a program without care for a shared machine would
 *   write it. Its speed-up at t threads tells how many cores the machine
 *   gives at that moment.
 *
 * Both are called with .C() and return their seconds, timed around the
 * work only. */
#include <stdint.h>
#include <time.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#pragma omp declare simd notinbranch
double vector_exp(double) __asm__("exp");
#pragma omp declare simd notinbranch
double vector_log(double) __asm__("log");

#define WIDE __attribute__((target("avx2,fma")))

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

enum { chunk = 256 };

/* log(exp(x) + 1) summed over x[0 ... n-1], n a multiple of 8. */
static inline __attribute__((always_inline)) double softplus_sum(const double* x, int64_t n)
{
    double partial[8] = {0};
    double lg[chunk];
    for (int64_t start = 0; start < n; start += chunk) {
        const int64_t m = n - start < chunk ? n - start : chunk;
#pragma omp simd
        for (int64_t j = 0; j < m; ++j) lg[j] = vector_log(vector_exp(x[start + j]) + 1.0);
        for (int64_t j = 0; j < m; j += 8)
            for (int q = 0; q < 8; ++q) partial[q] += lg[j + q];
    }
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
           ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

static WIDE double softplus_sum_wide(const double* x, int64_t n) { return softplus_sum(x, n); }

/* x: n doubles (n a multiple of 8); result: their soft-plus sum. */
void floor_loop(const double* x, const double* n, double* seconds, double* result)
{
    const int64_t count = (int64_t)*n;
    __builtin_cpu_init();
    const int wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const double start = now();
    *result = wide ? softplus_sum_wide(x, count) : softplus_sum(x, count);
    *seconds = now() - start;
}

/* `total` exp-and-log pairs split evenly over `threads` threads. */
void plain_loop(const int* threads, const double* total, double* seconds, double* result)
{
    __builtin_cpu_init();
    const int wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const int64_t rounds = (int64_t)(*total / chunk);
    double sum = 0.0;
    const double start = now();
#pragma omp parallel num_threads(*threads) reduction(+ : sum)
    {
        double x[chunk];
        for (int j = 0; j < chunk; ++j) x[j] = -4.0 + 8.0 * j / chunk;
#pragma omp for schedule(static)
        for (int64_t r = 0; r < rounds; ++r) {
            x[r % chunk] += 1e-9;
            sum += wide ? softplus_sum_wide(x, chunk) : softplus_sum(x, chunk);
        }
    }
    *seconds = now() - start;
    *result = sum;
}
