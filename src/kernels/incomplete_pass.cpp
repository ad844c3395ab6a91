#include "kernels/incomplete_pass.h"

#include "kernels/softplus.h"
#include "parallel/thread_team.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using arma::uword;

// logistic(u) and 1 - logistic(u), each without cancellation.
struct logistic_pair {
    double p;
    double q;
};

logistic_pair logistic(double u)
{
    if (u >= 0.0) {
        const double e = std::exp(-u);
        return {1.0 / (1.0 + e), e / (1.0 + e)};
    }
    const double e = std::exp(u);
    return {e / (1.0 + e), 1.0 / (1.0 + e)};
}

// What one person's terms need, sized once per thread.
struct person_scratch {
    uword J, K;
    std::vector<uword> observed, missing;
    std::vector<double> a;             // intercepts a_i
    std::vector<double> H, G, chol;    // K x K, column-major
    std::vector<double> v, g, P, t;    // K
    std::vector<double> from, ascent;  // K, for the mode and its derivative
    std::vector<double> mode, mode_covariance;  // the mode given every observed response
    // sum of the observed y_k r_k; what every observed 1 adds to its
    // loadings' gradient (through v, and through the modes' derivative)
    std::vector<double> observed_sum, observed_gradient;
    std::vector<double> p;             // H^-1 r_o, K per observed item
    std::vector<double> e;             // residual per observed item
    std::vector<double> pi, w, s;      // per missing item
    std::vector<double> C;             // K x K
    // The exact route: the responses of the pattern visited, u = W'y there,
    // per observed item its sign 1 - 2 y_j, |r_j|^2 / 2, exp of the energy
    // change of its flip and the flipped sums Z_j, per missing item exp of
    // the change of turning it on and the sums where it is 1 and 0; the
    // person's gradient in W (J x K) and a.
    std::vector<double> y, u, sign, half_norm, ratio, gain, flipped, ones, zeros;
    std::vector<double> dW, da, row;
    // The walk's tables, per missing item (rows) and observed or missing item.
    std::vector<double> observed_up, observed_down, missing_up, missing_down;
    std::vector<double> flip_weight, flip_moment, flip_rows;
    std::vector<double> missing_y, missing_weight, missing_moment;

    person_scratch(uword items, uword dimensions)
        : J(items), K(dimensions), a(items), H(dimensions * dimensions),
          G(dimensions * dimensions), chol(dimensions * dimensions), v(dimensions),
          g(dimensions), P(dimensions), t(dimensions), from(dimensions),
          ascent(dimensions), mode(dimensions), mode_covariance(dimensions * dimensions),
          observed_sum(dimensions), observed_gradient(dimensions),
          p(items * dimensions), e(items),
          pi(items), w(items), s(items), C(dimensions * dimensions), y(items), u(dimensions),
          sign(items), half_norm(items), ratio(items), gain(items), flipped(items), ones(items), zeros(items),
          dW(items * dimensions), da(items), row(dimensions)
    {
        observed.reserve(items);
        missing.reserve(items);
    }
};

struct model_view {
    const incomplete_model& model;
    uword J, K, P;

    double W(uword j, uword k) const { return model.W.at(j, k); }
    const std::uint8_t* row(uword i) const { return model.responses + i * J; }
};

// Sorts the person's items into observed and missing and forms a_i.
void read_person(const model_view& m, uword i, person_scratch& s)
{
    const std::uint8_t* y = m.row(i);
    s.observed.clear();
    s.missing.clear();
    for (uword j = 0; j < m.J; ++j) {
        (y[j] == m.model.missing_code ? s.missing : s.observed).push_back(j);
        double a = 0.5 * m.model.b(j);
        for (uword c = 0; c < m.P; ++c) a += m.model.X->at(i, c) * m.model.beta->at(c, j);
        s.a[j] = a;
    }
    std::fill(s.observed_sum.begin(), s.observed_sum.end(), 0.0);
    for (const uword j : s.observed)
        if (y[j] == 1)
            for (uword k = 0; k < m.K; ++k) s.observed_sum[k] += m.W(j, k);
}

// H = I - sum w_m r_m r_m' with pi_m, w_m and s_m = r_m't at the point t.
void form_precision(const model_view& m, person_scratch& s)
{
    const uword K = m.K;
    for (uword c = 0; c < K; ++c)
        for (uword r = 0; r < K; ++r) s.H[c * K + r] = r == c ? 1.0 : 0.0;
    for (const uword j : s.missing) {
        double projection = 0.0;
        for (uword k = 0; k < K; ++k) projection += m.W(j, k) * s.t[k];
        const logistic_pair l = logistic(projection + s.a[j]);
        s.s[j] = projection;
        s.pi[j] = l.p;
        s.w[j] = l.p * l.q;
        for (uword c = 0; c < K; ++c)
            for (uword r = 0; r < K; ++r) s.H[c * K + r] -= s.w[j] * m.W(j, r) * m.W(j, c);
    }
}

// The Cholesky factor of H into chol and H^-1 into G; false where H is not
// positive definite.
bool invert_precision(person_scratch& s)
{
    const uword K = s.K;
    std::vector<double>& L = s.chol;
    for (uword c = 0; c < K; ++c) {
        for (uword r = c; r < K; ++r) {
            double sum = s.H[c * K + r];
            for (uword k = 0; k < c; ++k) sum -= L[k * K + r] * L[k * K + c];
            if (r == c) {
                if (!(sum > 0.0)) return false;
                L[c * K + c] = std::sqrt(sum);
            } else {
                L[c * K + r] = sum / L[c * K + c];
            }
        }
    }
    // Column c of H^-1 solves L L' x = e_c.
    for (uword c = 0; c < K; ++c) {
        double* x = &s.G[c * K];
        for (uword r = 0; r < K; ++r) {
            double sum = r == c ? 1.0 : 0.0;
            for (uword k = 0; k < r; ++k) sum -= L[k * K + r] * x[k];
            x[r] = sum / L[r * K + r];
        }
        for (uword r = K; r-- > 0;) {
            double sum = x[r];
            for (uword k = r + 1; k < K; ++k) sum -= L[r * K + k] * x[k];
            x[r] = sum / L[r * K + r];
        }
    }
    return true;
}

// Adds to the gradient accumulators (each may be null, then all are):
// dW (J x K column-major), db (J) and dbeta (P x J column-major).
struct gradient_sinks {
    double* W = nullptr;
    double* b = nullptr;
    double* beta = nullptr;
};

void add_intercept_gradient(const model_view& m, uword i, uword j, double da,
                            const gradient_sinks& out)
{
    out.b[j] += 0.5 * da;
    for (uword c = 0; c < m.P; ++c) out.beta[j * m.P + c] += m.model.X->at(i, c) * da;
}

// No item is left out of the conditioning responses.
constexpr uword none = static_cast<uword>(-1);

// The log posterior h of theta (up to a constant) at s.t given the observed
// responses but `left_out`, with its gradient into s.g, and H with pi, w and
// s of the missing items at s.t.
double log_posterior(const model_view& m, uword i, person_scratch& s, uword left_out)
{
    const uword K = m.K;
    const std::uint8_t* y = m.row(i);
    double h = 0.0;
    for (uword k = 0; k < K; ++k) {
        s.g[k] = -s.t[k];
        h -= 0.5 * s.t[k] * s.t[k];
    }
    const bool without = left_out != none && y[left_out] == 1;
    for (uword k = 0; k < K; ++k) {
        const double given = s.observed_sum[k] - (without ? m.W(left_out, k) : 0.0);
        s.g[k] += given;
        h += given * s.t[k];
    }
    form_precision(m, s);
    for (const uword j : s.missing) {
        h += softplus(s.s[j] + s.a[j]);
        for (uword k = 0; k < K; ++k) s.g[k] += s.pi[j] * m.W(j, k);
    }
    return h;
}

double largest_entry(const std::vector<double>& x)
{
    double largest = 0.0;
    for (const double v : x) largest = std::max(largest, std::abs(v));
    return largest;
}

// The posterior mode given the observed responses but `left_out` into s.t
// (see the header), from s.t as it is, leaving H, pi, w and s at it.
void find_mode(const model_view& m, uword i, person_scratch& s, uword left_out)
{
    const uword K = m.K;
    double h = log_posterior(m, i, s, left_out);
    for (int step = 0; step < 200 && largest_entry(s.g) > 1e-12; ++step) {
        s.from = s.t;
        s.ascent = s.g;
        const double before = largest_entry(s.ascent);
        bool newton = invert_precision(s);
        if (newton) {
            // Newton's direction, halved until h does not fall; near the
            // mode h changes below its rounding, and a smaller gradient
            // decides there.
            for (uword r = 0; r < K; ++r) {
                double d = 0.0;
                for (uword c = 0; c < K; ++c) d += s.G[c * K + r] * s.ascent[c];
                s.P[r] = d;
            }
            newton = false;
            for (double length = 1.0; !newton && length > 1e-9; length *= 0.5) {
                for (uword r = 0; r < K; ++r) s.t[r] = s.from[r] + length * s.P[r];
                const double trial = log_posterior(m, i, s, left_out);
                newton = trial > h || (trial >= h - 1e-13 * (1.0 + std::abs(h)) &&
                                       largest_entry(s.g) < before);
                if (newton) h = trial;
            }
        }
        if (!newton) {
            for (uword k = 0; k < K; ++k) s.t[k] = s.from[k] + s.ascent[k];
            h = log_posterior(m, i, s, left_out);
        }
    }
    // One more Newton step takes the mode to rounding: the objective moves
    // with t, and a t that stopped anywhere within the tolerance would make
    // it rough on the scale of the optimiser's last steps.
    if (invert_precision(s)) {
        for (uword r = 0; r < K; ++r) {
            double d = 0.0;
            for (uword c = 0; c < K; ++c) d += s.G[c * K + r] * s.g[c];
            s.t[r] += d;
        }
    }
    form_precision(m, s);
}

// The mode from the mode given every observed response, or, where that
// search ends where H is not positive definite (at a saddle between two
// maxima: a trait that the missing responses could put at either end),
// from theta = 0. Leaves H, pi, w and s at the point, and returns whether
// it is a maximum.
bool find_mode_given_others(const model_view& m, uword i, person_scratch& s, uword left_out)
{
    s.t = s.mode;
    find_mode(m, i, s, left_out);
    if (invert_precision(s)) return true;
    std::fill(s.t.begin(), s.t.end(), 0.0);
    find_mode(m, i, s, left_out);
    return invert_precision(s);
}

// v = sum of the observed y_k r_k + sum of the missing c_m r_m at s.t, and
// g = H^-1 v (G must hold H^-1).
void form_linear_term(const model_view& m, person_scratch& s)
{
    const uword K = m.K;
    s.v = s.observed_sum;
    for (const uword j : s.missing) {
        const double c = s.pi[j] - s.w[j] * s.s[j];
        for (uword k = 0; k < K; ++k) s.v[k] += c * m.W(j, k);
    }
    for (uword r = 0; r < K; ++r) {
        double sum = 0.0;
        for (uword c = 0; c < K; ++c) sum += s.G[c * K + r] * s.v[c];
        s.g[r] = sum;
    }
}

// The terms y_o eta_o - softplus(eta_o) of the observed items `terms` (n
// entries of s.observed from `first`) around s.t, where H, G, v and g are
// formed; adds their gradient into out. With `moving`, s.t is the mode
// given the observed responses but `left_out`, and the gradient includes
// the mode's derivative.
double terms_at_point(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                      uword first, uword n_terms, bool moving, uword left_out, double* logits)
{
    const uword K = m.K;
    const std::uint8_t* y = m.row(i);
    double l = 0.0;
    for (uword n = first; n < first + n_terms; ++n) {
        const uword j = s.observed[n];
        const double yj = y[j];
        double* p = &s.p[n * K];
        double rg = 0.0, rp = 0.0;
        for (uword r = 0; r < K; ++r) {
            double sum = 0.0;
            for (uword c = 0; c < K; ++c) sum += s.G[c * K + r] * m.W(j, c);
            p[r] = sum;
        }
        for (uword k = 0; k < K; ++k) {
            rg += m.W(j, k) * s.g[k];
            rp += m.W(j, k) * p[k];
        }
        const double eta = rg + (0.5 - yj) * rp + s.a[j];
        l += yj * eta - softplus(eta);
        s.e[n] = yj - logistic(eta).p;
        if (logits) logits[j] = eta;
    }
    if (!out.W) return l;

    // P = sum e_o p_o and the symmetric part of C = sum e_o q_o p_o',
    // q_o = g + (1/2 - y_o) p_o, over the terms: the derivatives of l
    // through v and H.
    std::fill(s.P.begin(), s.P.end(), 0.0);
    std::fill(s.C.begin(), s.C.end(), 0.0);
    for (uword n = first; n < first + n_terms; ++n) {
        const double yj = y[s.observed[n]], e = s.e[n];
        const double* p = &s.p[n * K];
        for (uword k = 0; k < K; ++k) s.P[k] += e * p[k];
        for (uword c = 0; c < K; ++c)
            for (uword r = 0; r < K; ++r) {
                const double qr = s.g[r] + (0.5 - yj) * p[r], qc = s.g[c] + (0.5 - yj) * p[c];
                s.C[c * K + r] += 0.5 * e * (qr * p[c] + qc * p[r]);
            }
    }
    for (uword n = first; n < first + n_terms; ++n) {
        const uword j = s.observed[n];
        const double yj = y[j], e = s.e[n];
        const double* p = &s.p[n * K];
        for (uword k = 0; k < K; ++k) out.W[k * m.J + j] += e * (s.g[k] + (1.0 - 2.0 * yj) * p[k]);
        add_intercept_gradient(m, i, j, e, out);
    }
    // Every observed response enters v.
    for (uword k = 0; k < K; ++k) s.observed_gradient[k] += s.P[k];
    // dl/dt, for the derivative of the mode.
    std::fill(s.ascent.begin(), s.ascent.end(), 0.0);
    for (const uword j : s.missing) {
        double alpha = 0.0, quadratic = 0.0;
        for (uword k = 0; k < K; ++k) alpha += s.P[k] * m.W(j, k);
        for (uword c = 0; c < K; ++c)
            for (uword r = 0; r < K; ++r) quadratic += m.W(j, r) * s.C[c * K + r] * m.W(j, c);
        const double pi = s.pi[j], w = s.w[j];
        const double c_m = pi - w * s.s[j];
        // Through u = r't + a: pi, w and w * (r't) all move.
        const double kappa = alpha * w * (1.0 - (1.0 - 2.0 * pi) * s.s[j]) +
                             quadratic * w * (1.0 - 2.0 * pi);
        for (uword k = 0; k < K; ++k) {
            double Cr = 0.0;
            for (uword c = 0; c < K; ++c) Cr += s.C[c * K + k] * m.W(j, c);
            out.W[k * m.J + j] += (kappa - alpha * w) * s.t[k] + c_m * s.P[k] + 2.0 * w * Cr;
            s.ascent[k] += (kappa - alpha * w) * m.W(j, k);
        }
        add_intercept_gradient(m, i, j, kappa, out);
    }
    if (!moving || s.missing.empty()) return l;

    // lambda' dphi with lambda = H^-1 dl/dt, phi = the gradient of h: the
    // sum of the conditioning y_k r_k, plus sum_m pi_m r_m, less t.
    for (uword r = 0; r < K; ++r) {
        double sum = 0.0;
        for (uword c = 0; c < K; ++c) sum += s.G[c * K + r] * s.ascent[c];
        s.from[r] = sum;
    }
    const std::vector<double>& lambda = s.from;
    for (uword k = 0; k < K; ++k) s.observed_gradient[k] += lambda[k];
    if (left_out != none && y[left_out] == 1)
        for (uword k = 0; k < K; ++k) out.W[k * m.J + left_out] -= lambda[k];
    for (const uword j : s.missing) {
        double along = 0.0;
        for (uword k = 0; k < K; ++k) along += lambda[k] * m.W(j, k);
        const double shift = s.w[j] * along;
        for (uword k = 0; k < K; ++k) out.W[k * m.J + j] += s.pi[j] * lambda[k] + shift * s.t[k];
        add_intercept_gradient(m, i, j, shift, out);
    }
    return l;
}

// A missing item's logit given the observed responses: its own expansion
// leaves H and v (H_j = H + w r r', v_j = v - c r), and with p = H^-1 r,
// d = 1 + w r'p, Sherman-Morrison gives H_j^-1 r = p / d, so
// eta_j = (p'v_j + r'p / 2) / d + a_j.
void add_missing_logits(const model_view& m, person_scratch& s, double* logits)
{
    const uword K = m.K;
    for (const uword j : s.missing) {
        double rp = 0.0, pv = 0.0;
        for (uword r = 0; r < K; ++r) {
            double p = 0.0;
            for (uword c = 0; c < K; ++c) p += s.G[c * K + r] * m.W(j, c);
            rp += m.W(j, r) * p;
            pv += p * s.v[r];
        }
        const double d = 1.0 + s.w[j] * rp, c_j = s.pi[j] - s.w[j] * s.s[j];
        logits[j] = (pv - c_j * rp + 0.5 * rp) / d + s.a[j];
    }
}

// What the terms left in s.observed_gradient for every observed 1.
void add_observed_gradient(const model_view& m, uword i, const person_scratch& s,
                           const gradient_sinks& out)
{
    if (!out.W) return;
    const std::uint8_t* y = m.row(i);
    for (const uword j : s.observed)
        if (y[j] == 1)
            for (uword k = 0; k < m.K; ++k) out.W[k * m.J + j] += s.observed_gradient[k];
}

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

// l_i = sum over observed j of log Z - log(Z + Z_j), Z the sum of exp(E)
// over the patterns and Z_j that with y_j flipped; its gradient sums each
// pattern's sufficient statistics (y for a, y u' for W) weighed by the
// derivative of l_i in its terms, which the first walk's sums give.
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

// Person i's l_i, adding its gradient into out; the point reported (s.t),
// the covariance (s.G) and the missing items' logits are those of the mode
// given every observed response.
double person_loglik(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                     double* logits = nullptr)
{
    read_person(m, i, s);
    if (m.model.T == nullptr && !s.missing.empty() && m.model.exact_limit >= 0 &&
        s.missing.size() <= static_cast<uword>(m.model.exact_limit))
        return exact_person(m, i, s, out, logits);
    const uword K = m.K, O = s.observed.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool given = m.model.T != nullptr && !s.missing.empty();
    if (given) {
        for (uword k = 0; k < K; ++k) s.t[k] = m.model.T->at(k, i);
        form_precision(m, s);
    } else {
        std::fill(s.t.begin(), s.t.end(), 0.0);
        find_mode(m, i, s, none);
    }
    if (!invert_precision(s)) {
        if (logits) std::fill(logits, logits + m.J, nan);
        std::fill(s.G.begin(), s.G.end(), nan);
        return O == 0 ? 0.0 : nan;
    }
    form_linear_term(m, s);
    if (logits) add_missing_logits(m, s, logits);
    std::fill(s.observed_gradient.begin(), s.observed_gradient.end(), 0.0);
    // One point for every observed item: the given one, or without missing
    // responses (where the point plays no part).
    if (given || s.missing.empty()) {
        const double l = terms_at_point(m, i, s, out, 0, O, false, none, logits);
        add_observed_gradient(m, i, s, out);
        return l;
    }

    // Each observed item's conditional around the mode given the other
    // observed responses: the expansion then never sees the response it
    // predicts. The full mode is the start of each search and what is
    // reported.
    s.mode = s.t;
    s.mode_covariance = s.G;
    double l = 0.0;
    for (uword n = 0; n < O && !std::isnan(l); ++n) {
        const uword left_out = s.observed[n];
        if (!find_mode_given_others(m, i, s, left_out)) {
            l = nan;
            break;
        }
        form_linear_term(m, s);
        l += terms_at_point(m, i, s, out, n, 1, true, left_out, logits);
    }
    s.t = s.mode;
    s.G = s.mode_covariance;
    add_observed_gradient(m, i, s, out);
    return l;
}

void check_model(const incomplete_model& model)
{
    const uword J = model.W.n_rows, K = model.W.n_cols, N = model.persons;
    const auto refuse = [](const std::string& what) { throw std::invalid_argument(what); };
    if (model.b.n_elem != J) refuse("b must have one entry per item");
    if (model.T && (model.T->n_rows != K || model.T->n_cols != N))
        refuse("the expansion points must be " + std::to_string(K) + " x " + std::to_string(N));
    if ((model.X == nullptr) != (model.beta == nullptr)) refuse("X and beta go together");
    if (model.X && (model.X->n_rows != N || model.beta->n_rows != model.X->n_cols ||
                    model.beta->n_cols != J))
        refuse("X must have one row per person and beta one column per item");
    if (N > 0 && J > 0 && model.responses == nullptr) refuse("the responses are missing");
}

model_view view_of(const incomplete_model& model)
{
    return {model, model.W.n_rows, model.W.n_cols, model.X ? model.X->n_cols : 0};
}

}  // namespace

incomplete_evaluation evaluate_incomplete(const incomplete_model& model, int threads,
                                          bool per_person)
{
    check_model(model);
    const model_view m = view_of(model);
    const uword N = model.persons, J = m.J, K = m.K, P = m.P;
    const uword size = 1 + J * K + J + P * J;
    const uword blocks = J > 0 ? (N + incomplete_block_persons - 1) / incomplete_block_persons : 0;
    const int team = team_threads(threads, blocks);

    incomplete_evaluation out;
    if (per_person) out.per_person.zeros(N);
    out.T.zeros(K, N);
    if (per_person) {
        out.covariance.zeros(K * K, N);
        out.logits.zeros(J, N);
    }
    // Every block fills its own sums, added in block order after the pass.
    std::vector<double> sums(blocks * size, 0.0);
    std::vector<person_scratch> scratch(team, person_scratch(J, K));
    run_blocks(blocks, team, [&](std::size_t block, std::size_t slot) {
        double* partial = &sums[block * size];
        const gradient_sinks sinks{partial + 1, partial + 1 + J * K, partial + 1 + J * K + J};
        const uword first = block * incomplete_block_persons;
        const uword last = std::min(N, first + incomplete_block_persons);
        person_scratch& s = scratch[slot];
        for (uword i = first; i < last; ++i) {
            const double l =
                person_loglik(m, i, s, sinks, per_person ? out.logits.colptr(i) : nullptr);
            partial[0] += l;
            for (uword k = 0; k < K; ++k) out.T(k, i) = s.t[k];
            if (per_person) {
                out.per_person(i) = l;
                std::copy(s.G.begin(), s.G.end(), out.covariance.colptr(i));
            }
        }
    });
    std::vector<double> totals(size, 0.0);
    for (uword block = 0; block < blocks; ++block)
        for (uword k = 0; k < size; ++k) totals[k] += sums[block * size + k];

    out.loglik = totals[0];
    out.W = arma::mat(&totals[1], J, K);
    out.b = arma::vec(&totals[1 + J * K], J);
    out.beta = arma::mat(&totals[1 + J * K + J], P, J);
    return out;
}

double incomplete_person(const incomplete_model& model, arma::uword person, double* score)
{
    const model_view m = view_of(model);
    const uword J = m.J, K = m.K;
    person_scratch scratch(J, K);
    const gradient_sinks sinks{score, score + J * K, score + J * K + J};
    return person_loglik(m, person, scratch, sinks);
}
