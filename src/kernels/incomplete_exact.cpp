#include "kernels/incomplete_terms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace incomplete_terms {

namespace {

// The exact route for a person whose missing responses are few enough: the
// 2^|m| patterns y_m visited in Gray-code order (one missing response flips
// per step), twice when the gradient is wanted. With the traits integrated
// out the energy is E(y) = a'y + |W'y|^2 / 2; flipping observed item j
// changes it by f_j = (1 - 2 y_j)(a_j + r_j'u) + |r_j|^2 / 2 (u = W'y),
// and turning missing item k on adds g_k = a_k + r_k'u_{-k} + |r_k|^2 / 2.
// The walk keeps exp(E - shift), exp(f_j) and exp(g_k) and moves them by
// products (the flip of k multiplies exp(f_j) by exp(+-(1 - 2 y_j) r_j'r_k)
// and exp(g_l) by exp(+-r_l'r_k), from tables formed once per person), so
// that a pattern costs no exponential; every 2^8 patterns (at most 8 flips
// from there) they are formed afresh, and the shift is raised to keep
// exp(E - shift) at most 1 there.
class pattern_walk {
public:
    static constexpr std::uint64_t period = 256;

    pattern_walk(const model_view& m, uword i, person_scratch& s) : m_(m), s_(s)
    {
        const std::uint8_t* y = m.row(i);
        const uword O = s.observed.size(), M = s.missing.size(), K = m.K;
        for (uword j = 0; j < m.J; ++j) s.y[j] = y[j] == m.model.missing_code ? 0.0 : y[j];
        s.missing_y.assign(M, 0.0);
        const auto product = [&](uword j, uword k) {
            double sum = 0.0;
            for (uword c = 0; c < K; ++c) sum += m.W(j, c) * m.W(k, c);
            return sum;
        };
        for (uword n = 0; n < O; ++n) {
            s.sign[n] = 1.0 - 2.0 * s.y[s.observed[n]];
            s.half_norm[n] = 0.5 * product(s.observed[n], s.observed[n]);
        }
        s.observed_up.resize(M * O);
        s.observed_down.resize(M * O);
        s.missing_up.resize(M * M);
        s.missing_down.resize(M * M);
        for (uword bit = 0; bit < M; ++bit) {
            const uword k = s.missing[bit];
            for (uword n = 0; n < O; ++n) {
                const double change = std::exp(s.sign[n] * product(s.observed[n], k));
                s.observed_up[bit * O + n] = change;
                s.observed_down[bit * O + n] = 1.0 / change;
            }
            for (uword c = 0; c < M; ++c) {
                const double change = std::exp(product(s.missing[c], k));
                s.missing_up[bit * M + c] = change;
                s.missing_down[bit * M + c] = 1.0 / change;
            }
        }
    }

    // Calls visit(e) at every pattern, e = exp(E - shift), s.ratio holding
    // exp(f_j) per observed item, s.u, s.y and s.missing_y (the missing
    // items' responses side by side) the pattern's. At every fresh
    // start the shift is raised to the pattern's largest energy (its own or
    // a flip's) where that is above it, after raise(exp(old - new)).
    template <typename Raise, typename Visit>
    void walk(double& shift, Raise raise, Visit visit)
    {
        const model_view& m = m_;
        person_scratch& s = s_;
        const uword K = m.K, O = s.observed.size(), M = s.missing.size();
        for (const uword j : s.missing) s.y[j] = 0.0;
        std::fill(s.missing_y.begin(), s.missing_y.end(), 0.0);
        const std::uint64_t patterns = std::uint64_t(1) << M;
        double e = 0.0;
        for (std::uint64_t g = 0;; ++g) {
            if (g % period == 0) e = fresh(shift, raise);
            visit(e);
            if (g + 1 == patterns) break;
            // Gray code: step g + 1 flips the bit of its lowest set bit.
            uword bit = 0;
            while (((g + 1) >> bit & 1u) == 0) ++bit;
            const uword k = s.missing[bit];
            const bool on = s.y[k] == 0.0;
            e = on ? e * s.gain[bit] : e / s.gain[bit];
            s.y[k] = on ? 1.0 : 0.0;
            s.missing_y[bit] = s.y[k];
            for (uword c = 0; c < K; ++c) s.u[c] += on ? m.W(k, c) : -m.W(k, c);
            const double* observed = (on ? s.observed_up : s.observed_down).data() + bit * O;
            for (uword n = 0; n < O; ++n) s.ratio[n] *= observed[n];
            const double* missing = (on ? s.missing_up : s.missing_down).data() + bit * M;
            for (uword c = 0; c < M; ++c)
                if (c != bit) s.gain[c] *= missing[c];
        }
    }

private:
    // u, exp(f_j) and exp(g_k) from the pattern's responses; returns
    // exp(E - shift).
    template <typename Raise>
    double fresh(double& shift, Raise raise)
    {
        const model_view& m = m_;
        person_scratch& s = s_;
        const uword K = m.K, O = s.observed.size(), M = s.missing.size();
        double energy = 0.0;
        std::fill(s.u.begin(), s.u.end(), 0.0);
        for (uword j = 0; j < m.J; ++j)
            if (s.y[j] == 1.0) {
                energy += s.a[j];
                for (uword c = 0; c < K; ++c) s.u[c] += m.W(j, c);
            }
        for (uword c = 0; c < K; ++c) energy += 0.5 * s.u[c] * s.u[c];
        const auto field = [&](uword j) {
            double sum = s.a[j];
            for (uword c = 0; c < K; ++c) sum += m.W(j, c) * s.u[c];
            return sum;
        };
        double top = energy;
        for (uword n = 0; n < O; ++n) {
            const double f = s.sign[n] * field(s.observed[n]) + s.half_norm[n];
            top = std::max(top, energy + f);
            s.ratio[n] = std::exp(f);
        }
        for (uword c = 0; c < M; ++c) {
            const uword k = s.missing[c];
            double norm = 0.0;
            for (uword d = 0; d < K; ++d) norm += m.W(k, d) * m.W(k, d);
            s.gain[c] = std::exp(field(k) - s.y[k] * norm + 0.5 * norm);
        }
        if (top > shift) {
            raise(std::exp(shift - top));
            shift = top;
        }
        return std::exp(energy - shift);
    }

    const model_view& m_;
    person_scratch& s_;
};

}  // namespace

double exact_person(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                    double* logits)
{
    const uword J = m.J, K = m.K, O = s.observed.size();
    const std::uint8_t* y = m.row(i);
    // The mode and its covariance are only reported, with the per-person
    // values (when logits are asked for): the walks do not use them, so the
    // fit's evaluations and the persons' scores skip the mode search.
    std::fill(s.t.begin(), s.t.end(), 0.0);
    if (logits) {
        find_mode(m, i, s, none);
        if (!invert_precision(s))
            std::fill(s.G.begin(), s.G.end(), std::numeric_limits<double>::quiet_NaN());
    }

    pattern_walk patterns(m, i, s);
    double shift = -std::numeric_limits<double>::infinity(), Z = 0.0;
    std::fill(s.flipped.begin(), s.flipped.end(), 0.0);
    std::fill(s.ones.begin(), s.ones.end(), 0.0);
    std::fill(s.zeros.begin(), s.zeros.end(), 0.0);
    const auto raise = [&](double scale) {
        Z *= scale;
        for (uword n = 0; n < O; ++n) s.flipped[n] *= scale;
        for (const uword j : s.missing) {
            s.ones[j] *= scale;
            s.zeros[j] *= scale;
        }
    };
    patterns.walk(shift, raise, [&](double weight) {
        Z += weight;
        for (uword n = 0; n < O; ++n) s.flipped[n] += weight * s.ratio[n];
        // Without branches: the responses of the patterns in turn are
        // unpredictable.
        if (logits)
            for (uword c = 0; c < s.missing.size(); ++c) {
                s.ones[s.missing[c]] += s.missing_y[c] * weight;
                s.zeros[s.missing[c]] += (1.0 - s.missing_y[c]) * weight;
            }
    });
    double l = 0.0;
    const double log_Z = std::log(Z);
    for (uword n = 0; n < O; ++n) {
        l += log_Z - std::log(Z + s.flipped[n]);
        if (logits) {
            const uword j = s.observed[n];
            const double towards = std::log(s.flipped[n]) - log_Z;
            logits[j] = y[j] == 1 ? -towards : towards;
        }
    }
    if (logits)
        for (const uword j : s.missing) logits[j] = std::log(s.ones[j]) - std::log(s.zeros[j]);
    if (!out.W) return l;

    // dl/dE of a pattern's own energy (times exp(E - shift)) and of its
    // flips' (each with its Z + Z_j). The shift is final: the second walk
    // never raises it.
    double own = static_cast<double>(O) / Z;
    for (uword n = 0; n < O; ++n) {
        s.flipped[n] = -1.0 / (Z + s.flipped[n]);
        own += s.flipped[n];
    }
    std::fill(s.dW.begin(), s.dW.end(), 0.0);
    std::fill(s.da.begin(), s.da.end(), 0.0);
    // Per observed item the sums of its flips' weights c_j and of c_j u;
    // what every observed 1 takes: the sums of C u + v and of C below.
    // The flips' rows d r_j sit side by side for the loop over them.
    const uword M = s.missing.size();
    s.flip_weight.assign(O, 0.0);
    s.flip_moment.assign(O * K, 0.0);
    s.flip_rows.resize(O * K);
    for (uword n = 0; n < O; ++n)
        for (uword k = 0; k < K; ++k) s.flip_rows[n * K + k] = s.sign[n] * m.W(s.observed[n], k);
    std::fill(s.observed_gradient.begin(), s.observed_gradient.end(), 0.0);
    double observed_ones = 0.0;
    double* __restrict weight_sum = s.flip_weight.data();
    double* __restrict moment = s.flip_moment.data();
    double* __restrict row = s.row.data();
    const double* __restrict rows = s.flip_rows.data();
    const double* __restrict coefficient = s.flipped.data();
    const double* __restrict ratio = s.ratio.data();
    const double* __restrict u = s.u.data();
    s.missing_weight.assign(M, 0.0);
    s.missing_moment.assign(M * K, 0.0);
    double* __restrict missing_weight = s.missing_weight.data();
    double* __restrict missing_moment = s.missing_moment.data();
    const double* __restrict missing_y = s.missing_y.data();
    patterns.walk(shift, [](double) {}, [&](double base) {
        // The flips' statistics (y + d e_j)(u + d r_j)' add up to
        // C y u' + y v' + sum_j c_j e_j (d u + r_j)', C the sum of all
        // weights and v = sum_j c_j d r_j.
        double C = base * own;
        for (uword k = 0; k < K; ++k) row[k] = 0.0;
        for (uword n = 0; n < O; ++n) {
            const double c = base * ratio[n] * coefficient[n];
            C += c;
            weight_sum[n] += c;
            for (uword k = 0; k < K; ++k) {
                moment[n * K + k] += c * u[k];
                row[k] += c * rows[n * K + k];
            }
        }
        for (uword k = 0; k < K; ++k) {
            row[k] += C * u[k];
            s.observed_gradient[k] += row[k];
        }
        observed_ones += C;
        // Without branches, as above.
        for (uword c = 0; c < M; ++c) {
            const double on = missing_y[c];
            missing_weight[c] += on * C;
            for (uword k = 0; k < K; ++k) missing_moment[c * K + k] += on * row[k];
        }
    });
    for (uword c = 0; c < M; ++c) {
        const uword j = s.missing[c];
        s.da[j] += missing_weight[c];
        for (uword k = 0; k < K; ++k) s.dW[k * J + j] += missing_moment[c * K + k];
    }
    for (uword n = 0; n < O; ++n) {
        const uword j = s.observed[n];
        s.da[j] += s.sign[n] * weight_sum[n] + (y[j] == 1 ? observed_ones : 0.0);
        for (uword k = 0; k < K; ++k)
            s.dW[k * J + j] += s.sign[n] * moment[n * K + k] + weight_sum[n] * m.W(j, k) +
                               (y[j] == 1 ? s.observed_gradient[k] : 0.0);
    }
    for (uword j = 0; j < J; ++j) {
        for (uword k = 0; k < K; ++k) out.W[k * J + j] += s.dW[k * J + j];
        add_intercept_gradient(m, i, j, s.da[j], out);
    }
    return l;
}

}  // namespace incomplete_terms
