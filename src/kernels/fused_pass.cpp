#include "kernels/fused_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

using arma::uword;

// glibc's vector library (libmvec, x86-64, since glibc 2.22) has vector
// variants of exp and log. These names are bound to the C library's exp and
// log and declared with vector variants, so that the vectoriser calls
// libmvec in the loops marked below; elsewhere they are the scalar functions.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 22)
#define POKAV_VECTOR_MATH 1
#endif
#endif

#ifdef POKAV_VECTOR_MATH
extern "C" {
#pragma omp declare simd notinbranch
double vector_exp(double) __asm__("exp");
#pragma omp declare simd notinbranch
double vector_log(double) __asm__("log");
}
#else
namespace {
inline double vector_exp(double x) { return std::exp(x); }
inline double vector_log(double x) { return std::log(x); }
}  // namespace
#endif

// The pass is compiled twice, for the baseline instruction set and for
// AVX2 with FMA (chosen at run time); contraction into FMA is off for this
// source, so both do the same arithmetic outside exp and log.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define POKAV_WIDE_CODE 1
#define POKAV_WIDE __attribute__((target("avx2,fma")))
#endif

#define POKAV_INLINE inline __attribute__((always_inline))

namespace {

// The largest double whose exp is finite (0x1.62e42fefa39efp+9): above it
// exp(eta) overflows, and below its negative exp(-eta) does.
constexpr double exp_limit = 709.782712893383973096;
constexpr double infinity = std::numeric_limits<double>::infinity();

// Loops with only the calls to exp and log run over a multiple of this many
// entries, so that every entry goes through the same vector variant.
constexpr uword lanes = 8;

uword padded(uword n) { return (n + lanes - 1) / lanes * lanes; }

POKAV_INLINE void exp_and_softplus_log(const double* eta, double* e, double* lg, uword n)
{
#pragma omp simd
    for (uword j = 0; j < n; ++j) {
        e[j] = vector_exp(eta[j]);
        lg[j] = vector_log(e[j] + 1.0);
    }
}

// The scalar formulas' limits: log(exp(eta) + 1) is eta where exp overflows
// (softplus.h); 1 / (exp(-eta) + 1) is 1 there and 0 where exp(-eta) does.
POKAV_INLINE double softplus_from(double eta, double e, double lg)
{
    return e == infinity ? eta : lg;
}

POKAV_INLINE double probability_from(double eta, double e)
{
    return e == infinity ? 1.0 : (eta < -exp_limit ? 0.0 : e / (e + 1.0));
}

// Sums over items in `lanes` interleaved partial sums added up in a fixed
// tree, so that the additions do not wait on each other and the result is
// the same in the baseline and the AVX2 code; n is a multiple of `lanes`.
POKAV_INLINE double dot(const double* a, const double* b, uword n)
{
    double partial[lanes] = {};
    for (uword j = 0; j < n; j += lanes) {
#pragma omp simd
        for (uword q = 0; q < lanes; ++q) partial[q] = partial[q] + a[j + q] * b[j + q];
    }
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
           ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

// The data of one pass as plain arrays. Everything indexed by item is
// padded with zeros to Jp = padded(J) entries (W and beta' column by column,
// Jp x K and Jp x P), so that every loop over items runs over whole groups
// of `lanes`; the padding entries of the sums are never read.
struct pass_data {
    uword J, Jp, K, P, N, pair_count;
    const double* Yt;     // J x N, not padded
    const double* W;      // Jp x K
    const double* norms;  // |W_j|^2
    const double* base;   // 0.5*(|W_j|^2 + b(j))
    const double* X;      // N x P
    const double* betat;  // Jp x P
    const uword* first_item;
    const uword* second_item;
    const double* s;
};

// Where each partial sum lives in a block's (and the total's) array.
struct sums_layout {
    uword loglik, residual, flipped, W, beta, pairs, size;

    explicit sums_layout(const pass_data& d)
        : loglik(0), residual(d.Jp), flipped(2 * d.Jp), W(3 * d.Jp), beta(W + d.Jp * d.K),
          pairs(beta + d.Jp * d.P), size(pairs + d.pair_count)
    {
    }
};

// The scratch of one thread: y, eta, exp(eta), log(exp(eta) + 1), the
// residuals (all padded), z = W'y and v = W'r.
uword scratch_size(const pass_data& d) { return 5 * d.Jp + 2 * d.K; }

// Persons first ... last - 1 into `sums` (zeroed first):
//   loglik(j)   sum of y*eta - softplus(eta) for item j,
//   residual(j) sum of r = y - pi,
//   flipped(j)  sum of r*(1 - 2y),
//   W(j,m)      sum of r(j)*z(m) + y(j)*v(m),
//   beta(j,m)   sum of r(j)*x(m),
//   pairs(p)    sum of r(j)*y(k) + r(k)*y(j).
// Then dl/dW = W-sums + flipped % W (row by row), dl/db = residual / 2.
POKAV_INLINE void add_persons(const pass_data& d, const sums_layout& at, uword first,
                              uword last, double* scratch, double* sums)
{
    const uword J = d.J, Jp = d.Jp, K = d.K, P = d.P;
    double* y = scratch;
    double* eta = y + Jp;
    double* e = eta + Jp;
    double* lg = e + Jp;
    double* r = lg + Jp;
    double* z = r + Jp;
    double* v = z + K;
    std::fill(sums, sums + at.size, 0.0);
    std::fill(y + J, y + Jp, 0.0);
    double* loglik = sums + at.loglik;
    double* residuals = sums + at.residual;
    double* flipped = sums + at.flipped;
    double* gW = sums + at.W;
    double* gbeta = sums + at.beta;
    double* gpairs = sums + at.pairs;

    for (uword i = first; i < last; ++i) {
        std::copy(d.Yt + i * J, d.Yt + (i + 1) * J, y);
        for (uword m = 0; m < K; ++m) z[m] = dot(d.W + m * Jp, y, Jp);

#pragma omp simd
        for (uword j = 0; j < Jp; ++j) eta[j] = d.base[j] - d.norms[j] * y[j];
        for (uword m = 0; m < K; ++m) {
            const double zm = z[m];
            const double* w = d.W + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) eta[j] = eta[j] + w[j] * zm;
        }
        for (uword m = 0; m < P; ++m) {
            const double x = d.X[m * d.N + i];
            const double* beta = d.betat + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) eta[j] = eta[j] + beta[j] * x;
        }
        for (uword p = 0; p < d.pair_count; ++p) {
            const uword j = d.first_item[p], k = d.second_item[p];
            eta[j] = eta[j] + d.s[p] * y[k];
            eta[k] = eta[k] + d.s[p] * y[j];
        }

        exp_and_softplus_log(eta, e, lg, Jp);
#pragma omp simd
        for (uword j = 0; j < Jp; ++j) {
            const double residual = y[j] - probability_from(eta[j], e[j]);
            r[j] = residual;
            loglik[j] = (y[j] * eta[j] - softplus_from(eta[j], e[j], lg[j])) + loglik[j];
            residuals[j] = residuals[j] + residual;
            flipped[j] = flipped[j] + residual * (1.0 - 2.0 * y[j]);
        }

        for (uword m = 0; m < K; ++m) v[m] = dot(d.W + m * Jp, r, Jp);
        for (uword m = 0; m < K; ++m) {
            const double zm = z[m], vm = v[m];
            double* g = gW + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) g[j] = g[j] + (r[j] * zm + y[j] * vm);
        }
        for (uword m = 0; m < P; ++m) {
            const double x = d.X[m * d.N + i];
            double* g = gbeta + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) g[j] = g[j] + r[j] * x;
        }
        for (uword p = 0; p < d.pair_count; ++p) {
            const uword j = d.first_item[p], k = d.second_item[p];
            gpairs[p] = gpairs[p] + (r[j] * y[k] + r[k] * y[j]);
        }
    }
}

void add_persons_baseline(const pass_data& d, const sums_layout& at, uword first, uword last,
                          double* scratch, double* sums)
{
    add_persons(d, at, first, last, scratch, sums);
}

// x (n entries, a multiple of `lanes`) into the columns exp, log, softplus,
// probability of out (n x 4).
POKAV_INLINE void tabulate_link(const double* x, uword n, double* scratch, double* out)
{
    double* e = scratch;
    double* lg = e + n;
    exp_and_softplus_log(x, e, lg, n);
#pragma omp simd
    for (uword j = 0; j < n; ++j) out[n + j] = vector_log(x[j]);
    for (uword j = 0; j < n; ++j) {
        out[j] = e[j];
        out[2 * n + j] = softplus_from(x[j], e[j], lg[j]);
        out[3 * n + j] = probability_from(x[j], e[j]);
    }
}

void tabulate_link_baseline(const double* x, uword n, double* scratch, double* out)
{
    tabulate_link(x, n, scratch, out);
}

#ifdef POKAV_WIDE_CODE
POKAV_WIDE void add_persons_wide(const pass_data& d, const sums_layout& at, uword first,
                                 uword last, double* scratch, double* sums)
{
    add_persons(d, at, first, last, scratch, sums);
}

POKAV_WIDE void tabulate_link_wide(const double* x, uword n, double* scratch, double* out)
{
    tabulate_link(x, n, scratch, out);
}
#endif

using block_function = void (*)(const pass_data&, const sums_layout&, uword, uword, double*,
                                double*);

block_function chosen_block_function()
{
#ifdef POKAV_WIDE_CODE
    if (wide_code_available()) return add_persons_wide;
#endif
    return add_persons_baseline;
}

void check_model(const fused_model& model)
{
    const uword J = model.Yt.n_rows, N = model.Yt.n_cols;
    const auto shape = [](const arma::mat& M) {
        return std::to_string(M.n_rows) + " x " + std::to_string(M.n_cols);
    };
    if (model.W.n_rows != J)
        throw std::invalid_argument("the loadings must have " + std::to_string(J) +
                                    " rows (one per item), not " + shape(model.W));
    if (model.b.n_elem != J)
        throw std::invalid_argument("b must have " + std::to_string(J) + " entries, not " +
                                    std::to_string(model.b.n_elem));
    if ((model.X == nullptr) != (model.beta == nullptr))
        throw std::invalid_argument("X and beta come together");
    if (model.X) {
        if (model.X->n_rows != N)
            throw std::invalid_argument("X must have " + std::to_string(N) +
                                        " rows (one per person), not " + shape(*model.X));
        if (model.beta->n_rows != model.X->n_cols || model.beta->n_cols != J)
            throw std::invalid_argument("beta must be " + std::to_string(model.X->n_cols) + " x " +
                                        std::to_string(J) + ", not " + shape(*model.beta));
    }
    if (model.interactions.n_elem != model.pairs.size())
        throw std::invalid_argument("there must be one interaction per pair of items");
    for (const auto& [j, k] : model.pairs)
        if (j >= J || k >= J || j == k)
            throw std::invalid_argument("a pair of items must name two different items of " +
                                        std::to_string(J) + ", not " + std::to_string(j + 1) +
                                        " and " + std::to_string(k + 1));
}

int team_size(int threads, uword blocks)
{
    const uword most = std::min<uword>(static_cast<uword>(std::max(1, std::min(threads, thread_limit()))),
                                       std::max<uword>(blocks, 1));
    return static_cast<int>(most);
}

}  // namespace

bool wide_code_available()
{
#ifdef POKAV_WIDE_CODE
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

int thread_limit()
{
#ifdef _OPENMP
    return std::max(1, omp_get_thread_limit());
#else
    return 1;
#endif
}

fused_evaluation evaluate_fused(const fused_model& model, int threads)
{
    check_model(model);
    const arma::mat& W = model.W;
    const uword J = model.Yt.n_rows, N = model.Yt.n_cols, K = W.n_cols;
    const uword P = model.X ? model.X->n_cols : 0, pair_count = model.pairs.size();

    const uword Jp = padded(J);
    std::vector<double> Wp(Jp * K, 0.0), norms(Jp, 0.0), base(Jp, 0.0), betat(Jp * P, 0.0),
        s(pair_count);
    std::vector<uword> first_item(pair_count), second_item(pair_count);
    for (uword j = 0; j < J; ++j) {
        double norm = 0.0;
        for (uword m = 0; m < K; ++m) {
            const double w = W.at(j, m);
            Wp[m * Jp + j] = w;
            norm = norm + w * w;
        }
        norms[j] = norm;
        base[j] = 0.5 * (norm + model.b(j));
        for (uword m = 0; m < P; ++m) betat[m * Jp + j] = model.beta->at(m, j);
    }
    for (uword p = 0; p < pair_count; ++p) {
        first_item[p] = model.pairs[p].first;
        second_item[p] = model.pairs[p].second;
        s[p] = model.interactions(p);
    }
    const pass_data data{J,
                         Jp,
                         K,
                         P,
                         N,
                         pair_count,
                         model.Yt.memptr(),
                         Wp.data(),
                         norms.data(),
                         base.data(),
                         model.X ? model.X->memptr() : nullptr,
                         betat.data(),
                         first_item.data(),
                         second_item.data(),
                         s.data()};
    const sums_layout at(data);

    const uword blocks = (N + fused_block_persons - 1) / fused_block_persons;
    const int team = team_size(threads, blocks);
    const block_function add_block = chosen_block_function();
    std::vector<double> totals(at.size, 0.0);
    std::vector<std::vector<double>> work(team, std::vector<double>(scratch_size(data) + at.size));

    // Without items or persons there is nothing to visit (and no pointer into
    // an empty matrix may be formed).
    const uword visited = J > 0 ? blocks : 0;
    const auto add_to_totals = [&](const double* sums) {
        for (uword k = 0; k < at.size; ++k) totals[k] = totals[k] + sums[k];
    };
    const auto block_range = [N](uword block) {
        const uword first = block * fused_block_persons;
        return std::make_pair(first, std::min(N, first + fused_block_persons));
    };
    if (team == 1) {
        double* scratch = work[0].data();
        double* sums = scratch + scratch_size(data);
        for (uword block = 0; block < visited; ++block) {
            const auto [first, last] = block_range(block);
            add_block(data, at, first, last, scratch, sums);
            add_to_totals(sums);
        }
    } else {
#ifdef _OPENMP
        // Each block's sums join the totals in block order.
#pragma omp parallel num_threads(team)
        {
            double* scratch = work[omp_get_thread_num()].data();
            double* sums = scratch + scratch_size(data);
#pragma omp for ordered schedule(static, 1)
            for (uword block = 0; block < visited; ++block) {
                const auto [first, last] = block_range(block);
                add_block(data, at, first, last, scratch, sums);
#pragma omp ordered
                add_to_totals(sums);
            }
        }
#endif
    }

    const double persons = static_cast<double>(N);
    fused_evaluation out;
    double l = 0.0;
    for (uword j = 0; j < J; ++j) l = l + totals[at.loglik + j];
    out.objective = -l / persons;
    out.W.set_size(J, K);
    for (uword m = 0; m < K; ++m)
        for (uword j = 0; j < J; ++j)
            out.W.at(j, m) =
                -(totals[at.W + m * Jp + j] + totals[at.flipped + j] * W.at(j, m)) / persons;
    out.b.set_size(J);
    for (uword j = 0; j < J; ++j) out.b(j) = -(0.5 * totals[at.residual + j]) / persons;
    out.beta.set_size(P, J);
    for (uword m = 0; m < P; ++m)
        for (uword j = 0; j < J; ++j) out.beta.at(m, j) = -totals[at.beta + m * Jp + j] / persons;
    out.interactions.set_size(pair_count);
    for (uword p = 0; p < pair_count; ++p) out.interactions(p) = -totals[at.pairs + p] / persons;
    return out;
}

arma::mat link_terms(const arma::vec& x, bool wide)
{
    const uword n = x.n_elem, n_padded = padded(n);
    std::vector<double> in(n_padded, 0.0), scratch(2 * n_padded), out(4 * n_padded);
    std::copy(x.begin(), x.end(), in.begin());
    if (wide) {
#ifdef POKAV_WIDE_CODE
        if (!wide_code_available())
            throw std::invalid_argument("this processor has no AVX2 with FMA");
        tabulate_link_wide(in.data(), n_padded, scratch.data(), out.data());
#else
        throw std::invalid_argument("this build has no AVX2 code");
#endif
    } else {
        tabulate_link_baseline(in.data(), n_padded, scratch.data(), out.data());
    }
    arma::mat table(n, 4);
    for (uword c = 0; c < 4; ++c)
        for (uword j = 0; j < n; ++j) table.at(j, c) = out[c * n_padded + j];
    return table;
}

namespace {

void require_product(arma::uword inner_left, arma::uword inner_right)
{
    if (inner_left != inner_right)
        throw std::invalid_argument("matrix product of incompatible shapes: " +
                                    std::to_string(inner_left) + " and " +
                                    std::to_string(inner_right) + " inner entries");
}

}  // namespace

arma::mat small_product(const arma::mat& A, const arma::mat& B)
{
    require_product(A.n_cols, B.n_rows);
    arma::mat C(A.n_rows, B.n_cols);
    for (uword c = 0; c < B.n_cols; ++c)
        for (uword r = 0; r < A.n_rows; ++r) {
            double sum = 0.0;
            for (uword k = 0; k < A.n_cols; ++k) sum = sum + A.at(r, k) * B.at(k, c);
            C.at(r, c) = sum;
        }
    return C;
}

arma::mat small_product_transposed(const arma::mat& A, const arma::mat& B)
{
    require_product(A.n_cols, B.n_cols);
    arma::mat C(A.n_rows, B.n_rows);
    for (uword c = 0; c < B.n_rows; ++c)
        for (uword r = 0; r < A.n_rows; ++r) {
            double sum = 0.0;
            for (uword k = 0; k < A.n_cols; ++k) sum = sum + A.at(r, k) * B.at(c, k);
            C.at(r, c) = sum;
        }
    return C;
}

arma::mat small_transposed_product(const arma::mat& A, const arma::mat& B)
{
    require_product(A.n_rows, B.n_rows);
    arma::mat C(A.n_cols, B.n_cols);
    for (uword c = 0; c < B.n_cols; ++c)
        for (uword r = 0; r < A.n_cols; ++r) {
            double sum = 0.0;
            for (uword k = 0; k < A.n_rows; ++k) sum = sum + A.at(k, r) * B.at(k, c);
            C.at(r, c) = sum;
        }
    return C;
}
