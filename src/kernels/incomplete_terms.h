// The terms of one person with missing responses (kernels/incomplete_pass.h)
// that both routes share: the person's scratch and view of the model, the
// precision H of the traits and its inverse, the log posterior and its
// mode. The expansion's terms are in incomplete_expansion.cpp, the exact
// route's pattern walk in incomplete_exact.cpp, the pass over the persons
// in incomplete_pass.cpp.
#ifndef POKAV_KERNELS_INCOMPLETE_TERMS_H
#define POKAV_KERNELS_INCOMPLETE_TERMS_H

#include "kernels/incomplete_pass.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace incomplete_terms {

using arma::uword;

// logistic(u) and 1 - logistic(u), each without cancellation.
struct logistic_pair {
    double p;
    double q;
};

inline logistic_pair logistic(double u)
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

// Adds to the gradient accumulators (each may be null, then all are):
// dW (J x K column-major), db (J) and dbeta (P x J column-major).
struct gradient_sinks {
    double* W = nullptr;
    double* b = nullptr;
    double* beta = nullptr;
};

// No item is left out of the conditioning responses.
constexpr uword none = static_cast<uword>(-1);

// Sorts the person's items into observed and missing and forms a_i.
void read_person(const model_view& m, uword i, person_scratch& s);

// H = I - sum w_m r_m r_m' with pi_m, w_m and s_m = r_m't at the point t.
void form_precision(const model_view& m, person_scratch& s);

// The Cholesky factor of H into chol and H^-1 into G; false where H is not
// positive definite.
bool invert_precision(person_scratch& s);

void add_intercept_gradient(const model_view& m, uword i, uword j, double da,
                            const gradient_sinks& out);

// The log posterior h of theta (up to a constant) at s.t given the observed
// responses but `left_out`, with its gradient into s.g, and H with pi, w and
// s of the missing items at s.t.
double log_posterior(const model_view& m, uword i, person_scratch& s, uword left_out);

// The posterior mode given the observed responses but `left_out` into s.t
// (see incomplete_pass.h), from s.t as it is, leaving H, pi, w and s at it.
void find_mode(const model_view& m, uword i, person_scratch& s, uword left_out);

// Person i's l_i by the expansion, from the person as read_person() left
// it, adding its gradient into out (see person_loglik in incomplete_pass.cpp).
double expansion_person(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                        double* logits);

// l_i = sum over observed j of log Z - log(Z + Z_j), Z the sum of exp(E)
// over the patterns and Z_j that with y_j flipped; its gradient sums each
// pattern's sufficient statistics (y for a, y u' for W) weighed by the
// derivative of l_i in its terms, which the first walk's sums give.
double exact_person(const model_view& m, uword i, person_scratch& s, const gradient_sinks& out,
                    double* logits);

}  // namespace incomplete_terms

#endif
