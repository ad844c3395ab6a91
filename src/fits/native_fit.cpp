#include "fits/native_fit.h"

#include "model/checks.h"
#include "fits/minimise.h"
#include "kernels/model_pieces.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The centring and scaling of the covariates: Z = (X - centre) / scale.
struct covariate_scale {
    arma::rowvec centre;
    arma::rowvec scale;
};

covariate_scale standardise(arma::mat& X)
{
    covariate_scale s{arma::mean(X, 0), arma::stddev(X, 0, 0)};
    for (arma::uword m = 0; m < X.n_cols; ++m) {
        if (!(s.scale(m) > 0.0) || !std::isfinite(s.scale(m)))
            throw std::invalid_argument("column " + std::to_string(m + 1) +
                                        " of X is constant (or not finite): the intercepts "
                                        "already carry a constant covariate");
        X.col(m) = (X.col(m) - s.centre(m)) / s.scale(m);
    }
    return s;
}

// With Z = (X - c) / s, X*beta = Z*(s % beta) + c*beta, and c*beta moves into
// the intercepts, which enter the predictor as b / 2.
void to_internal(const covariate_scale& s, arma::vec& b, arma::mat& beta)
{
    b += 2.0 * (s.centre * beta).t();
    beta.each_col() %= s.scale.t();
}

void to_user(const covariate_scale& s, arma::vec& b, arma::mat& beta)
{
    beta.each_col() /= s.scale.t();
    b -= 2.0 * (s.centre * beta).t();
}

}  // namespace

result_list fit_model(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                      arma::mat Q, arma::mat X, int factor, double epsilon, double delta,
                      int past, int max_iterations, int memory, int show, int threads)
{
    const arma::uword N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X.n_cols;
    const bool with_factor = factor != 0, with_covariates = P > 0;
    require_shape(A, J, K, "A");
    require_length(b, J, "b");
    require_shape(Q, J, K, "Q");
    require_mask(Q);
    if (with_factor) require_shape(B, K, K, "B");
    if (with_covariates) {
        require_shape(X, N, P, "X");
        require_shape(beta, P, J, "beta");
    }
    run_settings settings =
        checked_run_settings(epsilon, delta, past, max_iterations, memory, threads);
    settings.show = show != 0;

    covariate_scale scale;
    if (with_covariates) {
        scale = standardise(X);
        to_internal(scale, b, beta);
    } else {
        X.reset();
    }
    model_data data{by_person(Y), std::move(Q), std::move(X), with_factor, with_covariates, {}};
    Y.reset();

    const model_point start = point_at(data, A, b, B, beta);
    std::vector<double> x(packed_size(data));
    pack(data, start, x.data());

    const run_outcome outcome = minimise(data, x, settings);

    model_point end = unpack(data, x.data());
    if (with_covariates) to_user(scale, end.b, end.beta);

    const double persons = static_cast<double>(N);
    result_list result{{"A", end.A}, {"b", arma::mat(end.b)}};
    if (with_factor) result.emplace_back("B", end.B);
    if (with_covariates) result.emplace_back("beta", end.beta);
    result.insert(result.end(),
                  {{"neg_loglik", persons * outcome.objective},
                   {"status", static_cast<double>(outcome.status)},
                   {"status_name", outcome.status_name},
                   {"iterations", static_cast<double>(outcome.iterations)},
                   {"evaluations", static_cast<double>(outcome.evaluations)},
                   {"gradient_norm", outcome.gradient_norm},
                   {"converged", outcome.converged},
                   {"interrupted", outcome.interrupted}});
    return result;
}
