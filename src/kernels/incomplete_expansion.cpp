#include "kernels/incomplete_terms.h"

#include "kernels/softplus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace incomplete_terms {

namespace {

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

}  // namespace

double expansion_person(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                        double* logits)
{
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

}  // namespace incomplete_terms
