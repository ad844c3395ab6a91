#include "fits/evaluation.h"

#include "model/checks.h"
#include "model/model.h"
#include "kernels/fused_pass.h"
#include "kernels/model_pieces.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

item_pairs read_pairs(const arma::mat& pairs, arma::uword J)
{
    if (pairs.n_elem == 0) return {};
    if (pairs.n_cols != 2)
        throw std::invalid_argument("pairs must have two columns, not " +
                                    std::to_string(pairs.n_cols));
    item_pairs out;
    for (arma::uword p = 0; p < pairs.n_rows; ++p) {
        const double j = pairs(p, 0), k = pairs(p, 1);
        const bool whole = std::floor(j) == j && std::floor(k) == k;
        if (!whole || j < 1 || k < 1 || j > J || k > J || j == k)
            throw std::invalid_argument("each pair must name two different items from 1 to " +
                                        std::to_string(J));
        out.emplace_back(static_cast<arma::uword>(j) - 1, static_cast<arma::uword>(k) - 1);
    }
    return out;
}

}  // namespace

result_list model_evaluation(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                             arma::mat Q, arma::mat X, int factor, arma::mat pairs,
                             arma::vec interactions, int threads, int route)
{
    const arma::uword N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X.n_cols;
    const bool with_factor = factor != 0, with_covariates = P > 0;
    require_shape(A, J, K, "A");
    require_length(b, J, "b");
    require_shape(Q, J, K, "Q");
    if (with_factor) require_shape(B, K, K, "B");
    if (with_covariates) {
        require_shape(X, N, P, "X");
        require_shape(beta, P, J, "beta");
    }
    item_pairs items = read_pairs(pairs, J);
    if (interactions.n_elem != items.size())
        throw std::invalid_argument("there must be one interaction per pair, " +
                                    std::to_string(items.size()) + ", not " +
                                    std::to_string(interactions.n_elem));
    if (route < 0 || route > 2) throw std::invalid_argument("route must be 0, 1 or 2");
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");

    model_data data{by_person(Y), std::move(Q), with_covariates ? std::move(X) : arma::mat(),
                    with_factor, with_covariates, std::move(items)};
    model_point point = point_at(data, A, b, B, beta);
    point.interactions = interactions;

    model_gradient gradient;
    model_workspace workspace;
    if (route == 2) evaluate_model(data, point, gradient, workspace);
    const auto start = std::chrono::steady_clock::now();
    const double f = route == 1 ? evaluate_model_fused(data, point, gradient, threads)
                                : evaluate_model(data, point, gradient, workspace);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    result_list result{{"objective", f}, {"A", gradient.A}, {"b", arma::mat(gradient.b)}};
    if (with_factor) result.emplace_back("B", gradient.B);
    if (with_covariates) result.emplace_back("beta", gradient.beta);
    result.emplace_back("interactions", arma::mat(gradient.interactions));
    result.emplace_back("seconds", seconds.count());
    return result;
}

result_list link_term_tables(arma::vec x)
{
    result_list tables{{"baseline", link_terms(x, false)}};
    if (wide_code_available()) tables.emplace_back("wide", link_terms(x, true));
    return tables;
}
