// The pass and its driver in one source: the person loop's bodies are
// inlined from here into both its baseline and its AVX2 code, with the
// vector exp and log declared below and the flags src/Makevars gives this
// object, and the driver reads the loop's own layouts (pass_data,
// sums_layout).
#include "kernels/fused_pass.h"

#include "parallel/line_blocks.h"
#include "parallel/thread_team.h"
#include "parallel/wide_code.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>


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

// The pass is compiled twice (parallel/wide_code.h), for the baseline
// instruction set and for AVX2 with FMA; both do the same arithmetic
// outside exp and log.

namespace {

// The largest double whose exp is finite (0x1.62e42fefa39efp+9): above it
// exp(eta) overflows, and below its negative exp(-eta) does.
constexpr double exp_limit = 709.782712893383973096;
constexpr double infinity = std::numeric_limits<double>::infinity();

// Loops with only the calls to exp and log run over a multiple of this many
// entries, so that every entry goes through the same vector variant.
constexpr uword lanes = 8;

uword padded(uword n) { return (n + lanes - 1) / lanes * lanes; }

POKAV_INLINE void exps(const double* eta, double* e, uword n)
{
#pragma omp simd
    for (uword j = 0; j < n; ++j) e[j] = vector_exp(eta[j]);
}

POKAV_INLINE void exp_and_softplus_log(const double* eta, double* e, double* lg, uword n)
{
#pragma omp simd
    for (uword j = 0; j < n; ++j) {
        e[j] = vector_exp(eta[j]);
        lg[j] = vector_log(e[j] + 1.0);
    }
}

// Four entries in one value, held in one AVX2 register or two SSE2 ones;
// the operators act entry by entry, in the same arithmetic in both codes.
// Its functions are all inlined, so no call passes it in the baseline code's
// registers (of which GCC warns).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double quad __attribute__((vector_size(4 * sizeof(double))));
constexpr uword quad_size = 4;

POKAV_INLINE quad load_quad(const double* p)
{
    quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

POKAV_INLINE void store_quad(double* p, quad v) { std::memcpy(p, &v, sizeof v); }

POKAV_INLINE quad broadcast(double x) { return quad{} + x; }

// The bits of a quad, for the exponent and the mantissa of its entries.
typedef std::uint64_t quad_bits __attribute__((vector_size(4 * sizeof(std::uint64_t))));
constexpr std::uint64_t mantissa_bits = 0x000FFFFFFFFFFFFFull, exponent_of_one = 0x3FF0000000000000ull;
constexpr std::uint64_t two_to_52 = 0x4330000000000000ull;  // the bits of 2^52

// x = 2^k * f with f in [1, 2), for positive normal entries x: f, and k as a
// double (from the bits of 2^52 + the biased exponent, less 2^52 + 1023).
POKAV_INLINE quad mantissa_of(quad x)
{
    return (quad)(((quad_bits)x & mantissa_bits) | exponent_of_one);
}

POKAV_INLINE quad exponent_of(quad x)
{
    return (quad)((((quad_bits)x) >> 52) | two_to_52) - broadcast(4503599627370496.0 + 1023.0);
}

// Sums of the soft-plus log(exp(eta) + 1) over entries, with one log per
// lane at the end in place of one per entry: log(q) for q = exp(eta) + 1 is
// k*log(2) + log(f) with q = 2^k * f, so the k are summed (whole numbers,
// exactly) and the f multiplied, the product brought back to [1, 2) once per
// person. Where exp(eta) overflows (or eta is NaN) the soft-plus is eta, as
// the scalar formula's limit, and is summed as it is.
struct softplus_lanes {
    quad product = broadcast(1.0), exponent{}, overflowed{};

    template <typename Mask>
    POKAV_INLINE void add(quad eta, quad e, quad q, Mask item)
    {
        const auto finite = e < broadcast(infinity);
        const quad factor = (item & finite) ? q : broadcast(1.0);
        product = product * mantissa_of(factor);
        exponent = exponent + exponent_of(factor);
        overflowed = overflowed + ((item & ~finite) ? eta : quad{});
    }

    POKAV_INLINE void normalise()
    {
        exponent = exponent + exponent_of(product);
        product = mantissa_of(product);
    }

    // The sum of each lane.
    POKAV_INLINE quad total() const
    {
        constexpr double log_two = 0.693147180559945309417232121458176568;
        quad logs;
        for (uword q = 0; q < quad_size; ++q) logs[q] = std::log(product[q]);
        return (exponent * log_two + logs) + overflowed;
    }
};

// The scalar formulas' limits: log(exp(eta) + 1) is eta where exp overflows
// (softplus.h); 1 / (exp(-eta) + 1) is 1 there and 0 where exp(-eta) does.
POKAV_INLINE quad softplus_from(quad eta, quad e, quad lg)
{
    return e == broadcast(infinity) ? eta : lg;
}

// q = e + 1.
POKAV_INLINE quad probability_from(quad eta, quad e, quad q)
{
    const quad inside = eta < broadcast(-exp_limit) ? quad{} : e / q;
    return e == broadcast(infinity) ? broadcast(1.0) : inside;
}

// Sums over items in `lanes` interleaved partial sums (two quads) added up
// in a fixed tree, so that the additions do not wait on each other and the
// result is the same in the baseline and the AVX2 code.
static_assert(lanes == 2 * quad_size, "a group of lanes is two quads");

struct lane_sums {
    quad low{}, high{};

    POKAV_INLINE double total() const
    {
        return ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3]));
    }
};

// out[m] = sum over j of w[m * stride + j] * x[j], m = 0 ... G - 1, in one
// pass over x (n a multiple of `lanes`), with G columns' sums in registers.
template <int G>
POKAV_INLINE void dots(const double* w, uword stride, const double* x, uword n, double* out)
{
    lane_sums sums[G > 0 ? G : 1];
    for (uword j = 0; j < n; j += lanes) {
        const quad x_low = load_quad(x + j), x_high = load_quad(x + j + quad_size);
#pragma GCC unroll 4
        for (int m = 0; m < G; ++m) {
            const double* column = w + m * stride + j;
            sums[m].low = sums[m].low + load_quad(column) * x_low;
            sums[m].high = sums[m].high + load_quad(column + quad_size) * x_high;
        }
    }
    for (int m = 0; m < G; ++m) out[m] = sums[m].total();
}

// The data of one pass as plain arrays. Everything indexed by item is
// padded with zeros to Jp = padded(J) entries (W and beta' column by column,
// Jp x K and Jp x P), so that every loop over items runs over whole groups
// of `lanes`; the padding entries of the sums are never read.
struct pass_data {
    uword J, Jp, K, P, N, pair_count;
    const std::uint8_t* Y;  // person-major, J responses per person, not padded
    const double* W;      // Jp x K
    const double* norms;  // |W_j|^2
    const double* base;   // 0.5*(|W_j|^2 + b(j))
    const double* item;   // 1 for the J items, 0 for the padding
    const double* X;      // N x P
    const double* betat;  // Jp x P
    const uword* first_item;
    const uword* second_item;
    const double* s;
    // With many pairs, the interactions as a Jp x J matrix (column k: what
    // y(k) = 1 adds to eta), in place of the pair lists.
    const double* S;
    double* residuals;  // J x N, or null
};

// Where each partial sum lives in a block's (and the total's) array.
struct sums_layout {
    uword loglik, residual, responded, W, beta, pairs, size;

    explicit sums_layout(const pass_data& d)
        : loglik(0), residual(lanes), responded(lanes + d.Jp), W(lanes + 2 * d.Jp),
          beta(W + d.Jp * d.K), pairs(beta + d.Jp * d.P),
          size(pairs + (d.S ? d.Jp * d.J : d.pair_count))
    {
    }
};

// The scratch of one thread: the responses of this person and of the one
// before, eta, exp(eta), the residuals (all padded), z = W'y, v = W'r and the
// previous person's v.
uword scratch_size(const pass_data& d) { return 5 * d.Jp + 3 * d.K; }

// The loadings of the first `G` columns (all of them for K <= 4) stay in
// registers through the passes over a person's items; the others, if any,
// take a pass each.
constexpr int register_columns = 4;

// Persons first ... last - 1 into `sums` (zeroed first):
//   loglik(q)    sum of y*eta - softplus(eta) over the items j = q mod lanes,
//   residual(j)  sum of r = y - pi,
//   responded(j) sum of r*y,
//   W(j,m)       sum of r(j)*z(m) + y(j)*v(m),
//   beta(j,m)    sum of r(j)*x(m),
//   pairs(p)     sum of r(j)*y(k) + r(k)*y(j), or with the matrix S,
//   pairs(j, k)  sum of r(j)*y(k), Jp x J.
// Then dl/dW = W-sums + (residual - 2 responded) % W (row by row), dl/db =
// residual / 2.
// The term y(j)*v(m) of a person needs the whole of its r, so it joins the
// sums in the next person's pass over the items (and after the last one).
template <int G>
POKAV_INLINE void add_persons(const pass_data& d, const sums_layout& at, uword first,
                              uword last, double* scratch, double* sums)
{
    const uword J = d.J, Jp = d.Jp, K = d.K, P = d.P;
    double* y = scratch;
    double* y_before = y + Jp;
    double* eta = y_before + Jp;
    double* e = eta + Jp;
    double* r = e + Jp;
    double* z = r + Jp;
    double* v = z + K;
    double* v_before = v + K;
    std::fill(sums, sums + at.size, 0.0);
    std::fill(y, y + 2 * Jp, 0.0);
    std::fill(v_before, v_before + K, 0.0);
    double* residuals = sums + at.residual;
    double* responded = sums + at.responded;
    lane_sums linear;  // y*eta
    softplus_lanes softplus_low, softplus_high;
    double* gW = sums + at.W;
    double* gbeta = sums + at.beta;
    double* gpairs = sums + at.pairs;
    const double* W = d.W;

    for (uword i = first; i < last; ++i) {
        const std::uint8_t* responses = d.Y + i * J;
#pragma omp simd
        for (uword j = 0; j < J; ++j) y[j] = static_cast<double>(static_cast<int>(responses[j]));
        dots<G>(W, Jp, y, Jp, z);
        for (uword m = G; m < K; ++m) dots<1>(W + m * Jp, Jp, y, Jp, z + m);

        quad zr[G > 0 ? G : 1];
        for (int m = 0; m < G; ++m) zr[m] = broadcast(z[m]);
        for (uword j = 0; j < Jp; j += quad_size) {
            quad value = load_quad(d.base + j) - load_quad(d.norms + j) * load_quad(y + j);
#pragma GCC unroll 4
            for (int m = 0; m < G; ++m) value = value + load_quad(W + m * Jp + j) * zr[m];
            store_quad(eta + j, value);
        }
        for (uword m = G; m < K; ++m) {
            const double zm = z[m];
            const double* w = W + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) eta[j] = eta[j] + w[j] * zm;
        }
        for (uword m = 0; m < P; ++m) {
            const double x = d.X[m * d.N + i];
            const double* beta = d.betat + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) eta[j] = eta[j] + beta[j] * x;
        }
        if (d.S) {
            for (uword k = 0; k < J; ++k) {
                if (responses[k] == 0) continue;
                const double* column = d.S + k * Jp;
#pragma omp simd
                for (uword j = 0; j < Jp; ++j) eta[j] = eta[j] + column[j];
            }
        } else {
            for (uword p = 0; p < d.pair_count; ++p) {
                const uword j = d.first_item[p], k = d.second_item[p];
                eta[j] = eta[j] + d.s[p] * y[k];
                eta[k] = eta[k] + d.s[p] * y[j];
            }
        }

        exps(eta, e, Jp);

        quad zq[G > 0 ? G : 1], vq[G > 0 ? G : 1];
        for (int m = 0; m < G; ++m) {
            zq[m] = broadcast(z[m]);
            vq[m] = broadcast(v_before[m]);
        }
        lane_sums sums_v[G > 0 ? G : 1];
        for (uword jb = 0; jb < Jp; jb += lanes) {
            for (uword half = 0; half < 2; ++half) {
                const uword j = jb + half * quad_size;
                const quad yj = load_quad(y + j), etaj = load_quad(eta + j), ej = load_quad(e + j);
                const quad q = ej + 1.0;
                const quad residual = yj - probability_from(etaj, ej, q);
                store_quad(r + j, residual);
                const auto item = load_quad(d.item + j) > quad{};
                quad& l = half == 0 ? linear.low : linear.high;
                l = l + (item ? yj * etaj : quad{});
                (half == 0 ? softplus_low : softplus_high).add(etaj, ej, q, item);
                store_quad(residuals + j, load_quad(residuals + j) + residual);
                store_quad(responded + j, load_quad(responded + j) + residual * yj);
                const quad yb = load_quad(y_before + j);
#pragma GCC unroll 4
                for (int m = 0; m < G; ++m) {
                    double* g = gW + m * Jp + j;
                    store_quad(g, load_quad(g) + (residual * zq[m] + yb * vq[m]));
                    quad& part = half == 0 ? sums_v[m].low : sums_v[m].high;
                    part = part + load_quad(W + m * Jp + j) * residual;
                }
            }
        }
        if (d.residuals) std::copy(r, r + J, d.residuals + i * J);
        for (int m = 0; m < G; ++m) v[m] = sums_v[m].total();
        for (uword m = G; m < K; ++m) {
            dots<1>(W + m * Jp, Jp, r, Jp, v + m);
            const double zm = z[m], vm = v_before[m];
            double* g = gW + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) g[j] = g[j] + (r[j] * zm + y_before[j] * vm);
        }
        for (uword m = 0; m < P; ++m) {
            const double x = d.X[m * d.N + i];
            double* g = gbeta + m * Jp;
#pragma omp simd
            for (uword j = 0; j < Jp; ++j) g[j] = g[j] + r[j] * x;
        }
        if (d.S) {
            for (uword k = 0; k < J; ++k) {
                if (responses[k] == 0) continue;
                double* g = gpairs + k * Jp;
#pragma omp simd
                for (uword j = 0; j < Jp; ++j) g[j] = g[j] + r[j];
            }
        } else {
            for (uword p = 0; p < d.pair_count; ++p) {
                const uword j = d.first_item[p], k = d.second_item[p];
                gpairs[p] = gpairs[p] + (r[j] * y[k] + r[k] * y[j]);
            }
        }
        softplus_low.normalise();
        softplus_high.normalise();
        std::swap(y, y_before);
        std::copy(v, v + K, v_before);
    }
    for (uword m = 0; m < K; ++m) {
        const double vm = v_before[m];
        double* g = gW + m * Jp;
#pragma omp simd
        for (uword j = 0; j < Jp; ++j) g[j] = g[j] + y_before[j] * vm;
    }
    store_quad(sums + at.loglik, linear.low - softplus_low.total());
    store_quad(sums + at.loglik + quad_size, linear.high - softplus_high.total());
}

// The pass for this K, with min(K, register_columns) columns in registers.
POKAV_INLINE void add_persons_for(const pass_data& d, const sums_layout& at, uword first,
                                  uword last, double* scratch, double* sums)
{
    switch (std::min<uword>(d.K, register_columns)) {
    case 0: return add_persons<0>(d, at, first, last, scratch, sums);
    case 1: return add_persons<1>(d, at, first, last, scratch, sums);
    case 2: return add_persons<2>(d, at, first, last, scratch, sums);
    case 3: return add_persons<3>(d, at, first, last, scratch, sums);
    default: return add_persons<4>(d, at, first, last, scratch, sums);
    }
}

void add_persons_baseline(const pass_data& d, const sums_layout& at, uword first, uword last,
                          double* scratch, double* sums)
{
    add_persons_for(d, at, first, last, scratch, sums);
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
    std::copy(e, e + n, out);
    for (uword j = 0; j < n; j += quad_size) {
        store_quad(out + 2 * n + j, softplus_from(load_quad(x + j), load_quad(e + j), load_quad(lg + j)));
        store_quad(out + 3 * n + j, probability_from(load_quad(x + j), load_quad(e + j), load_quad(e + j) + 1.0));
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
    add_persons_for(d, at, first, last, scratch, sums);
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
    const uword J = model.items, N = model.persons;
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
            throw std::invalid_argument("a pair must name two different items from 1 to " +
                                        std::to_string(J) + ", not " + std::to_string(j + 1) +
                                        " and " + std::to_string(k + 1));
}

// Sums of one block in a pass with a few direct interactions (and the
// lasso's check with every pair of items) stay small beside Y.
constexpr uword block_storage_doubles = uword(1) << 19;

// At least this many responses per block, so that taking a block costs
// nothing beside its work, and at most this many blocks, plenty for every
// thread; fewer where the blocks' sums would take more than
// block_storage_doubles.
constexpr uword block_responses = 4096;
constexpr uword most_blocks = 256;
constexpr uword fewest_blocks = 32;

// The blocks of a pass follow from its sizes alone (N persons, J items and
// the length of one block's sums), never from the thread count, so that the
// sums and the order of their additions are the same on any number of
// threads.
uword block_persons(uword N, uword J, uword sums_size, uword fewest_responses)
{
    const uword responses = fewest_responses > 0 ? fewest_responses : block_responses;
    const uword by_work = (responses + J - 1) / std::max<uword>(J, 1);
    const uword blocks_allowed =
        std::max(fewest_blocks, std::min(most_blocks, block_storage_doubles / std::max<uword>(sums_size, 1)));
    const uword by_count = (N + blocks_allowed - 1) / blocks_allowed;
    return std::max<uword>({by_work, by_count, 1});
}

// The sums of blocks 1 ... count - 1 (`stride` apart) into block 0's,
// entries first ... last - 1, by a fixed tree: at each level every block at
// a multiple of twice the step takes the sums of the block one step after it.
void add_by_tree(double* sums, uword stride, uword count, uword first, uword last)
{
    for (uword step = 1; step < count; step *= 2)
        for (uword block = 0; block + step < count; block += 2 * step) {
            double* to = sums + block * stride;
            const double* from = sums + (block + step) * stride;
            for (uword k = first; k < last; ++k) to[k] = to[k] + from[k];
        }
}

}  // namespace

fused_evaluation evaluate_fused(const fused_model& model, int threads)
{
    check_model(model);
    const arma::mat& W = model.W;
    const uword J = model.items, N = model.persons, K = W.n_cols;
    const uword P = model.X ? model.X->n_cols : 0, pair_count = model.pairs.size();

    const uword Jp = padded(J);
    std::vector<double> Wp(Jp * K, 0.0), norms(Jp, 0.0), base(Jp, 0.0), item(Jp, 0.0),
        betat(Jp * P, 0.0), s(pair_count);
    std::fill(item.begin(), item.begin() + J, 1.0);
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
    // A person's pairs cost O(pairs) one by one and O(J^2 / 4) as columns of
    // S over the items endorsed: the columns take over from J^2 / 16 pairs
    // (a choice from the sizes alone, as the blocks are).
    const bool dense = pair_count > 0 && 16 * pair_count > J * J;
    std::vector<double> S(dense ? Jp * J : 0, 0.0);
    for (uword p = 0; dense && p < pair_count; ++p) {
        const uword j = first_item[p], k = second_item[p];
        S[k * Jp + j] += s[p];
        S[j * Jp + k] += s[p];
    }
    const pass_data data{J,
                         Jp,
                         K,
                         P,
                         N,
                         pair_count,
                         model.Y,
                         Wp.data(),
                         norms.data(),
                         base.data(),
                         item.data(),
                         model.X ? model.X->memptr() : nullptr,
                         betat.data(),
                         first_item.data(),
                         second_item.data(),
                         s.data(),
                         dense ? S.data() : nullptr,
                         model.residuals};
    const sums_layout at(data);

    // Without items or persons there is nothing to visit (and no pointer into
    // an empty matrix may be formed).
    const uword persons_per_block = block_persons(N, J, at.size, model.block_responses);
    const uword blocks = J > 0 ? (N + persons_per_block - 1) / persons_per_block : 0;
    const int team = team_threads(threads, blocks);
    const block_function add_block = chosen_block_function();
    line_blocks scratch(static_cast<uword>(team), scratch_size(data));
    // Every block zeroes its own sums first; without blocks the totals are 0.
    line_blocks block_sums(std::max<uword>(blocks, 1), at.size, blocks == 0);
    run_blocks(blocks, team, [&](std::size_t block, std::size_t slot) {
        const uword first = block * persons_per_block;
        add_block(data, at, first, std::min(N, first + persons_per_block), scratch.block(slot),
                  block_sums.block(block));
    });
    // The tree runs over slices of the entries, on the same threads.
    const uword slice = 64;
    run_blocks((at.size + slice - 1) / slice, team, [&](std::size_t part, std::size_t) {
        add_by_tree(block_sums.block(0), block_sums.stride(), blocks, part * slice,
                    std::min<uword>(at.size, (part + 1) * slice));
    });
    const double* totals = block_sums.block(0);

    const double persons = static_cast<double>(N);
    fused_evaluation out;
    lane_sums loglik;
    loglik.low = load_quad(totals + at.loglik);
    loglik.high = load_quad(totals + at.loglik + quad_size);
    out.objective = -loglik.total() / persons;
    out.W.set_size(J, K);
    for (uword m = 0; m < K; ++m)
        for (uword j = 0; j < J; ++j)
            out.W.at(j, m) =
                -(totals[at.W + m * Jp + j] +
                  (totals[at.residual + j] - 2.0 * totals[at.responded + j]) * W.at(j, m)) /
                persons;
    out.b.set_size(J);
    for (uword j = 0; j < J; ++j) out.b(j) = -(0.5 * totals[at.residual + j]) / persons;
    out.beta.set_size(P, J);
    for (uword m = 0; m < P; ++m)
        for (uword j = 0; j < J; ++j) out.beta.at(m, j) = -totals[at.beta + m * Jp + j] / persons;
    out.interactions.set_size(pair_count);
    for (uword p = 0; p < pair_count; ++p) {
        const uword j = first_item[p], k = second_item[p];
        out.interactions(p) =
            dense ? -(totals[at.pairs + k * Jp + j] + totals[at.pairs + j * Jp + k]) / persons
                  : -totals[at.pairs + p] / persons;
    }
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
