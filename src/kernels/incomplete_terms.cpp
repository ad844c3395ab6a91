/*
 * Supplies the steps of one person's expansion: sorting the responses, forming H at the point s.t,
 * inverting it, and climbing to the mode. Results stay in the scratch, so order matters:
 * read_person comes first, as the rest use its lists, intercepts and observed_sum. Moving s.t
 * leaves pi, w and H stale until form_precision runs again, and s.G stale until invert_precision
 * follows.
 */
#include "kernels/incomplete_terms.h"

#include "kernels/softplus.h"

#include <algorithm>
#include <cmath>

namespace incomplete_terms {

namespace {

double largest_entry(const std::vector<double>& x)
{
    double largest = 0.0;
    for (const double v : x) largest = std::max(largest, std::abs(v));
    return largest;
}

}  // namespace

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

// Cholesky factor first, then one pair of triangular solves per column. H is left intact, and on
// failure G keeps its earlier contents, since it is written only once the factor is complete.
bool invert_precision(person_scratch& s)
{
    const uword K = s.K;
    std::vector<double>& L = s.chol;
    for (uword c = 0; c < K; ++c) {
        for (uword r = c; r < K; ++r) {
            double sum = s.H[c * K + r];
            for (uword k = 0; k < c; ++k) sum -= L[k * K + r] * L[k * K + c];
            if (r == c) {
                // Written as a negation so that a NaN pivot fails too.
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
        // Back substitution in place; the decrement inside the test lets the unsigned index visit
        // 0 and stop.
        for (uword r = K; r-- > 0;) {
            double sum = x[r];
            for (uword k = r + 1; k < K; ++k) sum -= L[r * K + k] * x[k];
            x[r] = sum / L[r * K + r];
        }
    }
    return true;
}

// da is the derivative with respect to a_j = b_j / 2 + x_i'beta_j: da = 0.4 adds 0.2 to b_j's
// entry, and 1.2 to the beta entry of a covariate equal to 3.
void add_intercept_gradient(const model_view& m, uword i, uword j, double da,
                            const gradient_sinks& out)
{
    out.b[j] += 0.5 * da;
    for (uword c = 0; c < m.P; ++c) out.beta[j * m.P + c] += m.model.X->at(i, c) * da;
}

// Returns h at s.t and leaves its gradient in s.g, with pi, w and H refreshed for that point.
double log_posterior(const model_view& m, uword i, person_scratch& s, uword left_out)
{
    const uword K = m.K;
    const std::uint8_t* y = m.row(i);
    double h = 0.0;
    for (uword k = 0; k < K; ++k) {
        s.g[k] = -s.t[k];
        h -= 0.5 * s.t[k] * s.t[k];
    }
    // Only a response of 1 was added to observed_sum, so leaving out a 0 changes nothing.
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

// Climbs from the s.t the caller has set. With nothing missing H is the identity, so the first
// Newton step from 0 lands on observed_sum.
void find_mode(const model_view& m, uword i, person_scratch& s, uword left_out)
{
    const uword K = m.K;
    double h = log_posterior(m, i, s, left_out);
    for (int step = 0; step < 200 && largest_entry(s.g) > 1e-12; ++step) {
        // Each trial overwrites s.t and s.g, so the start and its gradient are kept for the
        // halvings and the fallback.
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
            // The gradient contains -t, so this cancels the old point and lands on the
            // conditioning responses' sum plus the sum of pi_m r_m.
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
    // The last step moved s.t, so H, pi and w are formed again; G still belongs to the previous
    // point, and callers invert afterwards.
    form_precision(m, s);
}

}  // namespace incomplete_terms
