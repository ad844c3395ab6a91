// The lasso path's element-wise sums over persons and its Cholesky factor,
// compiled for the baseline instruction set and for AVX2
// (parallel/wide_code.h), both doing the same arithmetic, the one chosen at
// run time; and the scalar sums over persons of its Newton models. Every
// sum runs over the listed persons in their order, so the numbers do not
// depend on the code chosen nor on the thread count. Rows hold `stride`
// entries per person (a multiple of 4, the AVX2 vector's, padded with
// zeros), so that no loop has a remainder.
#ifndef POKAV_KERNELS_PATH_SUMS_H
#define POKAV_KERNELS_PATH_SUMS_H

#include "arma_config.h"

#include <cstddef>
#include <cstdint>

// The element-wise kernels of one instruction set.
struct path_kernels {
    // sum[m] += weight[i] * rows[i][m] over the listed persons i and, where
    // `values` is given, *total += weight[i] * values[i].
    void (*add_weighted_rows)(const std::uint32_t* first, const std::uint32_t* last,
                              const double* weight, const double* rows, arma::uword stride,
                              double* sum, const double* values, double* total);
    // sum_a[m] += a[i][m] and sum_b[m] += b[i][m].
    void (*add_rows)(const std::uint32_t* first, const std::uint32_t* last, const double* a,
                     const double* b, arma::uword stride, double* sum_a, double* sum_b);
    // With one trait, a row's terms of a Newton model's curvature over the
    // block: shared[l] += y(i, l)*G_i and
    // crossed[l] += W_l*w(i, l)*(z_i + (1 - 2*y(i, l))*W_l), y the rows and
    // w the weights, both `stride` apart.
    void (*add_block_terms)(const std::uint32_t* first, const std::uint32_t* last,
                            const double* G, const double* z, const double* weights,
                            const double* rows, const double* W, arma::uword stride,
                            double* shared, double* crossed);
    // The lower Cholesky factor in place of the lower triangle of L (n x n,
    // column-major), its rows from `start` on (those before hold the
    // leading block's factor); false when the matrix is not positive
    // definite.
    bool (*factor_columns)(double* L, arma::uword n, const double* diagonal, arma::uword start);
};

// The baseline code, or (`wide`; throws where the processor or the build
// has none) the AVX2 code.
const path_kernels& path_kernels_for(bool wide);

// The code this processor runs.
const path_kernels& chosen_path_kernels();

// The lower Cholesky factor L of a symmetric H (L*L' = H) by `code`'s
// kernel, in place of a library's so that its sums run in one fixed order;
// false when H is not positive definite. With `start`, L's first `start`
// rows are those of `leading`, the factor of H's leading block, and only the
// rest is computed. L must not be `leading`.
bool factor_lower(const path_kernels& code, const arma::mat& H, arma::mat& L,
                  const arma::mat& leading = arma::mat(), arma::uword start = 0);

// The sums over persons of a Newton model's state (its gradient's terms) in
// four running sums, term e into sum e mod 4, then (s0 + s1) + (s2 + s3):
// one sum's additions wait on each other, four do not.
template <typename Term>
double four_sums(std::size_t n, Term term)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t e = 0;
    for (; e + 4 <= n; e += 4) {
        s0 += term(e);
        s1 += term(e + 1);
        s2 += term(e + 2);
        s3 += term(e + 3);
    }
    if (e < n) s0 += term(e++);
    if (e < n) s1 += term(e++);
    if (e < n) s2 += term(e);
    return (s0 + s1) + (s2 + s3);
}

// sum over the listed persons of values[i].
inline double sum_listed(const std::uint32_t* first, const std::uint32_t* last,
                         const double* values)
{
    return four_sums(static_cast<std::size_t>(last - first),
                     [&](std::size_t e) { return values[first[e]]; });
}

// sum over i < n of (u[i] + w[i]*scale) * a[i].
inline double sum_shifted_products(arma::uword n, const double* u, const double* w, double scale,
                                   const double* a)
{
    return four_sums(n, [&](std::size_t i) { return (u[i] + w[i] * scale) * a[i]; });
}

#endif
