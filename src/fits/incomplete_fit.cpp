#include "fits/incomplete_fit.h"

#include "fits/minimise.h"
#include "model/checks.h"
#include "model/incomplete.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using arma::uword;

// The problem of one entry: the complete rows in a model_data, the others
// as compact responses, and where each row came from.
struct incomplete_problem {
    model_data complete;
    incomplete_rows incomplete;
    std::vector<uword> complete_index;
    std::vector<uword> incomplete_index;
};

// The responses of Y in the byte table, 0, 1 or missing_response for NaN
// (R's NA); anything else is refused.
std::uint8_t response_code(double y, uword i, uword j)
{
    if (std::isnan(y)) return missing_response;
    if (y == 0.0 || y == 1.0) return static_cast<std::uint8_t>(y);
    throw std::invalid_argument("Y[" + std::to_string(i + 1) + ", " + std::to_string(j + 1) +
                                "] must be 0, 1 or missing, not " + std::to_string(y));
}

incomplete_problem read_problem(const arma::mat& A, const arma::vec& b, const arma::mat& B,
                                const arma::mat& beta, const arma::mat& Y, arma::mat Q,
                                const arma::mat& X, int factor)
{
    const uword N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X.n_cols;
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

    incomplete_problem problem;
    std::vector<std::uint8_t> codes(J);
    std::vector<std::uint8_t>& bytes = problem.incomplete.responses.values;
    for (uword i = 0; i < N; ++i) {
        bool complete = true;
        for (uword j = 0; j < J; ++j) {
            codes[j] = response_code(Y(i, j), i, j);
            complete = complete && codes[j] != missing_response;
        }
        if (complete) {
            problem.complete_index.push_back(i);
        } else {
            problem.incomplete_index.push_back(i);
            bytes.insert(bytes.end(), codes.begin(), codes.end());
        }
    }
    const arma::uvec complete_at = arma::conv_to<arma::uvec>::from(problem.complete_index);
    const arma::uvec incomplete_at = arma::conv_to<arma::uvec>::from(problem.incomplete_index);
    problem.incomplete.responses.persons = incomplete_at.n_elem;
    problem.incomplete.responses.items = J;
    problem.incomplete.X = with_covariates ? arma::mat(X.rows(incomplete_at)) : arma::mat();
    problem.complete = model_data{arma::mat(Y.rows(complete_at).t()),
                                  std::move(Q),
                                  with_covariates ? arma::mat(X.rows(complete_at)) : arma::mat(),
                                  with_factor,
                                  with_covariates,
                                  {}};
    return problem;
}

// Every row of Y in one table, for the per-person values.
incomplete_rows all_rows(const arma::mat& Y, const arma::mat& X, bool covariates)
{
    incomplete_rows all;
    all.responses.persons = Y.n_rows;
    all.responses.items = Y.n_cols;
    all.responses.values.resize(Y.n_rows * Y.n_cols);
    for (uword i = 0; i < Y.n_rows; ++i)
        for (uword j = 0; j < Y.n_cols; ++j)
            all.responses.values[i * Y.n_cols + j] = response_code(Y(i, j), i, j);
    if (covariates) all.X = X;
    return all;
}

point_evaluation evaluation_of(const incomplete_problem& problem, int threads)
{
    return [&problem, threads](const model_point& point, model_gradient& gradient) {
        return evaluate_model_incomplete(problem.complete, problem.incomplete, point, gradient,
                                         threads);
    };
}

}  // namespace

result_list fit_incomplete(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                           arma::mat Q, arma::mat X, int factor, double epsilon, double delta,
                           int past, int max_iterations, int memory, int show, int threads)
{
    incomplete_problem problem = read_problem(A, b, B, beta, Y, std::move(Q), X, factor);
    run_settings settings =
        checked_run_settings(epsilon, delta, past, max_iterations, memory, threads);
    settings.show = show != 0;
    const model_data& data = problem.complete;

    std::vector<double> x(packed_size(data));
    pack(data, point_at(data, A, b, B, beta), x.data());
    const run_outcome outcome = minimise(data, x, settings, evaluation_of(problem, threads));
    const model_point end = unpack(data, x.data());
    const incomplete_persons persons =
        evaluate_incomplete_persons(data, all_rows(Y, X, data.covariates), end, threads);

    const double N = static_cast<double>(Y.n_rows);
    result_list result{{"A", end.A}, {"b", arma::mat(end.b)}};
    if (data.factor) result.emplace_back("B", end.B);
    if (data.covariates) result.emplace_back("beta", end.beta);
    result.insert(result.end(),
                  {{"neg_loglik", N * outcome.objective},
                   {"status", static_cast<double>(outcome.status)},
                   {"status_name", outcome.status_name},
                   {"iterations", static_cast<double>(outcome.iterations)},
                   {"evaluations", static_cast<double>(outcome.evaluations)},
                   {"gradient_norm", outcome.gradient_norm},
                   {"converged", outcome.converged},
                   {"interrupted", outcome.interrupted},
                   {"per_person", arma::mat(persons.loglik)},
                   {"T", arma::mat(persons.T.t())}});
    return result;
}

result_list incomplete_evaluation(arma::mat A, arma::vec b, arma::mat B, arma::mat beta,
                                  arma::mat Y, arma::mat Q, arma::mat X, int factor, arma::mat T,
                                  int threads)
{
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    incomplete_problem problem = read_problem(A, b, B, beta, Y, std::move(Q), X, factor);
    const model_data& data = problem.complete;
    const model_point point = point_at(data, A, b, B, beta);
    incomplete_rows all = all_rows(Y, X, data.covariates);
    if (T.n_rows > 0) {
        require_shape(T, Y.n_rows, data.dimensions(), "T");
        all.T = T.t();
        problem.incomplete.T =
            all.T.cols(arma::conv_to<arma::uvec>::from(problem.incomplete_index));
    }
    model_gradient gradient;
    const double objective =
        evaluate_model_incomplete(data, problem.incomplete, point, gradient, threads);
    const incomplete_persons persons = evaluate_incomplete_persons(data, all, point, threads);

    result_list result{{"objective", objective}, {"A", gradient.A}, {"b", arma::mat(gradient.b)}};
    if (data.factor) result.emplace_back("B", gradient.B);
    if (data.covariates) result.emplace_back("beta", gradient.beta);
    result.emplace_back("per_person", arma::mat(persons.loglik));
    result.emplace_back("T", arma::mat(persons.T.t()));
    result.emplace_back("covariance", arma::mat(persons.covariance.t()));
    result.emplace_back("logits", arma::mat(persons.logits.t()));
    return result;
}
