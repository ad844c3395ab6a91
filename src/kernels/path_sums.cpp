#include "kernels/path_sums.h"

#include "parallel/wide_code.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

using arma::uword;

namespace {

// Four doubles, one AVX2 register (two SSE2 registers in the baseline
// code). The sums over persons below keep a group of columns' sums in
// registers through the pass over the persons, one pass per group, in place
// of reading and writing every sum in memory for every person; each sum
// sees the same operations in the same order either way.
typedef double lanes __attribute__((vector_size(4 * sizeof(double))));
constexpr uword lane_count = 4;

// (Taken and given by reference: a vector returned by value would change
// the baseline code's calling convention, which GCC warns of.)
POKAV_INLINE void load_lanes(lanes& v, const double* x) { std::memcpy(&v, x, sizeof v); }

POKAV_INLINE void store_lanes(double* x, const lanes& v) { std::memcpy(x, &v, sizeof v); }

// A group's sums, Lanes vectors from `from` on, into registers and back.
template <uword Lanes>
POKAV_INLINE void load_group(lanes (&group)[Lanes], const double* from)
{
    for (uword v = 0; v < Lanes; ++v) load_lanes(group[v], from + v * lane_count);
}

template <uword Lanes>
POKAV_INLINE void store_group(double* to, const lanes (&group)[Lanes])
{
    for (uword v = 0; v < Lanes; ++v) store_lanes(to + v * lane_count, group[v]);
}

// kernel.group<L>(column), L the smaller of Lanes and lanes_left.
template <uword Lanes, typename Kernel>
POKAV_INLINE void run_group(uword lanes_left, uword column, Kernel& kernel)
{
    if constexpr (Lanes > 1) {
        if (lanes_left < Lanes) return run_group<Lanes - 1>(lanes_left, column, kernel);
    }
    kernel.template group<Lanes>(column);
}

// kernel.group for the columns of a row of `stride` entries in groups of at
// most MaxLanes vectors.
template <uword MaxLanes, typename Kernel>
POKAV_INLINE void over_column_groups(uword stride, Kernel& kernel)
{
    for (uword column = 0; column < stride; column += MaxLanes * lane_count)
        run_group<MaxLanes>((stride - column) / lane_count, column, kernel);
}

// sum[m] += weight[i] * rows[i][m] and, where `values` is given,
// *total += weight[i] * values[i].
struct weighted_rows_kernel {
    const std::uint32_t *first, *last;
    const double *weight, *rows;
    uword stride;
    double* sum;
    const double* values;
    double* total;

    template <uword Lanes>
    POKAV_INLINE void group(uword column)
    {
        lanes acc[Lanes];
        load_group(acc, sum + column);
        // The weighted values with the first group.
        const bool with_values = values && column == 0;
        double weighted = 0.0;
        for (const std::uint32_t* p = first; p != last; ++p) {
            const double wi = weight[*p];
            const lanes wv = {wi, wi, wi, wi};
            const double* row = rows + *p * stride + column;
#pragma GCC unroll 8
            for (uword v = 0; v < Lanes; ++v) {
                lanes x;
                load_lanes(x, row + v * lane_count);
                acc[v] += wv * x;
            }
            if (with_values) weighted += wi * values[*p];
        }
        store_group(sum + column, acc);
        if (with_values) *total += weighted;
    }
};

POKAV_INLINE void add_weighted_rows_for(const std::uint32_t* first, const std::uint32_t* last,
                                        const double* weight, const double* rows, uword stride,
                                        double* sum, const double* values, double* total)
{
    weighted_rows_kernel kernel{first, last, weight, rows, stride, sum, values, total};
    over_column_groups<8>(stride, kernel);
}


// Two sums per column, a and b, carried in registers through the pass over
// the listed persons: terms.add<Lanes>(person, column, a, b) adds one
// person's terms of a group of columns.
template <typename Terms>
struct paired_sums_kernel {
    const std::uint32_t *first, *last;
    double *sum_a, *sum_b;
    Terms terms;

    template <uword Lanes>
    POKAV_INLINE void group(uword column)
    {
        lanes acc_a[Lanes], acc_b[Lanes];
        load_group(acc_a, sum_a + column);
        load_group(acc_b, sum_b + column);
        for (const std::uint32_t* p = first; p != last; ++p)
            terms.template add<Lanes>(*p, column, acc_a, acc_b);
        store_group(sum_a + column, acc_a);
        store_group(sum_b + column, acc_b);
    }
};

// sum_a[m] += a[i][m] and sum_b[m] += b[i][m].
struct row_terms {
    const double *a, *b;
    uword stride;

    template <uword Lanes>
    POKAV_INLINE void add(std::uint32_t i, uword column, lanes (&sum_a)[Lanes],
                          lanes (&sum_b)[Lanes]) const
    {
        const double *ai = a + i * stride + column, *bi = b + i * stride + column;
#pragma GCC unroll 4
        for (uword v = 0; v < Lanes; ++v) {
            lanes x, y;
            load_lanes(x, ai + v * lane_count);
            load_lanes(y, bi + v * lane_count);
            sum_a[v] += x;
            sum_b[v] += y;
        }
    }
};

POKAV_INLINE void add_rows_for(const std::uint32_t* first, const std::uint32_t* last,
                               const double* a, const double* b, uword stride, double* sum_a,
                               double* sum_b)
{
    paired_sums_kernel<row_terms> kernel{first, last, sum_a, sum_b, {a, b, stride}};
    over_column_groups<4>(stride, kernel);
}

// With one trait, a row's terms of the block's curvature (see
// newton_model::block_curvatures): shared[l] += y(i, l)*G_i and
// crossed[l] += W_l*w(i, l)*(z_i + (1 - 2*y(i, l))*W_l).
struct block_terms {
    const double *G, *z, *weights, *rows, *W;
    uword stride;

    template <uword Lanes>
    POKAV_INLINE void add(std::uint32_t i, uword column, lanes (&shared)[Lanes],
                          lanes (&crossed)[Lanes]) const
    {
        const lanes one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
        const lanes Gi = {G[i], G[i], G[i], G[i]}, zi = {z[i], z[i], z[i], z[i]};
        const double *y = rows + i * stride + column, *wi = weights + i * stride + column;
#pragma GCC unroll 4
        for (uword v = 0; v < Lanes; ++v) {
            lanes yv, Wv, wv;
            load_lanes(yv, y + v * lane_count);
            load_lanes(Wv, W + column + v * lane_count);
            load_lanes(wv, wi + v * lane_count);
            shared[v] += yv * Gi;
            crossed[v] += Wv * wv * (zi + (one - two * yv) * Wv);
        }
    }
};

POKAV_INLINE void add_block_terms_for(const std::uint32_t* first, const std::uint32_t* last,
                                      const double* G, const double* z, const double* weights,
                                      const double* rows, const double* W, uword stride,
                                      double* shared, double* crossed)
{
    paired_sums_kernel<block_terms> kernel{first, last, shared, crossed,
                                           {G, z, weights, rows, W, stride}};
    over_column_groups<4>(stride, kernel);
}


// The lower Cholesky factor in place of the lower triangle of L (n x n,
// column-major); false when the matrix is not positive definite. Column by
// column, each column's update of the columns to its right an element-wise
// pass (vector lanes without reductions), skipped where the factor's entry
// is 0. Columns are taken four at a time: the four update each other, then
// the columns to their right in one pass that subtracts their four terms in
// column order, so that every entry sees the same operations in the same
// order as column by column, with a quarter of the passes over memory.
// Rows before `start` already hold their factor (that of the leading block,
// which they alone determine) and are left as they are; the rows from
// `start` on get the same operations as in a factorisation from scratch.
POKAV_INLINE bool factor_columns_for(double* L, uword n, const double* diagonal, uword start)
{
    constexpr uword panel = 4;
    for (uword first = 0; first < n; first += panel) {
        const uword end = std::min(n, first + panel);
        for (uword j = first; j < end; ++j) {
            double* lj = L + j * n;
            if (j >= start) {
                const double d = lj[j];
                if (!(d > 1e-12 * std::abs(diagonal[j])) || !std::isfinite(d)) return false;
                lj[j] = std::sqrt(d);
            }
            const double pivot = lj[j];
            for (uword i = std::max(j + 1, start); i < n; ++i) lj[i] /= pivot;
            for (uword k = j + 1; k < end; ++k) {
                const double f = lj[k];
                if (f == 0.0) continue;
                double* lk = L + k * n;
#pragma omp simd
                for (uword i = std::max(k, start); i < n; ++i) lk[i] -= f * lj[i];
            }
        }
        if (end - first < panel) break;  // the last columns
        const double *l0 = L + first * n, *l1 = l0 + n, *l2 = l1 + n, *l3 = l2 + n;
        for (uword k = end; k < n; ++k) {
            const double f0 = l0[k], f1 = l1[k], f2 = l2[k], f3 = l3[k];
            if (f0 == 0.0 && f1 == 0.0 && f2 == 0.0 && f3 == 0.0) continue;
            double* lk = L + k * n;
#pragma omp simd
            for (uword i = std::max(k, start); i < n; ++i)
                lk[i] = lk[i] - f0 * l0[i] - f1 * l1[i] - f2 * l2[i] - f3 * l3[i];
        }
    }
    return true;
}

#define POKAV_KERNEL_SET(suffix, attributes)                                                    \
    attributes void add_weighted_rows_##suffix(                                                 \
        const std::uint32_t* first, const std::uint32_t* last, const double* weight,            \
        const double* rows, uword stride, double* sum, const double* values, double* total)     \
    {                                                                                           \
        add_weighted_rows_for(first, last, weight, rows, stride, sum, values, total);           \
    }                                                                                           \
    attributes void add_rows_##suffix(const std::uint32_t* first, const std::uint32_t* last,    \
                                      const double* a, const double* b, uword stride,           \
                                      double* sum_a, double* sum_b)                             \
    {                                                                                           \
        add_rows_for(first, last, a, b, stride, sum_a, sum_b);                                  \
    }                                                                                           \
    attributes void add_block_terms_##suffix(                                                   \
        const std::uint32_t* first, const std::uint32_t* last, const double* G, const double* z, \
        const double* weights, const double* rows, const double* W, uword stride,               \
        double* shared, double* crossed)                                                        \
    {                                                                                           \
        add_block_terms_for(first, last, G, z, weights, rows, W, stride, shared, crossed);     \
    }                                                                                           \
    attributes bool factor_columns_##suffix(double* L, uword n, const double* diagonal,         \
                                            uword start)                                        \
    {                                                                                           \
        return factor_columns_for(L, n, diagonal, start);                                       \
    }                                                                                           \
    constexpr path_kernels kernels_##suffix{add_weighted_rows_##suffix, add_rows_##suffix,       \
                                           add_block_terms_##suffix, factor_columns_##suffix};

POKAV_KERNEL_SET(baseline, )
#ifdef POKAV_WIDE_CODE
POKAV_KERNEL_SET(wide, POKAV_WIDE)
#endif

}  // namespace

const path_kernels& path_kernels_for(bool wide)
{
    if (!wide) return kernels_baseline;
#ifdef POKAV_WIDE_CODE
    if (wide_code_available()) return kernels_wide;
#endif
    throw std::invalid_argument("this processor or build has no AVX2 code");
}

const path_kernels& chosen_path_kernels()
{
    static const path_kernels& chosen = path_kernels_for(wide_code_available());
    return chosen;
}

bool factor_lower(const path_kernels& code, const arma::mat& H, arma::mat& L,
                  const arma::mat& leading, uword start)
{
    L = arma::trimatl(H);
    if (start > 0)
        L.submat(0, 0, start - 1, start - 1) = leading.submat(0, 0, start - 1, start - 1);
    const arma::vec diagonal = H.diag();
    return code.factor_columns(L.memptr(), H.n_rows, diagonal.memptr(), start);
}
