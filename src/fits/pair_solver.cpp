#include "fits/pair_solver.h"

#include "interrupt_check.h"
#include "kernels/fused_pass.h"
#include "parallel/line_blocks.h"
#include "parallel/thread_team.h"
#include "parallel/wide_code.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using arma::uword;

// -l/N at `point`, its gradient and the residuals, as the path evaluates
// them: in about 32 blocks of at least 1024 responses (the fits take at
// least 4096), as its evaluations are many and small, and smaller blocks
// share them out more evenly over the threads. The blocks follow from the
// sizes alone, so the path stays the same for any thread count.
double evaluate_on_path(const model_data& data, const model_point& point,
                        model_gradient& gradient, int threads, arma::mat& residuals)
{
    const uword block_responses = std::max<uword>(1024, data.persons() * data.items() / 32);
    return evaluate_model_fused(data, point, gradient, threads, &residuals, block_responses);
}

// The model's person passes write only their own persons, so their blocks
// may follow the thread count without changing a number: two blocks per
// thread, of at least 64 persons, share a pass out evenly.
template <typename Pass>
void over_person_blocks(uword N, int threads, Pass pass)
{
    const uword shares = 2 * static_cast<uword>(std::max(1, threads));
    const uword per_block = std::max<uword>(64, (N + shares - 1) / shares);
    const std::size_t blocks = (N + per_block - 1) / per_block;
    run_blocks(blocks, threads, [&](std::size_t block, std::size_t) {
        const uword begin = static_cast<uword>(block) * per_block;
        pass(begin, std::min(N, begin + per_block));
    });
}

double soft_threshold(double x, double t)
{
    return x > t ? x - t : (x < -t ? x + t : 0.0);
}

// The sums over persons of the model's state (its gradient's terms) in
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
double sum_listed(const std::uint32_t* first, const std::uint32_t* last, const double* values)
{
    return four_sums(static_cast<std::size_t>(last - first),
                     [&](std::size_t e) { return values[first[e]]; });
}

// sum over i < n of (u[i] + w[i]*scale) * a[i].
double sum_shifted_products(uword n, const double* u, const double* w, double scale,
                            const double* a)
{
    return four_sums(n, [&](std::size_t i) { return (u[i] + w[i] * scale) * a[i]; });
}

// The element-wise sums behind each model's curvature, compiled for the
// baseline instruction set and for AVX2 (parallel/wide_code.h), both doing
// the same arithmetic. Rows hold `stride` entries per person (a multiple of
// the vector width, padded with zeros), so that no loop has a remainder;
// each sum runs over the listed persons in their order.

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

// sum_a[m] += a[i][m] and sum_b[m] += b[i][m].
struct rows_kernel {
    const std::uint32_t *first, *last;
    const double *a, *b;
    uword stride;
    double *sum_a, *sum_b;

    template <uword Lanes>
    POKAV_INLINE void group(uword column)
    {
        lanes acc_a[Lanes], acc_b[Lanes];
        load_group(acc_a, sum_a + column);
        load_group(acc_b, sum_b + column);
        for (const std::uint32_t* p = first; p != last; ++p) {
            const double *ai = a + *p * stride + column, *bi = b + *p * stride + column;
#pragma GCC unroll 4
            for (uword v = 0; v < Lanes; ++v) {
                lanes x, y;
                load_lanes(x, ai + v * lane_count);
                load_lanes(y, bi + v * lane_count);
                acc_a[v] += x;
                acc_b[v] += y;
            }
        }
        store_group(sum_a + column, acc_a);
        store_group(sum_b + column, acc_b);
    }
};

POKAV_INLINE void add_rows_for(const std::uint32_t* first, const std::uint32_t* last,
                               const double* a, const double* b, uword stride, double* sum_a,
                               double* sum_b)
{
    rows_kernel kernel{first, last, a, b, stride, sum_a, sum_b};
    over_column_groups<4>(stride, kernel);
}

// With one trait, a row's terms of the block's curvature (see
// block_curvatures): shared[l] += y(i, l)*G_i and
// crossed[l] += W_l*w(i, l)*(z_i + (1 - 2*y(i, l))*W_l).
struct block_terms_kernel {
    const std::uint32_t *first, *last;
    const double *G, *z, *weights, *rows, *W;
    uword stride;
    double *shared, *crossed;

    template <uword Lanes>
    POKAV_INLINE void group(uword column)
    {
        lanes acc_shared[Lanes], acc_crossed[Lanes];
        load_group(acc_shared, shared + column);
        load_group(acc_crossed, crossed + column);
        const lanes one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
        for (const std::uint32_t* p = first; p != last; ++p) {
            const lanes Gi = {G[*p], G[*p], G[*p], G[*p]}, zi = {z[*p], z[*p], z[*p], z[*p]};
            const double *y = rows + *p * stride + column, *wi = weights + *p * stride + column;
#pragma GCC unroll 4
            for (uword v = 0; v < Lanes; ++v) {
                lanes yv, Wv, wv;
                load_lanes(yv, y + v * lane_count);
                load_lanes(Wv, W + column + v * lane_count);
                load_lanes(wv, wi + v * lane_count);
                acc_shared[v] += yv * Gi;
                acc_crossed[v] += Wv * wv * (zi + (one - two * yv) * Wv);
            }
        }
        store_group(shared + column, acc_shared);
        store_group(crossed + column, acc_crossed);
    }
};

POKAV_INLINE void add_block_terms_for(const std::uint32_t* first, const std::uint32_t* last,
                                      const double* G, const double* z, const double* weights,
                                      const double* rows, const double* W, uword stride,
                                      double* shared, double* crossed)
{
    block_terms_kernel kernel{first, last, G, z, weights, rows, W, stride, shared, crossed};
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

struct sum_kernels {
    void (*add_weighted_rows)(const std::uint32_t*, const std::uint32_t*, const double*,
                              const double*, uword, double*, const double*, double*);
    void (*add_rows)(const std::uint32_t*, const std::uint32_t*, const double*, const double*,
                     uword, double*, double*);
    void (*add_block_terms)(const std::uint32_t*, const std::uint32_t*, const double*,
                            const double*, const double*, const double*, const double*, uword,
                            double*, double*);
    bool (*factor_columns)(double*, uword, const double*, uword);
};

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
    constexpr sum_kernels kernels_##suffix{add_weighted_rows_##suffix, add_rows_##suffix,       \
                                           add_block_terms_##suffix, factor_columns_##suffix};

POKAV_KERNEL_SET(baseline, )
#ifdef POKAV_WIDE_CODE
POKAV_KERNEL_SET(wide, POKAV_WIDE)
#endif

// The baseline code, or (`wide`; throws where the processor or the build
// has none) the AVX2 code.
const sum_kernels& kernels_for(bool wide)
{
    if (!wide) return kernels_baseline;
#ifdef POKAV_WIDE_CODE
    if (wide_code_available()) return kernels_wide;
#endif
    throw std::invalid_argument("this processor or build has no AVX2 code");
}

// The code this processor runs.
const sum_kernels& kernels()
{
    static const sum_kernels& chosen = kernels_for(wide_code_available());
    return chosen;
}

// The lower Cholesky factor L of a symmetric H (L*L' = H) by `code`'s
// kernel, in place of a library's so that its sums run in one fixed order;
// false when H is not positive definite. With `start`, L's first `start`
// rows are those of `leading`, the factor of H's leading block, and only the
// rest is computed. L must not be `leading`.
bool factor_lower(const sum_kernels& code, const arma::mat& H, arma::mat& L,
                  const arma::mat& leading = arma::mat(), uword start = 0)
{
    L = arma::trimatl(H);
    if (start > 0)
        L.submat(0, 0, start - 1, start - 1) = leading.submat(0, 0, start - 1, start - 1);
    const arma::vec diagonal = H.diag();
    return code.factor_columns(L.memptr(), H.n_rows, diagonal.memptr(), start);
}

// Lists of entries by group (an item, a pair) in one array, group g's at
// entries[first[g]] ... entries[first[g + 1] - 1], each in the order added:
// a vector per group cost a few allocations per list at every step.
// Built by counting each group's entries, then adding them.
template <typename Entry>
class grouped_lists {
public:
    grouped_lists() = default;
    explicit grouped_lists(uword groups) : first_(groups + 1, 0) {}
    void count(uword group, uword entries = 1) { first_[group + 1] += entries; }
    // After the counts: places for them.
    void place()
    {
        for (uword g = 1; g < first_.size(); ++g) first_[g] += first_[g - 1];
        entries_.resize(first_.back());
        next_.assign(first_.begin(), first_.end() - 1);
    }
    void add(uword group, const Entry& entry) { entries_[next_[group]++] = entry; }
    const Entry* begin(uword group) const { return entries_.data() + first_[group]; }
    const Entry* end(uword group) const { return entries_.data() + first_[group + 1]; }
    uword size(uword group) const { return first_[group + 1] - first_[group]; }

private:
    std::vector<uword> first_, next_;
    std::vector<Entry> entries_;
};

// How far a pair with interaction s and smooth derivative g (of its L1
// weight `penalty`) is from its subgradient condition: |g + penalty*sign(s)|
// where s != 0, |g| - penalty (or 0) where s = 0.
double pair_condition_distance(double s, double g, double penalty)
{
    return s > 0.0   ? std::abs(g + penalty)
           : s < 0.0 ? std::abs(g - penalty)
                     : std::max(0.0, std::abs(g) - penalty);
}

// The Gauss-Newton model of -l (summed over persons) at one point, and the
// step being built on it by coordinate descent.
//
// The predictor is eta(i, l) = 0.5*b(l) + |W_l|^2*(0.5 - y(i, l)) + W_l.z_i
// + (X*beta)(i, l) + sum over pairs, z_i = sum_j W_j*y(i, j). Linearised in
// a change dW of W, with dz_i = sum_j dW_j*y(i, j), it moves by
//   dW_l.(z_i + (1 - 2*y(i, l))*W_l) + W_l.dz_i,
// and by the changes of b, beta and the interactions, which are linear. The
// model's gradient in a coordinate is a sum of u = w*(change of eta) - r over
// the responses it moves, with r = y - pi and w = pi*(1 - pi).
//
// u is kept without the intercepts' part, w(i, l)*db(l)/2, which is never
// spread over the persons, so that a move touches only the persons it
// moves: a pair's move changes u(., j) on the persons with y(i, k) = 1 and
// u(., k) on those with y(i, j) = 1 and nothing else; an intercept's is
// O(1). What the moves need of the other coordinates is kept beside: U(l),
// the sum of the whole u(., l) over persons, and V_i = sum_l W_l*u(i, l),
// without db. Sums over persons of w and r on each item's endorsers (Hw, and
// C) are formed once per model.
struct newton_model {
    const model_data& data;
    const item_endorsers& endorsers;
    const uword N, J, K, P;
    const model_point& at;
    const int threads;  // of the model's passes

    // The threads for a pass that reads or writes `elements` entries of the
    // persons' state and does little else with each: below about 256 KB,
    // the cost of moving the state between the cores' caches outweighs the
    // work shared out, and one thread does it (ability's 20,000 entries;
    // bfi's 61,000 gain from the threads).
    int threads_for(uword elements) const { return elements >= (uword{1} << 15) ? threads : 1; }

    // The weights w = pi*(1 - pi) (N x J) and the coefficients
    // a(i, l) = z_i + (1 - 2*y(i, l))*W_l (N x J*K, column l*K + m) at the
    // point the model was formed at: the largest of its sums over persons,
    // which a model that takes up its curvature shares in place of a copy.
    struct person_terms {
        arma::mat w, own_coefficient;
    };
    std::shared_ptr<person_terms> terms;
    arma::mat &w, &own_coefficient;
    arma::mat W, Z, G;  // G: N x K*K, sum_l w(i, l)*W_l*W_l'
    arma::vec item_weight;    // sum over persons of w(., l)
    // Hw(k, l) = sum over persons with y(i, k) = 1 of w(i, l).
    arma::mat Hw;
    // The curvature of eta itself, which the Gauss-Newton part leaves out:
    // d2(-l) / dW_l.dW_j = C(l, j) * I, C(l, j) = -sum_i r(i, l)*y(i, j) +
    // r(i, j)*y(i, l) for l != j, C(l, l) = -sum_i r(i, l).
    arma::mat C;
    // Whether C is in the model (the exact model), and whether the exact
    // model turned out not convex over the block and the non-zero pairs
    // together: it has no minimiser there, and its step is not worth taking.
    bool exact_model = false, not_convex = false;
    // The block of the loadings and intercepts, solved exactly in each
    // sweep: its coordinates are the free loadings (j, k), each moving row j
    // of W by a direction v (e_k, or with the factor the k-th row of B), then
    // the J intercepts; `block_factor` is the Cholesky factor of the
    // model's curvature over them.
    std::vector<std::pair<uword, uword>> loadings;
    arma::mat directions;  // K x loadings
    // Added to the model's gradient in the loadings (empty: none).
    arma::vec loading_shift;
    arma::mat block_factor;
    bool block_ready = false;  // false: not positive definite, the block stays put
    arma::vec block_curvature;  // its diagonal
    arma::mat block_hessian;    // the curvature itself
    // Per covariate coefficient beta(m, j), entry m*J + j: the sums over
    // persons of w(., j)*X(., m)^2 and of w(., j)*X(., m).
    arma::vec covariate_curvature, covariate_weight;
    // The step, in the parameters and in what the coordinate steps keep.
    model_point step;
    arma::mat dW, u;  // u: N x J
    arma::vec db, U;
    // V_i = sum_l W_l*u(i, l) (N x K), for the block's gradient: formed
    // when it is read after the step has moved.
    arma::mat V;
    bool V_current = false;

    // `residuals`: y - pi at `at`, J x N.
    newton_model(const model_data& data, const item_endorsers& endorsers, const model_point& at,
                 const arma::mat& residuals, bool exact, int threads)
        : data(data), endorsers(endorsers), N(data.persons()), J(data.items()),
          K(data.dimensions()), P(data.covariate_count()), at(at), threads(threads),
          terms(std::make_shared<person_terms>()), w(terms->w), own_coefficient(terms->own_coefficient)
    {
        // The weights and the residuals with rows padded, for the sums over
        // persons.
        arma::mat wt(endorsers.stride(), N), padded_rt(endorsers.stride(), N);
        u.set_size(N, J);
        w.set_size(N, J);
        person_pass(residuals, wt, padded_rt);
        start_step(residuals);
        form_curvature(padded_rt, wt, exact);
    }

    // The quadratic model of `earlier` (its curvature, every sum over persons
    // formed from its w, its linearisation in the loadings) with the
    // gradient of -l at `at`, `gradient` (of -l/N, as evaluate() gives): a
    // simplified Newton step, which costs one pass over the persons in place
    // of the model's O(N J^2) sums. The residuals at `at` give the gradient
    // in the coordinates that move eta linearly; the loadings' is shifted to
    // the true one. Not for the factor, whose coordinates the model forms
    // from the point. `data` may hold other pairs than the earlier model's
    // (the same model otherwise): the sums of the pairs of both carry over.
    newton_model(const newton_model& earlier, const model_data& data, const model_point& at,
                 const model_gradient& gradient, const arma::mat& residuals)
        : data(data), endorsers(earlier.endorsers), N(earlier.N), J(earlier.J),
          K(earlier.K), P(earlier.P), at(at), threads(earlier.threads), terms(earlier.terms),
          w(terms->w), own_coefficient(terms->own_coefficient),
          item_weight(earlier.item_weight), Hw(earlier.Hw), C(earlier.C),
          exact_model(earlier.exact_model),
          loadings(earlier.loadings), directions(earlier.directions),
          block_factor(earlier.block_factor),
          block_ready(earlier.block_ready), block_curvature(earlier.block_curvature),
          block_hessian(earlier.block_hessian),
          covariate_curvature(earlier.covariate_curvature),
          covariate_weight(earlier.covariate_weight), pair_coupling(earlier.coupling_for(data)),
          factored_pairs(earlier.factored_pairs), joint_factor(earlier.joint_factor)
    {
        W = earlier.W;
        Z = earlier.Z;
        u.set_size(N, J);
        over_person_blocks(N, threads_for(N * J), [&](uword begin, uword end) {
            for (uword i = begin; i < end; ++i) start_person(i, residuals.colptr(i));
        });
        start_step(residuals);
        const arma::vec model_gradient = block_gradient();
        loading_shift.set_size(loadings.size());
        for (uword c = 0; c < loadings.size(); ++c)
            loading_shift(c) = static_cast<double>(N) * gradient.A(loadings[c].first, loadings[c].second) -
                               model_gradient(c);
    }

    // Person i's state at the step's start from its residuals ri: u(i, .) =
    // -r.
    void start_person(uword i, const double* ri)
    {
        for (uword l = 0; l < J; ++l) u.at(i, l) = -ri[l];
    }

    // Person by person from the residuals at `at` (rt, J x N): Z, the
    // start's u, the weights w (and transposed in wt), G, and rt in
    // padded_rt (wt and padded_rt: rows past J zeroed here, on the threads,
    // not the whole matrices beforehand on one).
    void person_pass(const arma::mat& rt, arma::mat& wt, arma::mat& padded_rt)
    {
        W = data.factor ? small_product(at.A, at.B) : at.A;
        Z.zeros(N, K);
        G.zeros(N, K * K);
        over_person_blocks(N, threads, [&](uword begin, uword end) {
            for (uword i = begin; i < end; ++i) {
                const std::uint8_t* y = data.responses->person(i);
                for (uword k = 0; k < K; ++k) {
                    double z = 0.0;
                    for (uword j = 0; j < J; ++j) z += W.at(j, k) * y[j];
                    Z.at(i, k) = z;
                }
                const double* ri = rt.colptr(i);
                double* wi = wt.colptr(i);
                double* padded_ri = padded_rt.colptr(i);
                std::copy(ri, ri + J, padded_ri);
                std::fill(padded_ri + J, padded_ri + wt.n_rows, 0.0);
                std::fill(wi + J, wi + wt.n_rows, 0.0);
                start_person(i, ri);
                for (uword j = 0; j < J; ++j) {
                    const double pi = y[j] - ri[j];
                    const double wij = pi * (1.0 - pi);
                    wi[j] = wij;
                    w.at(i, j) = wij;
                    for (uword k = 0; k < K; ++k)
                        for (uword c = 0; c < K; ++c)
                            G.at(i, k * K + c) += wij * W.at(j, k) * W.at(j, c);
                }
            }
        });
    }

    // The sums over persons of the model's curvature at `at`, from the
    // residuals there and the weights, transposed with rows padded (padded_rt
    // and wt).
    void form_curvature(const arma::mat& padded_rt, const arma::mat& wt, bool exact)
    {
        // Item by item, each sum over its persons in their order.
        const uword stride = endorsers.stride();
        line_blocks Hw_t(J, stride), Ry_t(J, stride);
        over_items(J, threads, [&](uword k) {
            kernels().add_rows(endorsers.begin(k), endorsers.end(k), wt.memptr(),
                               padded_rt.memptr(), stride, Hw_t.block(k), Ry_t.block(k));
        });
        Hw.set_size(J, J);
        arma::mat Ry(J, J);
        for (uword k = 0; k < J; ++k)
            for (uword l = 0; l < J; ++l) {
                Hw(k, l) = Hw_t.block(k)[l];
                Ry(k, l) = Ry_t.block(k)[l];
            }
        item_weight = arma::sum(w, 0).t();
        C.zeros(J, J);
        if (exact) {
            // U = -(the sums of r) at the step's start.
            for (uword l = 0; l < J; ++l) {
                C(l, l) = U(l);
                for (uword j = 0; j < l; ++j) C(l, j) = C(j, l) = -(Ry(j, l) + Ry(l, j));
            }
        }
        form_own_coefficient();
        exact_model = exact;
        if (!block_curvatures(wt, threads)) {
            C.zeros();  // the exact model is not convex in the block: Gauss-Newton
            exact_model = false;
            block_curvatures(wt, threads);
        }
        if (P > 0) {
            covariate_curvature.set_size(P * J);
            covariate_weight.set_size(P * J);
            for (uword m = 0; m < P; ++m) {
                const double* x = data.X.colptr(m);
                for (uword j = 0; j < J; ++j) {
                    const double* wj = w.colptr(j);
                    double h = 0.0, s = 0.0;
                    for (uword i = 0; i < N; ++i) {
                        s += wj[i] * x[i];
                        h += wj[i] * x[i] * x[i];
                    }
                    covariate_curvature(m * J + j) = h;
                    covariate_weight(m * J + j) = s;
                }
            }
        }
    }

    void form_own_coefficient()
    {
        own_coefficient.set_size(N, J * K);
        over_items(J, threads, [&](uword l) {
            for (uword m = 0; m < K; ++m) {
                double* a = own_coefficient.colptr(l * K + m);
                const double* z = Z.colptr(m);
                for (uword i = 0; i < N; ++i)
                    a[i] = z[i] + (1.0 - 2.0 * data.responses->at(i, l)) * W.at(l, m);
            }
        });
    }

    // The step at 0 from the residuals at `at` (rt, J x N), whose
    // transpose u = -r the person passes have formed.
    void start_step(const arma::mat& rt)
    {
        step = at;
        step.A.zeros();
        step.b.zeros();
        step.B.zeros();
        step.beta.zeros();
        step.interactions.zeros();
        dW.zeros(J, K);
        arma::vec residual_sum(J, arma::fill::zeros);
        double* sum = residual_sum.memptr();
        for (uword i = 0; i < N; ++i) {
            const double* ri = rt.colptr(i);
#pragma omp simd
            for (uword l = 0; l < J; ++l) sum[l] += ri[l];
        }
        db.zeros(J);
        U = -residual_sum;
    }

    template <typename Pass>
    static void over_items(uword J, int threads, Pass pass)
    {
        run_blocks(J, threads, [&](std::size_t j, std::size_t) { pass(static_cast<uword>(j)); });
    }

    // The curvature of the model over the block. In W, with
    // a(i, l) = z_i + (1 - 2*y(i, l))*W_l, row j moves eta(i, l) by
    // y(i, j)*W_l + [l = j]*a(i, l) per unit, so that its (j, j') part is
    //   sum_i y(i, j)*y(i, j')*G_i + T(j, j') + T(j', j)' + [j = j']*D_j
    //   + C(j, j')*I,
    // T(j, j')(m, n) = W(j', m)*sum over j's endorsers of w(i, j')*a(i, j', n),
    // D_j = sum_i w(i, j)*a(i, j)*a(i, j)'. Returns false when it is not
    // positive definite (only possible with C).
    bool block_curvatures(const arma::mat& wt, int threads)
    {
        const uword JK = J * K;
        // own_sum: sum_i w(i, j)*a(i, j), for the intercepts.
        arma::mat shared(JK, JK), crossed(JK, JK), own(K, JK), own_sum(K, J);
        const uword stride = endorsers.stride();
        std::vector<double> padded_W(stride, 0.0);
        if (K == 1) std::copy(W.begin(), W.end(), padded_W.begin());
        over_items(J, threads, [&](uword j) {
            std::vector<double> column(std::max(JK * K, stride), 0.0), cross(column.size(), 0.0);
            if (K == 1)
                kernels().add_block_terms(endorsers.begin(j), endorsers.end(j), G.memptr(),
                                          Z.memptr(), wt.memptr(), endorsers.rows(),
                                          padded_W.data(), stride, column.data(), cross.data());
            for (const std::uint32_t* p = endorsers.begin(j); K > 1 && p != endorsers.end(j); ++p) {
                const uword i = *p;
                const std::uint8_t* y = data.responses->person(i);
                const double* wi = wt.colptr(i);
                for (uword l = 0; l < J; ++l) {
                    const double wil = wi[l];
                    for (uword n = 0; n < K; ++n) {
                        const double q = wil * (Z.at(i, n) + (1.0 - 2.0 * y[l]) * W.at(l, n));
                        for (uword m = 0; m < K; ++m) {
                            column[m * JK + l * K + n] += y[l] * G.at(i, m * K + n);
                            cross[m * JK + l * K + n] += W.at(l, m) * q;
                        }
                    }
                }
            }
            for (uword m = 0; m < K; ++m)
                for (uword row = 0; row < JK; ++row) {
                    shared(row, j * K + m) = column[m * JK + row];
                    crossed(row, j * K + m) = cross[m * JK + row];
                }
            const double* wj = w.colptr(j);
            for (uword m = 0; m < K; ++m)
                for (uword n = 0; n < K; ++n) {
                    const double *am = own_coefficient.colptr(j * K + m),
                                 *an = own_coefficient.colptr(j * K + n);
                    double sum = 0.0;
                    for (uword i = 0; i < N; ++i) sum += wj[i] * am[i] * an[i];
                    own(n, j * K + m) = sum;
                }
            for (uword m = 0; m < K; ++m) {
                const double* a = own_coefficient.colptr(j * K + m);
                double sum = 0.0;
                for (uword i = 0; i < N; ++i) sum += wj[i] * a[i];
                own_sum(m, j) = sum;
            }
        });
        arma::mat HW = shared + crossed + crossed.t();
        for (uword j = 0; j < J; ++j)
            for (uword m = 0; m < K; ++m) {
                for (uword n = 0; n < K; ++n) HW(j * K + n, j * K + m) += own(n, j * K + m);
                for (uword l = 0; l < J; ++l) HW(l * K + m, j * K + m) += C(l, j);
            }

        loadings.clear();
        for (uword j = 0; j < J; ++j)
            for (uword k = 0; k < K; ++k)
                if (data.Q(j, k) == 1) loadings.emplace_back(j, k);
        const uword n_load = loadings.size(), n = n_load + J;
        directions.zeros(K, n_load);
        for (uword c = 0; c < n_load; ++c)
            for (uword m = 0; m < K; ++m)
                directions(m, c) = data.factor ? at.B(loadings[c].second, m)
                                               : (m == loadings[c].second ? 1.0 : 0.0);
        arma::mat H(n, n, arma::fill::zeros);
        for (uword c = 0; c < n_load; ++c) {
            const uword j = loadings[c].first;
            for (uword d = 0; d < n_load; ++d) {
                const uword l = loadings[d].first;
                double sum = 0.0;
                for (uword m = 0; m < K; ++m)
                    for (uword q = 0; q < K; ++q)
                        sum += directions(m, c) * HW(j * K + m, l * K + q) * directions(q, d);
                H(c, d) = sum;
            }
            // With intercept b(l): eta(., l) moves by 1/2 per unit.
            for (uword l = 0; l < J; ++l) {
                double sum = 0.0;
                for (uword m = 0; m < K; ++m)
                    sum += directions(m, c) * (W(l, m) * Hw(j, l) + (l == j ? own_sum(m, j) : 0.0));
                H(c, n_load + l) = H(n_load + l, c) = 0.5 * sum;
            }
        }
        for (uword l = 0; l < J; ++l) H(n_load + l, n_load + l) = 0.25 * item_weight(l);
        block_curvature = H.diag();
        // Items no one endorses or everyone does leave zero rows: a unit
        // curvature there keeps the factor defined and their step 0. The
        // rotations of free loadings (K > 1) leave eta as it is, a null
        // direction of the Gauss-Newton curvature: a ridge far below the
        // curvature's scale keeps the factor defined there.
        const double ridge = 1e-9 * (n > 0 ? block_curvature.max() : 0.0);
        for (uword c = 0; c < n; ++c) H(c, c) = H(c, c) > 0.0 ? H(c, c) + ridge : 1.0;
        block_hessian = H;
        block_ready = factor_lower(kernels(), H, block_factor);
        return block_ready;
    }

    // The model's minimiser along one coordinate whose curvature is h and
    // gradient g: the Newton step, soft-thresholded at `penalty` (summed over
    // persons) for an interaction whose value under the step is x.
    static double coordinate_step(double g, double h, double x, double penalty)
    {
        if (!(h > 0.0)) return 0.0;
        if (penalty < 0.0) return -g / h;
        return soft_threshold(h * x - g, penalty) / h - x;
    }

    // The model's gradient over the block (the free loadings, then the
    // intercepts) at the current step: row j of W from every item.
    arma::vec block_gradient()
    {
        form_V();
        const uword n_load = loadings.size();
        arma::mat gW(K, J, arma::fill::zeros);
        for (uword j = 0; j < J; ++j) {
            const double* wj = w.colptr(j);
            const double half_db = 0.5 * db(j);
            for (uword m = 0; m < K; ++m) {
                double sum = sum_shifted_products(N, u.colptr(j), wj, half_db,
                                                  own_coefficient.colptr(j * K + m));
                sum += sum_listed(endorsers.begin(j), endorsers.end(j), V.colptr(m));
                for (uword l = 0; l < J; ++l)
                    sum += W(l, m) * 0.5 * db(l) * Hw(j, l) + C(j, l) * dW(l, m);
                gW(m, j) = sum;
            }
        }
        arma::vec g(n_load + J);
        for (uword c = 0; c < n_load; ++c) {
            double sum = loading_shift.is_empty() ? 0.0 : loading_shift(c);
            for (uword m = 0; m < K; ++m) sum += directions(m, c) * gW(m, loadings[c].first);
            g(c) = sum;
        }
        for (uword l = 0; l < J; ++l) g(n_load + l) = 0.5 * U(l);
        return g;
    }

    // Solves L*L'*x = b in place. Both passes read L by columns; each entry
    // of x takes its terms in the order of k, first to last.
    static void solve_factored(const arma::mat& L, arma::vec& x)
    {
        const uword n = L.n_rows;
        if (L.n_cols != n || x.n_elem != n)
            throw std::logic_error("a factor and a vector that do not fit");
        double* xs = x.memptr();
        for (uword k = 0; k < n; ++k) {
            const double* lk = L.colptr(k);
            const double xk = xs[k] / lk[k];
            xs[k] = xk;
#pragma omp simd
            for (uword i = k + 1; i < n; ++i) xs[i] -= lk[i] * xk;
        }
        for (uword i = n; i-- > 0;) {
            const double* li = L.colptr(i);
            double s = xs[i];
            for (uword k = i + 1; k < n; ++k) s -= li[k] * xs[k];
            xs[i] = s / li[i];
        }
    }

    // Takes the coupled quadratic's step: the block by delta (the free
    // loadings, then the intercepts), then each pair in `pairs` by its entry
    // of pair_delta. Each item's column of u moves on the threads, by the
    // block, then by the pairs with that item in their order (pair (j, k)
    // moves u(., j) on k's endorsers and u(., k) on j's), as one move after
    // another would; each item's sum of its move runs over the persons in
    // their order.
    void take_step(const arma::vec& delta, const std::vector<uword>& pairs,
                   const arma::vec& pair_delta)
    {
        const uword n_load = loadings.size();
        arma::mat moveW(J, K, arma::fill::zeros);
        for (uword c = 0; c < n_load; ++c) {
            const auto [j, k] = loadings[c];
            for (uword m = 0; m < K; ++m) moveW(j, m) += delta(c) * directions(m, c);
            step.A(j, k) += delta(c);
        }
        const bool block_moves = arma::any(arma::vectorise(moveW) != 0.0);
        // move_z(i) = sum_j y(i, j)*moveW(j, .), the items in their order.
        arma::mat move_z;
        if (block_moves) {
            move_z.zeros(N, K);
            for (uword j = 0; j < J; ++j)
                for (uword m = 0; m < K; ++m) {
                    const double d = moveW(j, m);
                    if (d == 0.0) continue;
                    double* mz = move_z.colptr(m);
                    for (const std::uint32_t* p = endorsers.begin(j); p != endorsers.end(j); ++p)
                        mz[*p] += d;
                }
        }
        // By item: the partner whose endorsers it moves on, and by how much.
        grouped_lists<std::pair<uword, double>> pair_moves(J);
        uword moved = block_moves ? N * J : 0;
        for (uword a = 0; a < pairs.size(); ++a) {
            if (pair_delta(a) == 0.0) continue;
            const auto [j, k] = data.pairs[pairs[a]];
            pair_moves.count(j);
            pair_moves.count(k);
            moved += endorsers.count(j) + endorsers.count(k);
        }
        pair_moves.place();
        for (uword a = 0; a < pairs.size(); ++a) {
            const double d = pair_delta(a);
            if (d == 0.0) continue;
            const auto [j, k] = data.pairs[pairs[a]];
            pair_moves.add(j, {k, d});
            pair_moves.add(k, {j, d});
        }
        arma::vec moved_sums(J, arma::fill::zeros);
        over_items(J, threads_for(moved), [&](uword l) {
            const double* wl = w.colptr(l);
            double* ul = u.colptr(l);
            if (block_moves) moved_sums(l) = move_block_column(l, moveW, move_z);
            for (auto move = pair_moves.begin(l); move != pair_moves.end(l); ++move) {
                const auto [of, d] = *move;
                for (const std::uint32_t* p = endorsers.begin(of); p != endorsers.end(of); ++p)
                    ul[*p] += d * wl[*p];
            }
        });
        for (uword l = 0; l < J; ++l)
            U(l) += moved_sums(l) + 0.5 * delta(n_load + l) * item_weight(l);
        for (uword a = 0; a < pairs.size(); ++a) {
            const double d = pair_delta(a);
            if (d == 0.0) continue;
            const auto [j, k] = data.pairs[pairs[a]];
            U(j) += d * Hw(k, j);
            U(k) += d * Hw(j, k);
            step.interactions(pairs[a]) += d;
        }
        dW += moveW;
        for (uword l = 0; l < J; ++l) {
            db(l) += delta(n_load + l);
            step.b(l) += delta(n_load + l);
        }
        V_current = false;
    }

    // Item l's column of u after the block's move, W by moveW (the
    // intercepts' move leaves it); returns the sum of its change.
    double move_block_column(uword l, const arma::mat& moveW, const arma::mat& move_z)
    {
        const double* wl = w.colptr(l);
        double* ul = u.colptr(l);
        double moved_sum = 0.0;
        if (K == 1) {
            const double d = moveW(l, 0), Wl = W(l, 0), *a = own_coefficient.colptr(l),
                         *mz = move_z.colptr(0);
            for (uword i = 0; i < N; ++i) {
                const double moved = wl[i] * (d * a[i] + Wl * mz[i]);
                ul[i] += moved;
                moved_sum += moved;
            }
            return moved_sum;
        }
        for (uword i = 0; i < N; ++i) {
            double own = 0.0, shared = 0.0;
            for (uword m = 0; m < K; ++m) {
                own += moveW(l, m) * own_coefficient.at(i, l * K + m);
                shared += W(l, m) * move_z.at(i, m);
            }
            const double moved = wl[i] * (own + shared);
            ul[i] += moved;
            moved_sum += moved;
        }
        return moved_sum;
    }

    // Forms V where the step has moved u since it was formed, person by
    // person over the threads.
    void form_V()
    {
        if (V_current) return;
        V.set_size(N, K);
        over_person_blocks(N, threads_for(N * J * K), [&](uword begin, uword end) {
            for (uword m = 0; m < K; ++m) {
                double* Vm = V.colptr(m);
                for (uword i = begin; i < end; ++i) Vm[i] = 0.0;
                for (uword l = 0; l < J; ++l) {
                    const double Wl = W.at(l, m), *ul = u.colptr(l);
                    for (uword i = begin; i < end; ++i) Vm[i] += Wl * ul[i];
                }
            }
        });
        V_current = true;
    }

    // B(row, col) of the factor: column col of W moves by delta*A(., row).
    // eta(i, l) moves by d_l*(z_i(col) + (1 - 2*y(i, l))*W(l, col)) +
    // W(l, col)*zeta_i, d_l = A(l, row), zeta_i = sum_j d_j*y(i, j); a dense
    // pass over every response.
    double factor_step(uword row, uword col)
    {
        const auto moved = [&](uword i, uword l, const std::uint8_t* y, double zeta) {
            const double d = at.A(l, row);
            return d * (Z.at(i, col) + (1.0 - 2.0 * y[l]) * W.at(l, col)) + W.at(l, col) * zeta;
        };
        const auto zeta_of = [&](const std::uint8_t* y) {
            double zeta = 0.0;
            for (uword l = 0; l < J; ++l) zeta += at.A(l, row) * y[l];
            return zeta;
        };
        double g = 0.0, h = 0.0;
        for (uword i = 0; i < N; ++i) {
            const std::uint8_t* y = data.responses->person(i);
            const double zeta = zeta_of(y);
            for (uword l = 0; l < J; ++l) {
                const double a = moved(i, l, y, zeta);
                g += a * (u.at(i, l) + w.at(i, l) * 0.5 * db(l));
                h += w.at(i, l) * a * a;
            }
        }
        const double delta = coordinate_step(g, h, 0.0, -1.0);
        if (delta == 0.0) return 0.0;
        for (uword i = 0; i < N; ++i) {
            const std::uint8_t* y = data.responses->person(i);
            const double zeta = zeta_of(y);
            for (uword l = 0; l < J; ++l) {
                const double a = delta * moved(i, l, y, zeta);
                u.at(i, l) += w.at(i, l) * a;
                U(l) += w.at(i, l) * a;
            }
        }
        V_current = false;
        for (uword l = 0; l < J; ++l) dW(l, col) += delta * at.A(l, row);
        step.B(row, col) += delta;
        return std::abs(h * delta);
    }

    // beta(m, j): eta(., j) moves by delta*X(., m).
    double covariate_step(uword m, uword j)
    {
        const double* x = data.X.colptr(m);
        const double* wj = w.colptr(j);
        double g = 0.5 * db(j) * covariate_weight(m * J + j);
        const double* uj = u.colptr(j);
        for (uword i = 0; i < N; ++i) g += x[i] * uj[i];
        const double h = covariate_curvature(m * J + j);
        const double delta = coordinate_step(g, h, 0.0, -1.0);
        if (delta == 0.0) return 0.0;
        double* uj_moved = u.colptr(j);
        for (uword i = 0; i < N; ++i) uj_moved[i] += delta * wj[i] * x[i];
        V_current = false;
        U(j) += delta * covariate_weight(m * J + j);
        step.beta(m, j) += delta;
        return std::abs(h * delta);
    }

    // The sums over persons that couple a pair (j, k) with the block and
    // with the other pairs, formed once per model when first needed: over
    // the endorsers of k, of w(i, j)*y(i, m) for every item m and of
    // w(i, j)*a(i, j) (and the same with j and k swapped).
    struct pair_sums {
        bool ready = false;
        arma::vec from_j, from_k;  // J each (and the rows' padding)
        arma::vec own_j, own_k;    // K each
    };
    std::vector<pair_sums> pair_coupling;

    // The pairs' sums of this model for the pairs of `other`.
    std::vector<pair_sums> coupling_for(const model_data& other) const
    {
        if (&other == &data || pair_coupling.empty()) return pair_coupling;
        std::vector<uword> position(J * J, data.pairs.size());
        for (uword p = 0; p < data.pairs.size(); ++p)
            position[data.pairs[p].first * J + data.pairs[p].second] = p;
        std::vector<pair_sums> sums(other.pairs.size());
        for (uword p = 0; p < other.pairs.size(); ++p) {
            const uword q = position[other.pairs[p].first * J + other.pairs[p].second];
            if (q < data.pairs.size()) sums[p] = pair_coupling[q];
        }
        return sums;
    }

    // Forms the sums of the given pairs not formed yet, pair by pair over
    // the threads.
    void form_coupling(const std::vector<uword>& pairs)
    {
        if (pair_coupling.empty()) pair_coupling.resize(data.pairs.size());
        std::vector<uword> missing;
        for (const uword p : pairs)
            if (!pair_coupling[p].ready) missing.push_back(p);
        run_blocks(missing.size(), threads, [&](std::size_t q, std::size_t) {
            form_pair_sums(missing[q]);
        });
    }

    void form_pair_sums(uword p)
    {
        pair_sums& sums = pair_coupling[p];
        const auto [j, k] = data.pairs[p];
        const auto over = [&](uword of, uword l, arma::vec& from, arma::vec& own) {
            from.zeros(endorsers.stride());
            own.zeros(K);
            const double* wl = w.colptr(l);
            // With one trait the kernel sums w*a too.
            kernels().add_weighted_rows(endorsers.begin(of), endorsers.end(of), wl,
                                        endorsers.rows(), endorsers.stride(), from.memptr(),
                                        K == 1 ? own_coefficient.colptr(l) : nullptr, own.memptr());
            for (const std::uint32_t* q = endorsers.begin(of); K > 1 && q != endorsers.end(of); ++q)
                for (uword m = 0; m < K; ++m)
                    own(m) += wl[*q] * own_coefficient.at(*q, l * K + m);
        };
        over(k, j, sums.from_j, sums.own_j);
        over(j, k, sums.from_k, sums.own_k);
        sums.ready = true;
    }

    // What a round changes, to go further along its line.
    struct state {
        arma::mat u, dW;
        arma::vec U, db;
        model_point step;
    };
    state saved() const { return state{u, dW, U, db, step}; }

    // Rounds converge linearly where the factor's or the covariates'
    // coordinates are coupled with the rest; the model along the line
    // through the round's start and end has its minimum further on, at
    // t* > 1, found in closed form: the model is quadratic along the line,
    // and so is the L1 term as long as no interaction crosses 0 (t stays
    // before any would). Every kept quantity is affine in the step, so the
    // point at t* is start + t*(end - start).
    void extrapolate(const state& start, double penalty)
    {
        double t_max = 10.0, slope = 0.0, curvature = 0.0;
        for (uword p = 0; p < data.pairs.size(); ++p) {
            const double before = at.interactions(p) + start.step.interactions(p);
            const double after = at.interactions(p) + step.interactions(p), d = after - before;
            if (d == 0.0) continue;
            if (after == 0.0 || (before != 0.0 && (before > 0.0) != (after > 0.0))) return;
            if (before != 0.0 && std::abs(after) < std::abs(before))
                t_max = std::min(t_max, before / -d);
            slope += penalty * (after > 0.0 ? d : -d);
        }
        for (uword l = 0; l < J; ++l) {
            const double *w_l = w.colptr(l), *u0 = start.u.colptr(l), *u1 = u.colptr(l);
            const double half0 = 0.5 * start.db(l), half_d = 0.5 * (db(l) - start.db(l));
            for (uword i = 0; i < N; ++i) {
                if (!(w_l[i] > 0.0)) continue;
                // w times the change of eta along the line, per unit of t.
                const double moved = u1[i] - u0[i] + w_l[i] * half_d;
                slope += (u0[i] + w_l[i] * half0) * moved / w_l[i];
                curvature += moved * moved / w_l[i];
            }
        }
        for (uword c = 0; c < loading_shift.n_elem; ++c) {
            const auto [j, k] = loadings[c];
            slope += loading_shift(c) * (step.A(j, k) - start.step.A(j, k));
        }
        const arma::mat dW_move = dW - start.dW;
        for (uword k = 0; k < K; ++k) {
            const arma::vec Cd = C * dW_move.col(k);
            slope += arma::dot(Cd, start.dW.col(k));
            curvature += arma::dot(Cd, dW_move.col(k));
        }
        if (!(curvature > 0.0)) return;
        const double t = std::min(t_max, -slope / curvature);
        if (!(t > 1.0)) return;
        const auto further = [t](auto& now, const auto& before) { now = before + t * (now - before); };
        further(u, start.u);
        V_current = false;
        further(dW, start.dW);
        further(U, start.U);
        further(db, start.db);
        further(step.A, start.step.A);
        further(step.b, start.step.b);
        further(step.B, start.step.B);
        further(step.beta, start.step.beta);
        further(step.interactions, start.step.interactions);
    }

    // sum over item `of`'s endorsers of u(., l) without db(l).
    double endorsers_u(uword of, uword l) const
    {
        return sum_listed(endorsers.begin(of), endorsers.end(of), u.colptr(l));
    }

    // The model's gradient in pair p's interaction at the current step.
    double pair_gradient(uword p) const
    {
        const auto [j, k] = data.pairs[p];
        return endorsers_u(k, j) + 0.5 * db(j) * Hw(k, j) + endorsers_u(j, k) +
               0.5 * db(k) * Hw(j, k);
    }

    // The gradients of the listed pairs, in groups of pairs over the
    // threads.
    std::vector<double> pair_gradients(const std::vector<uword>& listed) const
    {
        constexpr std::size_t group = 8;
        std::vector<double> gradients(listed.size());
        uword read = 0;
        for (const uword p : listed)
            read += endorsers.count(data.pairs[p].first) + endorsers.count(data.pairs[p].second);
        const std::size_t groups = (listed.size() + group - 1) / group;
        run_blocks(groups, threads_for(read), [&](std::size_t g, std::size_t) {
            for (std::size_t q = g * group; q < std::min(listed.size(), (g + 1) * group); ++q)
                gradients[q] = pair_gradient(listed[q]);
        });
        return gradients;
    }

    // The coupled quadratic: the model over the block and the pairs solved
    // with it (`coupled`), the other coordinates as they are. Its curvature
    // is the block's, each pair's coupling with the block (dense) and with
    // the pairs that share an item with it (sparse); its gradient `grad`
    // follows the step `delta` taken on it, so that a coordinate step costs
    // O(block + neighbours), not a pass over the persons.
    struct coupled_quadratic {
        uword nb = 0;                // block coordinates, then one per pair
        arma::mat block_coupling;    // nb x pairs, a column per pair
        arma::vec pair_curvature;    // the diagonal over the pairs
        grouped_lists<std::pair<uword, double>> neighbours;  // by pair
        arma::vec value;             // each pair's interaction at the start
        arma::vec grad, delta;
        std::vector<uword> pairs;    // their positions in the model's pairs
    };

    // The factor of the last joint step's curvature and its pairs (j*J + k
    // each, in the step's order): the model's curvature does not change with
    // its step, so a joint step over the same pairs, in a later round or in
    // a model that takes up this one's curvature, has the same factor.
    std::vector<uword> factored_pairs;
    arma::mat joint_factor;

    coupled_quadratic coupled_system(const std::vector<uword>& coupled)
    {
        form_coupling(coupled);
        coupled_quadratic q;
        const uword n_load = loadings.size(), nb = n_load + J, n_pairs = coupled.size();
        q.nb = nb;
        q.pairs = coupled;
        q.block_coupling.zeros(nb, n_pairs);
        q.pair_curvature.set_size(n_pairs);
        q.value.set_size(n_pairs);
        q.grad.set_size(nb + n_pairs);
        q.grad.head(nb) = block_gradient();
        q.delta.zeros(nb + n_pairs);
        const std::vector<double> gradients = pair_gradients(coupled);
        grouped_lists<uword> on_item(J);
        for (const uword p : coupled) {
            on_item.count(data.pairs[p].first);
            on_item.count(data.pairs[p].second);
        }
        on_item.place();
        for (uword a = 0; a < n_pairs; ++a) {
            const uword p = coupled[a];
            const auto [j, k] = data.pairs[p];
            on_item.add(j, a);
            on_item.add(k, a);
            const pair_sums& sums = pair_coupling[p];
            const double hj = Hw(k, j), hk = Hw(j, k);
            q.value(a) = at.interactions(p) + step.interactions(p);
            q.grad(nb + a) = gradients[a];
            for (uword c = 0; c < n_load; ++c) {
                const uword m = loadings[c].first;
                double sum = 0.0;
                for (uword d = 0; d < K; ++d) {
                    const double v = directions(d, c);
                    sum += v * (W(j, d) * sums.from_j(m) + W(k, d) * sums.from_k(m));
                    if (m == j) sum += v * sums.own_j(d);
                    if (m == k) sum += v * sums.own_k(d);
                }
                q.block_coupling(c, a) = sum;
            }
            q.block_coupling(n_load + j, a) = 0.5 * hj;
            q.block_coupling(n_load + k, a) = 0.5 * hk;
            q.pair_curvature(a) = hj + hk;
        }
        // Pairs that share an item move the same responses: (j, k) and
        // (j, m) both move eta(., j), on the endorsers of k and of m.
        q.neighbours = grouped_lists<std::pair<uword, double>>(n_pairs);
        for (uword a = 0; a < n_pairs; ++a) {
            const auto [j, k] = data.pairs[coupled[a]];
            q.neighbours.count(a, on_item.size(j) + on_item.size(k) - 2);
        }
        q.neighbours.place();
        for (uword a = 0; a < n_pairs; ++a) {
            const auto [j, k] = data.pairs[coupled[a]];
            const pair_sums& sums = pair_coupling[coupled[a]];
            for (const uword item : {j, k})
                for (auto entry = on_item.begin(item); entry != on_item.end(item); ++entry) {
                    const uword b = *entry;
                    if (b == a) continue;
                    const auto [j2, k2] = data.pairs[coupled[b]];
                    double sum = 0.0;
                    if (j2 == j) sum += sums.from_j(k2);
                    if (k2 == j) sum += sums.from_j(j2);
                    if (j2 == k) sum += sums.from_k(k2);
                    if (k2 == k) sum += sums.from_k(j2);
                    q.neighbours.add(a, {b, sum});
                }
        }
        return q;
    }

    // The block moved by `move` on the coupled quadratic.
    void quadratic_block_move(coupled_quadratic& q, const arma::vec& move) const
    {
        const uword nb = q.nb, n_pairs = q.pair_curvature.n_elem;
        if (move.n_elem != nb) throw std::logic_error("a block move of the wrong size");
        double* grad = q.grad.memptr();
        const double* by = move.memptr();
        for (uword c = 0; c < nb; ++c) {
            const double d = by[c];
            if (d == 0.0) continue;
            q.delta(c) += d;
            const double* h = block_hessian.colptr(c);
#pragma omp simd
            for (uword e = 0; e < nb; ++e) grad[e] += d * h[e];
        }
        for (uword a = 0; a < n_pairs; ++a) {
            const double* coupling = q.block_coupling.colptr(a);
            double sum = 0.0;
            for (uword c = 0; c < nb; ++c) sum += coupling[c] * by[c];
            grad[nb + a] += sum;
        }
    }

    // Pair a of the coupled quadratic moved by d.
    static void quadratic_pair_move(coupled_quadratic& q, uword a, double d)
    {
        const uword nb = q.nb;
        q.delta(nb + a) += d;
        double* grad = q.grad.memptr();
        const double* coupling = q.block_coupling.colptr(a);
#pragma omp simd
        for (uword c = 0; c < nb; ++c) grad[c] += d * coupling[c];
        grad[nb + a] += d * q.pair_curvature(a);
        for (auto entry = q.neighbours.begin(a); entry != q.neighbours.end(a); ++entry)
            grad[nb + entry->first] += d * entry->second;
    }

    // One sweep over the coupled quadratic: the block exactly (one solve
    // with its factor), then each pair soft-thresholded at `penalty`.
    // Returns the largest |h*delta|.
    double quadratic_sweep(coupled_quadratic& q, double penalty) const
    {
        double largest = 0.0;
        if (block_ready) {
            arma::vec move = -q.grad.head(q.nb);
            solve_factored(block_factor, move);
            for (uword c = 0; c < q.nb; ++c)
                largest = std::max(largest, std::abs(block_curvature(c) * move(c)));
            if (!std::isfinite(largest)) return largest;
            quadratic_block_move(q, move);
        }
        for (uword a = 0; a < q.pair_curvature.n_elem; ++a) {
            const double h = q.pair_curvature(a);
            const double d =
                coordinate_step(q.grad(q.nb + a), h, q.value(a) + q.delta(q.nb + a), penalty);
            if (d == 0.0) continue;
            largest = std::max(largest, std::abs(h * d));
            quadratic_pair_move(q, a, d);
        }
        return largest;
    }

    // The largest number of non-zero pairs solved jointly with the block. A
    // factor over 1200 pairs takes 12 MB and a fifth of a second; without
    // joint steps the sweeps take hundreds of passes per Newton step.
    static constexpr uword joint_pairs = 1200;

    // Puts the moving pairs (positions in q) in the order of the last joint
    // factor: its pairs still moving in its order, then the others in
    // theirs, so that a pair that joins adds rows to the factor in place of
    // a new one. Returns how many of the factor's leading pairs are still
    // moving, the rows that keep their factor.
    uword order_as_factored(const coupled_quadratic& q, std::vector<uword>& moving) const
    {
        if (factored_pairs.empty()) return 0;
        std::vector<uword> position(J * J, moving.size());
        for (uword s = 0; s < moving.size(); ++s) {
            const auto [j, k] = data.pairs[q.pairs[moving[s]]];
            position[j * J + k] = s;
        }
        std::vector<uword> ordered;
        std::vector<bool> placed(moving.size(), false);
        uword leading = 0;
        bool unbroken = true;
        for (const uword key : factored_pairs) {
            const uword s = position[key];
            unbroken = unbroken && s < moving.size();
            if (s == moving.size()) continue;
            ordered.push_back(moving[s]);
            placed[s] = true;
            if (unbroken) ++leading;
        }
        for (uword s = 0; s < moving.size(); ++s)
            if (!placed[s]) ordered.push_back(moving[s]);
        moving = std::move(ordered);
        return leading;
    }

    // The coupled quadratic's exact minimiser over the block and its
    // non-zero pairs together, their signs held (the L1 term is linear
    // there): one linear solve. Sweeps converge slowly where pairs that
    // share an item move nearly the same responses as each other and as
    // the loadings; this step does not. It stops where the first pair would
    // cross 0. Returns false where the exact model is not convex there.
    bool joint_step(coupled_quadratic& q, double penalty)
    {
        if (!block_ready) return true;
        const uword nb = q.nb;
        std::vector<uword> moving;
        for (uword a = 0; a < q.pair_curvature.n_elem; ++a)
            if (q.value(a) + q.delta(nb + a) != 0.0) moving.push_back(a);
        if (moving.empty() || moving.size() > joint_pairs) return true;
        const uword kept_rows = nb + order_as_factored(q, moving);
        const uword n = nb + moving.size();
        arma::vec g(n);
        g.head(nb) = q.grad.head(nb);
        for (uword s = 0; s < moving.size(); ++s) {
            const uword a = moving[s];
            const double x = q.value(a) + q.delta(nb + a);
            g(nb + s) = q.grad(nb + a) + penalty * (x > 0.0 ? 1.0 : -1.0);
        }
        std::vector<uword> moving_pairs(moving.size());
        for (uword s = 0; s < moving.size(); ++s) {
            const auto [j, k] = data.pairs[q.pairs[moving[s]]];
            moving_pairs[s] = j * J + k;
        }
        if (moving_pairs != factored_pairs) {
            std::vector<uword> slot(q.pair_curvature.n_elem, n);
            for (uword s = 0; s < moving.size(); ++s) slot[moving[s]] = nb + s;
            arma::mat H(n, n, arma::fill::zeros);
            H.submat(0, 0, nb - 1, nb - 1) = block_hessian;
            for (uword s = 0; s < moving.size(); ++s) {
                const uword a = moving[s], r = nb + s;
                for (uword c = 0; c < nb; ++c) H(r, c) = H(c, r) = q.block_coupling(c, a);
                H(r, r) = q.pair_curvature(a);
                for (auto entry = q.neighbours.begin(a); entry != q.neighbours.end(a); ++entry)
                    if (slot[entry->first] < n) H(r, slot[entry->first]) = entry->second;
            }
            // The rows of the block and of the pairs kept from the last
            // factor (the same curvature) keep their factor.
            const uword start = factored_pairs.empty() ? 0 : kept_rows;
            factored_pairs.clear();
            arma::mat L;
            // The Gauss-Newton curvature is never indefinite: it fails here
            // only where it is singular, and the sweeps go on.
            if (!factor_lower(kernels(), H, L, joint_factor, start)) return !exact_model;
            joint_factor = std::move(L);
            factored_pairs = std::move(moving_pairs);
        }
        arma::vec move = -g;
        solve_factored(joint_factor, move);
        double reach = 1.0;
        for (uword s = 0; s < moving.size(); ++s) {
            const uword a = moving[s];
            const double x = q.value(a) + q.delta(nb + a), d = move(nb + s);
            if ((x > 0.0) != (d > 0.0) && std::abs(d) > std::abs(x)) reach = std::min(reach, x / -d);
        }
        move *= reach;
        if (!move.is_finite() || !(reach > 0.0)) return true;
        quadratic_block_move(q, move.head(nb));
        for (uword s = 0; s < moving.size(); ++s)
            if (move(nb + s) != 0.0) quadratic_pair_move(q, moving[s], move(nb + s));
        return true;
    }

    // How far the coupled quadratic is from its optimum at its step: the
    // largest block gradient entry and each pair's distance from its
    // subgradient condition.
    static double quadratic_violation(const coupled_quadratic& q, double penalty)
    {
        double largest = 0.0;
        for (uword c = 0; c < q.nb; ++c) largest = std::max(largest, std::abs(q.grad(c)));
        for (uword a = 0; a < q.pair_curvature.n_elem; ++a)
            largest = std::max(largest, pair_condition_distance(q.value(a) + q.delta(q.nb + a),
                                                                q.grad(q.nb + a), penalty));
        return largest;
    }

    // Solves the coupled quadratic to `precision` in its optimality
    // violation (sweeps, with joint steps where `joint` and a sweep has not
    // settled it), then takes its step on the model's state. Returns the
    // violation it started from and counts the sweeps in `sweeps`.
    double solve_coupled(const std::vector<uword>& coupled, double penalty, bool joint,
                         double precision, int max_sweeps, int& sweeps)
    {
        coupled_quadratic q = coupled_system(coupled);
        const double first = quadratic_violation(q, penalty);
        if (!std::isfinite(first)) return first;
        for (int s = 0; s < max_sweeps && quadratic_violation(q, penalty) > precision; ++s) {
            ++sweeps;
            if (!std::isfinite(quadratic_sweep(q, penalty))) return arma::datum::inf;
            if (joint && s >= 1 && quadratic_violation(q, penalty) > precision) {
                if (!joint_step(q, penalty)) {
                    not_convex = true;
                    return arma::datum::inf;
                }
            }
        }
        take_step(q.delta.head(q.nb), coupled, q.delta.tail(coupled.size()));
        return first;
    }

    // The pairs solved with the block: those non-zero under the step and
    // those whose model gradient breaks their L1 condition; they join as
    // the step moves and stay for the model.
    std::vector<uword> coupled;
    std::vector<bool> is_coupled;

    // Whether the coupled quadratic has been solved in this model.
    bool solved = false;

    // Lets join the coupled set the pairs non-zero at the current step or
    // breaking their condition there; returns the largest amount by which a
    // joining pair breaks it (infinite for a non-zero one).
    double join_pairs(double penalty)
    {
        if (is_coupled.empty()) is_coupled.assign(data.pairs.size(), false);
        const std::size_t before = coupled.size();
        std::vector<uword> outside;
        for (uword p = 0; p < data.pairs.size(); ++p)
            if (!is_coupled[p] && at.interactions(p) + step.interactions(p) == 0.0)
                outside.push_back(p);
        const std::vector<double> gradients = pair_gradients(outside);
        std::vector<double> gradient_of(data.pairs.size(), 0.0);
        for (uword q = 0; q < outside.size(); ++q) gradient_of[outside[q]] = gradients[q];
        double largest = 0.0;
        for (uword p = 0; p < data.pairs.size(); ++p) {
            if (is_coupled[p]) continue;
            const double off = at.interactions(p) + step.interactions(p) != 0.0
                                   ? arma::datum::inf
                                   : std::abs(gradient_of[p]) - penalty;
            if (!(off > 0.0)) continue;
            coupled.push_back(p);
            is_coupled[p] = true;
            largest = std::max(largest, off);
        }
        if (coupled.size() > before) std::sort(coupled.begin(), coupled.end());
        return largest;
    }

    // The factor's and the covariates' coordinates (by passes over the
    // persons), then the pairs that join, then the coupled quadratic.
    // Returns the largest |h*delta| (or violation of a joining pair).
    double round(double penalty, bool joint, double precision, int max_sweeps, int& sweeps)
    {
        double largest = 0.0;
        if (data.factor)
            for (uword row = 1; row < K; ++row)
                for (uword col = 0; col < row; ++col)
                    largest = std::max(largest, factor_step(row, col));
        for (uword m = 0; m < P; ++m)
            for (uword j = 0; j < J; ++j) largest = std::max(largest, covariate_step(m, j));
        const std::size_t before = coupled.size();
        const double joining = join_pairs(penalty);
        // Where nothing else moved and no pair joined, the coupled quadratic
        // is solved already.
        if (coupled.size() == before && largest <= precision && solved) return largest;
        if (std::isfinite(joining)) largest = std::max(largest, joining);
        const double change = solve_coupled(coupled, penalty, joint, precision, max_sweeps, sweeps);
        solved = true;
        return std::max(largest, change);
    }

    // Lets go of what only this model's own step reads (a model kept for
    // its curvature is taken up by newton_model(earlier, ...), which forms
    // its step state anew).
    void release_step_state()
    {
        u.reset();
        V.reset();
        V_current = false;
        G.reset();
    }

    // Whether a round moves coordinates outside the coupled quadratic.
    bool has_outer_coordinates() const { return P > 0 || (data.factor && K > 1); }

    // One round, then (with the factor's or the covariates' coordinates,
    // which rounds settle linearly) the round along its line.
    double sweep(double penalty, bool joint, double precision, int max_sweeps, int& sweeps)
    {
        if (!has_outer_coordinates()) return round(penalty, joint, precision, max_sweeps, sweeps);
        const state start = saved();
        const double largest = round(penalty, joint, precision, max_sweeps, sweeps);
        if (std::isfinite(largest)) extrapolate(start, penalty);
        return largest;
    }
};

double l1_norm(const arma::vec& interactions)
{
    double sum = 0.0;
    for (const double s : interactions) sum += std::abs(s);
    return sum;
}

}  // namespace

std::string solver_status_name(solver_status status)
{
    switch (status) {
    case solver_status::converged: return "converged";
    case solver_status::iteration_limit: return "iteration_limit";
    case solver_status::no_descent: return "no_descent";
    case solver_status::interrupted: return "interrupted";
    }
    return "unknown";
}

double optimality_violation(const model_data& data, const model_point& point,
                            const model_gradient& gradient, double lambda)
{
    double largest = 0.0;
    const auto smooth = [&largest](const arma::mat& g) {
        if (!g.is_empty()) largest = std::max(largest, arma::abs(g).max());
    };
    smooth(gradient.A);  // zero where Q is 0
    smooth(gradient.b);
    smooth(gradient.beta);
    if (data.factor)
        for (uword r = 1; r < data.dimensions(); ++r)
            for (uword c = 0; c < r; ++c) largest = std::max(largest, std::abs(gradient.B(r, c)));
    for (uword p = 0; p < data.pairs.size(); ++p)
        largest = std::max(largest, pair_condition_distance(point.interactions(p),
                                                            0.5 * gradient.interactions(p), lambda));
    return largest;
}

// The model keeps a reference to its data, and to a point it no longer
// reads: a model taken up again reads only its own curvature and sums.
struct solver_memory::kept_model {
    std::shared_ptr<const model_data> data;
    newton_model model;
};

solver_memory::solver_memory() = default;
solver_memory::~solver_memory() = default;

item_endorsers::item_endorsers(const response_table& Y)
{
    const uword J = Y.items, N = Y.persons;
    if (N > UINT32_MAX) throw std::length_error("the lasso path takes at most 2^32 - 1 persons");
    // Without a branch on each response: 0s and 1s come in no order that a
    // branch could predict.
    start_.assign(J + 1, 0);
    for (uword i = 0; i < N; ++i)
        for (uword j = 0; j < J; ++j) start_[j + 1] += Y.at(i, j) == 1;
    for (uword j = 0; j < J; ++j) start_[j + 1] += start_[j];
    // Item by item, every person is written at the item's next place, which
    // only an endorser takes; the place past an item's last endorser is the
    // next item's first, written over when that item's turn comes (the
    // last item's is a spare, dropped).
    persons_.resize(start_[J] + 1);
    for (uword j = 0; j < J; ++j) {
        std::size_t next = start_[j];
        for (uword i = 0; i < N; ++i) {
            persons_[next] = static_cast<std::uint32_t>(i);
            next += Y.at(i, j) == 1;
        }
    }
    persons_.resize(start_[J]);
    stride_ = (J + 3) / 4 * 4;
    rows_.assign(N * stride_, 0.0);
    for (uword i = 0; i < N; ++i)
        for (uword j = 0; j < J; ++j) rows_[i * stride_ + j] = Y.at(i, j) == 1 ? 1.0 : 0.0;
}

namespace {

// dF/dS(j, k) + dF/dS(k, j) of -l/N for every candidate (j, k) from the
// residuals r (J x N): -(sum over k's endorsers of r(j, .) + sum over j's
// endorsers of r(k, .)) / N, each sum over the persons in their order.
arma::vec candidate_gradient_of(const arma::mat& residuals, const model_data& data,
                                const item_endorsers& endorsers, int threads)
{
    const uword J = data.items();
    line_blocks sums(J, J);  // block k: over k's endorsers
    run_blocks(J, threads, [&](std::size_t k, std::size_t) {
        double* sum = sums.block(k);
        for (const std::uint32_t* p = endorsers.begin(k); p != endorsers.end(k); ++p) {
            const double* r = residuals.colptr(*p);
#pragma omp simd
            for (uword j = 0; j < J; ++j) sum[j] += r[j];
        }
    });
    const double N = static_cast<double>(data.persons());
    arma::vec gradient(data.pairs.size());
    for (uword p = 0; p < data.pairs.size(); ++p) {
        const auto [j, k] = data.pairs[p];
        gradient(p) = -(sums.block(k)[j] + sums.block(j)[k]) / N;
    }
    return gradient;
}

}  // namespace

arma::mat path_kernel_sums(const response_table& Y, const arma::vec& weights, const arma::vec& W,
                           bool wide)
{
    const uword J = Y.items, N = Y.persons;
    if (weights.n_elem != N || W.n_elem != J)
        throw std::invalid_argument("there must be a weight per person and a loading per item");
    const sum_kernels& code = kernels_for(wide);
    const item_endorsers endorsers(Y);
    const uword stride = endorsers.stride();
    const double* rows = endorsers.rows();
    arma::mat weighted_rows(stride, N), padded_W(stride, 1, arma::fill::zeros);
    for (uword i = 0; i < N; ++i)
        for (uword m = 0; m < stride; ++m) weighted_rows(m, i) = weights(i) * rows[i * stride + m];
    padded_W.head_rows(J) = W;
    arma::mat sums(stride, 5 * J, arma::fill::zeros);
    for (uword k = 0; k < J; ++k) {
        const std::uint32_t *first = endorsers.begin(k), *last = endorsers.end(k);
        code.add_weighted_rows(first, last, weights.memptr(), rows, stride, sums.colptr(k),
                               nullptr, nullptr);
        code.add_rows(first, last, rows, weighted_rows.memptr(), stride, sums.colptr(J + k),
                      sums.colptr(2 * J + k));
        code.add_block_terms(first, last, weights.memptr(), weights.memptr(), rows, rows,
                             padded_W.memptr(), stride, sums.colptr(3 * J + k),
                             sums.colptr(4 * J + k));
    }
    return sums.head_rows(J);
}

arma::mat path_kernel_factor(const arma::mat& H, bool wide, arma::uword leading)
{
    if (!H.is_square()) throw std::invalid_argument("the matrix to factor must be square");
    if (leading > H.n_rows) throw std::invalid_argument("the leading block must fit in the matrix");
    const sum_kernels& code = kernels_for(wide);
    arma::mat first, L;
    if (leading > 0 && !factor_lower(code, H.submat(0, 0, leading - 1, leading - 1), first))
        return arma::mat();
    if (!factor_lower(code, H, L, first, leading)) return arma::mat();
    return L;
}

pair_solver::pair_solver(const model_data& data) : data_(data), endorsers_(*data.responses) {}

point_evaluation pair_solver::evaluate(const model_point& point, int threads) const
{
    point_evaluation e;
    e.objective = evaluate_on_path(data_, point, e.gradient, threads, e.residuals);
    return e;
}

solver_outcome pair_solver::solve(model_point& point, const std::vector<arma::uword>& active,
                                  double lambda, const solver_settings& settings,
                                  point_evaluation* known, solver_memory* memory,
                                  point_evaluation* reached) const
{
    if (!(lambda >= 0.0) || !std::isfinite(lambda))
        throw std::invalid_argument("the penalty must be finite and >= 0");
    std::vector<std::pair<uword, uword>> pairs;
    for (const uword p : active) pairs.push_back(data_.pairs.at(p));
    // On the heap: a model formed here refers to it and may outlive the run.
    const auto work_kept = std::make_shared<const model_data>(with_pairs(data_, std::move(pairs)));
    const model_data& work = *work_kept;
    model_point current = point;
    current.interactions.set_size(active.size());
    for (uword q = 0; q < active.size(); ++q) current.interactions(q) = point.interactions(active[q]);

    const double N = static_cast<double>(data_.persons());
    const double weight = 2.0 * lambda;  // per pair, per person
    const uword n = packed_size(work);
    std::vector<double> x(n), direction(n), trial(n), g(n);
    pack(work, current, x.data());

    solver_outcome outcome;
    model_gradient gradient;
    double f = 0.0;
    // The residuals at the current point, which the next model takes in
    // place of its own pass over the persons.
    arma::mat residuals, candidate_residuals;
    if (known) {
        f = known->objective;
        gradient = known->gradient;
        gradient.interactions.set_size(active.size());
        for (uword q = 0; q < active.size(); ++q)
            gradient.interactions(q) = known->gradient.interactions(active[q]);
        residuals = std::move(known->residuals);
    } else {
        f = evaluate_on_path(work, current, gradient, settings.threads, residuals);
        ++outcome.evaluations;
    }
    outcome.violation = optimality_violation(work, current, gradient, lambda);
    // The last model formed in full (its step taken in full), here or in
    // the run before, with the data it refers to.
    std::unique_ptr<solver_memory::kept_model> formed;
    if (memory) formed = std::move(memory->kept_);

    for (;;) {
        if (!std::isfinite(f)) {
            outcome.status = solver_status::no_descent;
            break;
        }
        if (outcome.violation <= settings.tolerance) {
            outcome.status = solver_status::converged;
            break;
        }
        if (settings.max_iterations > 0 && outcome.iterations >= settings.max_iterations) {
            outcome.status = solver_status::iteration_limit;
            break;
        }
        if (user_interrupted()) {
            outcome.status = solver_status::interrupted;
            break;
        }

        // The model's minimiser, to a precision that follows the violation,
        // then a backtracking search on the true objective from the full
        // step. The exact model can be indefinite far from the optimum.
        const double inner = N * std::max(0.1 * settings.tolerance, 0.1 * outcome.violation);
        const double penalty = weight * l1_norm(current.interactions);
        bool accepted = false, descent = false;
        model_point candidate;
        model_gradient candidate_gradient;
        double candidate_f = 0.0;
        // A joint step can reach far along a direction the model barely
        // curves in, where the objective is not quadratic: a step it sends
        // off is taken again on the Gauss-Newton model, then by the sweeps
        // alone (exact, then Gauss-Newton). Only the last try searches down
        // to the shortest steps. An exact model found not convex over the
        // block and its non-zero pairs gives way to the next try at once.
        // After a full step on a model formed here, the next step first
        // takes that model's curvature with the gradient at the new point:
        // the step's change of the curvature is small, and forming it again
        // costs most of a step. If that step is not taken nearly in full, the
        // tries below form the model anew.
        struct model_try {
            bool exact, joint, last, reused;
        };
        std::vector<model_try> attempts{{true, true, false, false},
                                        {false, true, false, false},
                                        {true, false, false, false},
                                        {false, false, true, false}};
        if (formed) attempts.insert(attempts.begin(), model_try{true, true, false, true});
        // An exact model not convex at the last point is hardly convex here.
        bool skip_exact_joint = false;
        for (const model_try attempt : attempts) {
            if (skip_exact_joint && attempt.exact && attempt.joint && !attempt.reused) continue;
            newton_model model =
                attempt.reused
                    ? newton_model(formed->model, work, current, gradient, residuals)
                    : newton_model(work, endorsers_, current, residuals, attempt.exact,
                                   settings.threads);
            for (int rounds = 0; rounds < settings.max_sweeps; ++rounds) {
                const double change = model.sweep(N * weight, attempt.joint, inner,
                                                  settings.max_sweeps, outcome.sweeps);
                if (!std::isfinite(change)) break;  // a model sent off
                if (change <= inner) break;
            }
            if (model.not_convex) {
                skip_exact_joint = attempt.reused;
                continue;
            }
            pack(work, model.step, direction.data());
            pack(work, gradient, g.data());
            double slope = 0.0;
            for (uword e = 0; e < n; ++e) slope += g[e] * direction[e];
            slope += weight * l1_norm(current.interactions + model.step.interactions) - penalty;
            descent = slope < 0.0 && std::isfinite(slope);
            if (!descent) continue;
            const double shortest = attempt.last ? 1e-10 : attempt.reused ? 0.4 : 0.06;
            double t = 1.0;
            for (; t > shortest; t *= 0.5) {
                for (uword e = 0; e < n; ++e) trial[e] = x[e] + t * direction[e];
                candidate = unpack(work, trial.data());
                candidate_f = evaluate_on_path(work, candidate, candidate_gradient,
                                               settings.threads, candidate_residuals);
                ++outcome.evaluations;
                const double F = candidate_f + weight * l1_norm(candidate.interactions);
                if (std::isfinite(F) && F <= f + penalty + 1e-4 * t * slope) {
                    accepted = true;
                    break;
                }
            }
            if (accepted) {
                if (!attempt.reused && t == 1.0 && !work.factor) {
                    model.release_step_state();
                    formed = std::make_unique<solver_memory::kept_model>(
                        solver_memory::kept_model{work_kept, std::move(model)});
                } else {
                    formed.reset();
                }
                break;
            }
        }
        if (!accepted) {
            outcome.status = solver_status::no_descent;
            break;
        }
        ++outcome.iterations;
        x = trial;
        current = std::move(candidate);
        gradient = std::move(candidate_gradient);
        residuals = std::move(candidate_residuals);
        f = candidate_f;
        const double before = outcome.violation;
        outcome.violation = optimality_violation(work, current, gradient, lambda);
        // Far from the optimum the curvature moves with the step: it is
        // kept only where the step cut the violation threefold.
        if (formed && !(outcome.violation <= before / 3.0)) formed.reset();
    }
    if (memory) memory->kept_ = std::move(formed);

    if (reached) {
        reached->objective = f;
        reached->gradient = gradient;
        reached->gradient.interactions =
            candidate_gradient_of(residuals, data_, endorsers_, settings.threads);
        for (uword q = 0; q < active.size(); ++q)
            reached->gradient.interactions(active[q]) = gradient.interactions(q);
        reached->residuals = std::move(residuals);
    }

    outcome.objective = f;
    point.A = current.A;
    point.b = current.b;
    point.B = current.B;
    point.beta = current.beta;
    point.interactions.zeros();
    for (uword q = 0; q < active.size(); ++q) point.interactions(active[q]) = current.interactions(q);
    return outcome;
}
