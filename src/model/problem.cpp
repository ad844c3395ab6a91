/*
 * Turns the named model parts, the response table and the covariates into a checked fit_problem,
 * and converts points back to the scale of X as given. Reading comes first, then shapes and
 * values, and only after those checks is X standardised and the start point built. The centres and
 * scales found on the way in stay in the problem, because to_user needs them to undo the change of
 * scale.
 */
#include "model/problem.h"

#include "model/checks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// Overwrites X and returns what undoes it. The deviation divides by N - 1, so a column 1, 2, 3 has
// centre 2 and scale 1 and becomes -1, 0, 1.
covariate_scale standardise(arma::mat& X)
{
    covariate_scale s{arma::mean(X, 0), arma::stddev(X, 0, 0)};
    for (arma::uword m = 0; m < X.n_cols; ++m) {
        // The negated test also catches a NaN scale, which compares false with everything.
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
    // Must run before beta is rescaled, as the shift needs beta on the scale of X. With centre 3,
    // scale 2, b = 1 and beta = 0.5, b becomes 4 and beta 1; at X = 5 both forms give 3.
    b += 2.0 * (s.centre * beta).t();
    beta.each_col() %= s.scale.t();
}

// The fits take complete data; the missing-data pseudo-likelihood takes the
// rest.
void require_complete(const response_table& Y)
{
    const auto missing = std::count(Y.values.begin(), Y.values.end(), missing_response);
    if (missing > 0)
        throw std::invalid_argument("Y has " + std::to_string(missing) +
                                    " missing responses (NA), and the fits need complete data");
}

// Pairs of items given from R, one row per pair of 1-based item numbers (no
// rows: none), 0-based; their range is checked with the responses.
std::vector<std::pair<arma::uword, arma::uword>> read_item_pairs(const arma::mat& pairs)
{
    // Tested before the column count, so an empty matrix of any shape means no pairs.
    if (pairs.n_elem == 0) return {};
    if (pairs.n_cols != 2)
        throw std::invalid_argument("pairs must have two columns, not " +
                                    std::to_string(pairs.n_cols));
    std::vector<std::pair<arma::uword, arma::uword>> out;
    for (arma::uword p = 0; p < pairs.n_rows; ++p) {
        const double j = pairs(p, 0), k = pairs(p, 1);
        // NaN fails the floor comparison and infinity the upper bound, which also keeps the casts
        // below exact.
        if (std::floor(j) != j || std::floor(k) != k || !(j >= 1 && k >= 1 && j < 1e15 && k < 1e15))
            throw std::invalid_argument("each pair must name two different items by number");
        out.emplace_back(static_cast<arma::uword>(j) - 1, static_cast<arma::uword>(k) - 1);
    }
    return out;
}

// A part that R may give as a vector or a one-column matrix.
arma::vec as_column(const arma::mat& part) { return arma::vectorise(part); }

}  // namespace

std::vector<double> fit_problem::packed_start() const
{
    std::vector<double> x(packed_size(data));
    pack(data, start, x.data());
    return x;
}

void fit_problem::to_user(model_point& point) const
{
    // No scales were stored, so the point is already on the user's scale.
    if (covariates.scale.is_empty()) return;
    // The reverse order of to_internal: beta goes back first, since the shift of b is computed
    // from beta on the user's scale.
    point.beta.each_col() /= covariates.scale.t();
    point.b -= 2.0 * (covariates.centre * point.beta).t();
}

fit_problem read_fit_problem(model_list model, response_table Y, arma::mat X,
                             problem_reading reading)
{
    const arma::mat A = model.take("A");
    const arma::vec b = as_column(model.take("b"));
    arma::mat Q = model.take("Q");
    const std::optional<arma::mat> B =
        reading.factor_from_model ? model.take_if_given("B") : std::nullopt;
    const std::optional<arma::mat> beta = model.take_if_given("beta");
    arma::vec interactions;
    if (reading.pairs_from_model) {
        if (const std::optional<arma::mat> pairs = model.take_if_given("pairs")) {
            reading.pairs = read_item_pairs(*pairs);
            interactions = as_column(model.take("interactions"));
        }
    }
    // Comes after every take, so a part this reading did not ask for is refused here, including
    // "interactions" given without "pairs".
    model.finish();

    const bool factor = B.has_value();
    // Y fixes N and J, and the columns of A fix K; the other parts are measured against these.
    const arma::uword N = Y.persons, J = Y.items, K = A.n_cols, P = X.n_cols;
    const bool with_covariates = P > 0;
    require_shape(A, J, K, "A");
    require_length(b, J, "b");
    require_shape(Q, J, K, "Q");
    require_mask(Q);
    if (factor) require_shape(*B, K, K, "B");
    if (with_covariates) {
        require_shape(X, N, P, "X");
        if (!beta) throw std::invalid_argument("the model lacks 'beta', which the covariates need");
        require_shape(*beta, P, J, "beta");
    } else if (beta) {
        throw std::invalid_argument("the model has 'beta' but there are no covariates");
    }
    if (reading.at_estimate) {
        require_masked(A, Q);
        if (factor) require_unit_lower_triangular(*B);
        require_finite(A, "A");
        require_finite(b, "b");
        if (factor) require_finite(*B, "B");
        if (with_covariates) require_finite(*beta, "beta");
        require_finite(X, "X");
    }
    if (N == 0 || J == 0)
        throw std::invalid_argument("Y must have at least one person and one item, not " +
                                    std::to_string(N) + " x " + std::to_string(J));
    if (!reading.with_missing) require_complete(Y);
    // Keys hold the smaller item first, so (2, 5) and (5, 2) count as the same pair.
    std::set<std::pair<arma::uword, arma::uword>> seen;
    for (const auto& [j, k] : reading.pairs) {
        if (j >= J || k >= J || j == k)
            throw std::invalid_argument("each pair must name two different items from 1 to " +
                                        std::to_string(J));
        // One interaction per pair: a pair given twice has no value of its own.
        if (!seen.insert(std::minmax(j, k)).second)
            throw std::invalid_argument("the pair of items " + std::to_string(j + 1) + " and " +
                                        std::to_string(k + 1) + " is given twice");
    }
    // Counted now because reading.pairs is moved into the data before the count is last used.
    const std::size_t pair_count = reading.pairs.size();
    if (reading.pairs_from_model && interactions.n_elem != pair_count)
        throw std::invalid_argument("there must be one interaction per pair, " +
                                    std::to_string(pair_count) + ", not " +
                                    std::to_string(interactions.n_elem));
    if (!interactions.is_finite()) throw std::invalid_argument("the interactions must be finite");

    fit_problem problem;
    arma::vec start_b = b;
    arma::mat start_beta = with_covariates ? *beta : arma::mat();
    if (!with_covariates) {
        X.reset();
    } else if (reading.standardise_covariates) {
        problem.covariates = standardise(X);
        to_internal(problem.covariates, start_b, start_beta);
    }
    // Q, X, the pairs and Y are moved from here on; later steps must read them through
    // problem.data.
    problem.data = model_data{arma::mat(), std::move(Q), std::move(X), factor, with_covariates,
                              std::move(reading.pairs),
                              std::make_shared<const response_table>(std::move(Y))};
    problem.start = point_at(problem.data, A, start_b, factor ? *B : arma::mat(), start_beta);
    // Pairs supplied by the entry come without values, so their interactions start at zero.
    if (reading.pairs_from_model)
        problem.start.interactions = interactions;
    else
        problem.start.interactions.zeros(pair_count);
    return problem;
}
