/*
 * Fits the model from the caller's starting values and returns the estimates together with the
 * outcome of the run. Arguments and settings are checked before anything is transformed.
 * Covariates are then standardised and the start is converted to match, packed into one vector,
 * handed to minimise and unpacked from that same vector. The scaling is undone last, so the
 * estimates refer to the caller's own X.
 */
#include "drivers/native_fit.h"

#include "drivers/minimise.h"
#include "kernels/model_pieces.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

std::string dimensions(const arma::mat& M)
{
    return std::to_string(M.n_rows) + " x " + std::to_string(M.n_cols);
}

void require_shape(const arma::mat& M, arma::uword rows, arma::uword cols, const std::string& name)
{
    if (M.n_rows != rows || M.n_cols != cols)
        throw std::invalid_argument(name + " must be " + std::to_string(rows) + " x " +
                                    std::to_string(cols) + ", not " + dimensions(M));
}

// The centring and scaling of the covariates: Z = (X - centre) / scale.
struct covariate_scale {
    arma::rowvec centre;
    arma::rowvec scale;
};

covariate_scale standardise(arma::mat& X)
{
    covariate_scale s{arma::mean(X, 0), arma::stddev(X, 0, 0)};
    for (arma::uword m = 0; m < X.n_cols; ++m) {
        // The negated comparison also refuses a NaN deviation, which a plain test for <= 0 would
        // let through.
        if (!(s.scale(m) > 0.0) || !std::isfinite(s.scale(m)))
            throw std::invalid_argument("column " + std::to_string(m + 1) +
                                        " of X is constant (or not finite): the intercepts "
                                        "already carry a constant covariate");
        // A column 1, 2, 3 has centre 2 and deviation 1 (divisor n - 1) and becomes -1, 0, 1.
        X.col(m) = (X.col(m) - s.centre(m)) / s.scale(m);
    }
    return s;
}

// With Z = (X - c) / s, X*beta = Z*(s % beta) + c*beta, and c*beta moves into
// the intercepts, which enter the predictor as b / 2.
void to_internal(const covariate_scale& s, arma::vec& b, arma::mat& beta)
{
    // b must change first, because the shift needs beta still in the units of X. With centre 3,
    // scale 2, beta 0.5 and b 1, b becomes 1 + 2 * 3 * 0.5 = 4 and beta becomes 1.
    b += 2.0 * (s.centre * beta).t();
    beta.each_col() %= s.scale.t();
}

void to_user(const covariate_scale& s, arma::vec& b, arma::mat& beta)
{
    // Steps of to_internal in reverse: beta returns to 1 / 2 = 0.5 before it is used to take b
    // from 4 back to 1.
    beta.each_col() /= s.scale.t();
    b -= 2.0 * (s.centre * beta).t();
}

void check_mask(const arma::mat& Q)
{
    // A NaN differs from both 0 and 1, so it is refused too.
    for (arma::uword i = 0; i < Q.n_elem; ++i)
        if (Q(i) != 0 && Q(i) != 1)
            throw std::invalid_argument("Q must contain only 0 and 1");
}

}  // namespace

result_list fit_model(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                      arma::mat Q, arma::mat X, int factor, double epsilon, double delta,
                      int past, int max_iterations, int memory, int show, int threads)
{
    const arma::uword N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X.n_cols;
    const bool with_factor = factor != 0, with_covariates = P > 0;
    // K is read from A itself, so only the row count is really tested here; Q and B are then held
    // to that K.
    require_shape(A, J, K, "A");
    if (b.n_elem != J)
        throw std::invalid_argument("b must have " + std::to_string(J) + " entries, not " +
                                    std::to_string(b.n_elem));
    require_shape(Q, J, K, "Q");
    check_mask(Q);
    if (with_factor) require_shape(B, K, K, "B");
    if (with_covariates) {
        require_shape(X, N, P, "X");
        require_shape(beta, P, J, "beta");
    }
    run_settings settings;
    settings.epsilon = epsilon;
    settings.delta = delta;
    settings.past = past;
    settings.max_iterations = max_iterations;
    settings.memory = memory;
    settings.show = show != 0;
    settings.threads = threads;
    check_run_settings(settings);

    covariate_scale scale;
    if (with_covariates) {
        scale = standardise(X);
        to_internal(scale, b, beta);
    } else {
        X.reset();
    }
    // Q and X are moved away here, so their checks and the scaling have to come earlier.
    model_data data{by_person(Y), std::move(Q), std::move(X), with_factor, with_covariates, {}};
    Y.reset();

    // A B or beta that the model does not use is ignored, and its part stays as zero_point made
    // it.
    model_point start = zero_point(data);
    start.A = A;
    start.b = b;
    if (with_factor) start.B = B;
    if (with_covariates) start.beta = beta;
    std::vector<double> x(packed_size(data));
    pack(data, start, x.data());

    const run_outcome outcome = minimise(data, x, settings);

    model_point end = unpack(data, x.data());
    if (with_covariates) to_user(scale, end.b, end.beta);

    // N was read before Y was emptied, so it still counts the persons.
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
