#include "low_level/missing/missing.h"

#include "checked_size.h"
#include "kernels/softplus.h"

#include <cmath>

namespace {

// E = exp(r'*t + a) as a 1x1 product, so that a t of the wrong length is
// reported as a "matrix multiplication" dimension error.
double expansion_exp(const arma::vec& r, double a, const arma::vec& t)
{
    const arma::mat E = arma::exp(r.t() * t + a);
    return E(0, 0);
}

// Where E overflows, E/(E+1) and E/(E+1)^2 would be Inf/Inf; their limits 1
// and 0 are used instead.
double missing_probability(double E) { return std::isinf(E) ? 1.0 : E / (E + 1.0); }

double missing_weight(double E)
{
    return std::isinf(E) ? 0.0 : E * (1.0 / (E + 1.0)) * (1.0 / (E + 1.0));
}

// The general LU inverse (LAPACK's dgetrf and dgetri). inv() would take
// shortcuts for small, diagonal, triangular or symmetric matrices that round
// differently.
arma::mat lu_inverse(arma::mat H)
{
    if (!arma::auxlib::inv(H)) arma::arma_stop_runtime_error("inv(): matrix seems singular");
    return H;
}

// The truncated sum of the pattern; a sum that is no count at all (NaN,
// infinite, negative, beyond int) is refused. A count that is not a valid
// number of leading entries of theta becomes 0, which the caller's subvec
// then reports as out of bounds.
arma::uword free_loading_count(const arma::mat& pattern, arma::uword n)
{
    const arma::uword e = checked_count(arma::accu(pattern), "the sum of pattern");
    return (e >= 1 && e <= n) ? e : 0;
}

// A missing item's linearisation around t, for loadings r and intercept a:
// the correction w*r*r' of the precision and the expected contribution
// pi*r - w*(r'*t)*r.
arma::mat missing_precision_term(arma::vec r, double a, arma::vec t)
{
    const double w = missing_weight(expansion_exp(r, a, t));
    return w * r * r.t();
}

arma::vec missing_expected_term(arma::vec r, double a, arma::vec t)
{
    const double E = expansion_exp(r, a, t);
    const double pi = missing_probability(E);
    const double w = missing_weight(E);
    const arma::mat projection = r.t() * t;
    return r * pi - r * w * projection(0, 0);
}

// The quadratic form r'*H*r.
double quadratic_form(arma::vec r, arma::mat H)
{
    const arma::mat form = r.t() * H * r;
    return form(0, 0);
}

// One person's pseudo-log-likelihood of the observed responses in x, the
// missing ones linearised around t.
double person_loglik(arma::vec x, arma::vec t, arma::mat A, arma::vec b)
{
    const arma::uvec obs = arma::find_finite(x);
    const arma::uvec mis = arma::find_nonfinite(x);
    const arma::uword K = A.n_cols;

    arma::mat H = arma::eye(K, K);
    arma::vec v(K, arma::fill::zeros);
    for (arma::uword k = 0; k < K; ++k)
        for (const arma::uword o : obs) v(k) += x(o) * A(o, k);
    for (const arma::uword m : mis) {
        const arma::vec r = A.row(m).t();
        H -= missing_precision_term(r, b(m), t);
        v += missing_expected_term(r, b(m), t);
    }
    const arma::mat H_inv = lu_inverse(H);

    double responses = 0.0;
    double softplus_sum = 0.0;
    for (const arma::uword o : obs) {
        const arma::vec r = A.row(o).t();
        // The item's own response is taken out of v: it does not predict itself.
        const arma::mat s = r.t() * H_inv * (v - x(o) * r);
        const double c = quadratic_form(r, H_inv);
        const double eta = (c + 2.0 * s(0, 0)) * 0.5 + b(o);
        responses += x(o) * eta;
        softplus_sum += softplus(eta);
    }
    return responses - softplus_sum;
}

}  // namespace

double presudo_lik_mis(arma::vec theta, arma::mat pattern, arma::mat T, arma::mat Y)
{
    const arma::uword N = Y.n_rows;
    const arma::uword e = free_loading_count(pattern, theta.n_elem);
    arma::mat A(Y.n_cols, pattern.n_cols, arma::fill::zeros);
    const arma::vec loadings = theta.subvec(0, e - 1);
    A.elem(arma::find(pattern)) = loadings;
    const arma::vec b = theta.subvec(e, theta.n_elem - 1);

    double s = 0.0;
    for (arma::uword i = 0; i < N; ++i) {
        const arma::vec x = Y.row(i).t();
        const arma::vec t = T.row(i).t();
        s = person_loglik(x, t, A, b) + s;
    }
    return -s / static_cast<double>(N);
}
