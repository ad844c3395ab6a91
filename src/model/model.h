// One evaluation for every model the package fits. The four models are the
// combinations of two switches, the latent factor B and the covariates X; the
// lasso path adds direct interactions between chosen pairs of items. All of
// them have M = L + S with L = A*A' (or A*B*B'*A'), S = diag(b) plus the
// interactions, and an optional covariate term X*beta in the predictor, so
// one predictor pass, one set of probabilities and one D give the objective
// and every gradient.
#ifndef POKAV_MODEL_MODEL_H
#define POKAV_MODEL_MODEL_H

#include "arma_config.h"
#include "model/responses.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The data and the layout of a fit, fixed for its whole run.
struct model_data {
    // J x N responses, one column per person (may view other memory), for
    // the dense evaluation; empty where `responses` holds them.
    arma::mat Yt;
    arma::mat Q;   // J x K loading mask
    arma::mat X;   // N x P covariates; P = 0 without
    bool factor = false;
    bool covariates = false;
    // The pairs (j, k), j < k, whose interaction S(j, k) = S(k, j) is fitted.
    std::vector<std::pair<arma::uword, arma::uword>> pairs;
    // The package's own fits: the responses once, one byte each, shared by
    // the models of a run (the lasso path's with other pairs).
    std::shared_ptr<const response_table> responses;

    arma::uword persons() const { return responses ? responses->persons : Yt.n_cols; }
    arma::uword items() const { return responses ? responses->items : Yt.n_rows; }
    arma::uword dimensions() const { return Q.n_cols; }
    arma::uword covariate_count() const { return covariates ? X.n_cols : 0; }
};

// The blocks of the parameters: a point of the parameter space (B the
// identity and beta empty where the model has none, interactions one entry
// per pair), or the gradient of the per-person objective there, block by
// block in the same shapes.
struct parameter_blocks {
    arma::mat A;
    arma::vec b;
    arma::mat B;
    arma::mat beta;
    arma::vec interactions;
};
using model_point = parameter_blocks;
using model_gradient = parameter_blocks;

// Where a packed entry lives: its block and its row and column there
// (0-based; b's column is 0).
enum class entry_block { loadings = 1, intercepts = 2, factor = 3, coefficients = 4, interactions = 5 };

struct entry_label {
    entry_block block;
    arma::uword row;
    arma::uword column;
};

// Visits the fitted entries of a point in the packed order: the loadings
// A(j, k), j outer and k inner (all of them, or with the factor those where Q
// is 1); b; with the factor B(r, c) for r = 1 ... K-1 and c < r; beta(m, j),
// m outer and j inner; then the interactions in the order of the pairs.
// `visit` takes the entry, or the entry and its label. Every access is
// bounds-checked.
template <typename Point, typename Visit>
void for_each_entry(Point& point, const model_data& data, Visit visit)
{
    auto at = [&visit](auto& value, entry_block block, arma::uword row, arma::uword column) {
        if constexpr (std::is_invocable_v<Visit&, decltype(value), entry_label>)
            visit(value, entry_label{block, row, column});
        else
            visit(value);
    };
    const arma::uword J = data.items(), K = data.dimensions(), P = data.covariate_count();
    for (arma::uword j = 0; j < J; ++j)
        for (arma::uword k = 0; k < K; ++k)
            if (!data.factor || data.Q(j, k) == 1) at(point.A(j, k), entry_block::loadings, j, k);
    for (arma::uword j = 0; j < J; ++j) at(point.b(j), entry_block::intercepts, j, 0);
    if (data.factor)
        for (arma::uword r = 1; r < K; ++r)
            for (arma::uword c = 0; c < r; ++c) at(point.B(r, c), entry_block::factor, r, c);
    for (arma::uword m = 0; m < P; ++m)
        for (arma::uword j = 0; j < J; ++j) at(point.beta(m, j), entry_block::coefficients, m, j);
    for (arma::uword p = 0; p < data.pairs.size(); ++p)
        at(point.interactions(p), entry_block::interactions, data.pairs[p].first, data.pairs[p].second);
}

// The labels of the packed entries, in the packed order.
std::vector<entry_label> packed_labels(const model_data& data);

// The same responses, mask and covariates (viewed, not copied; `data` must
// outlive the result) with another set of fitted pairs.
model_data with_pairs(const model_data& data, std::vector<std::pair<arma::uword, arma::uword>> pairs);

// The number of packed entries.
arma::uword packed_size(const model_data& data);

// The point of the right shapes with every fitted entry 0 (B the identity).
model_point zero_point(const model_data& data);

// The point with these blocks (B and beta only where the model has them).
model_point point_at(const model_data& data, const arma::mat& A, const arma::vec& b,
                     const arma::mat& B, const arma::mat& beta);

// A point of the right shapes with the entries of x (A zero where a factor
// model's Q is 0, B unit lower triangular).
model_point unpack(const model_data& data, const double* x);
// A point's entries, or a gradient's, in the packed order into
// x[0 ... packed_size).
void pack(const model_data& data, const parameter_blocks& blocks, double* x);

// The J x N and N x J matrices of one dense evaluation (the residuals and
// X*beta), kept between the evaluations of a run so that their memory is
// obtained once; what they hold does not carry over.
struct model_workspace {
    arma::mat residuals;
    arma::mat covariate_term;
};

// The per-person negative pseudo-log-likelihood -l/N at the point; fills the
// gradient of that objective. With no pairs the numbers are those of the
// model's kernels (neg_loglik_cpp and grad_A_cpp for the base model, the
// low-level kernels of the covariate, factor and factor_covariate models
// (entry suffixes 1, 22, 4) for the others), with a fresh workspace or a kept
// one alike.
double evaluate_model(const model_data& data, const model_point& point,
                      model_gradient& gradient, model_workspace& workspace);
double evaluate_model(const model_data& data, const model_point& point,
                      model_gradient& gradient);

// The same objective and gradient from the fused pass over the persons
// (kernels/fused_pass.h) on at most `threads` threads: no J x J product and
// no J x N workspace, the same numbers for any thread count and any BLAS,
// and within rounding of evaluate_model (its exp and log are the C
// library's vector variants, its sums run in another order). With
// `residuals`, also y - pi, J x N; `block_responses` as in fused_model.
double evaluate_model_fused(const model_data& data, const model_point& point,
                            model_gradient& gradient, int threads,
                            arma::mat* residuals = nullptr, arma::uword block_responses = 0);

// The responses as doubles, J x N with one column per person, for the dense
// evaluation of the tests and benchmarks.
arma::mat responses_by_person(const response_table& responses);

#endif
