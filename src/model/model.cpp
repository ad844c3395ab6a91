/*
 * Maps a model's parameters between separate blocks and one flat vector, and computes the
 * objective with its gradient by two routes. Size, labels, packing and unpacking all walk the
 * entries through for_each_entry, so they agree on the order by construction. The dense route
 * forms the J x J matrix M and reads the responses from Yt; the fused route works from W and needs
 * the shared response table. Both fill the same gradient blocks, ready to be packed.
 */
#include "model/model.h"

#include "kernels/fused_pass.h"
#include "kernels/model_pieces.h"
#include "kernels/small_product.h"

#include <stdexcept>
#include <utility>

// Counts by visiting a zero point, so it follows any change to the packed order. With J = 3, K =
// 2, no factor, no covariates and one pair, that is 6 + 3 + 1 = 10.
arma::uword packed_size(const model_data& data)
{
    arma::uword n = 0;
    model_point shape = zero_point(data);
    for_each_entry(shape, data, [&n](double&) { ++n; });
    return n;
}

// The two-argument visitor makes for_each_entry pass each entry's label along with its value.
std::vector<entry_label> packed_labels(const model_data& data)
{
    std::vector<entry_label> labels;
    const model_point shape = zero_point(data);
    for_each_entry(shape, data, [&labels](const double&, entry_label label) { labels.push_back(label); });
    return labels;
}

model_data with_pairs(const model_data& data, std::vector<std::pair<arma::uword, arma::uword>> pairs)
{
    // The views are never written: every evaluation takes its data as const.
    auto view = [](const arma::mat& M) {
        // An empty matrix has no memory to view, but its shape is kept, since the row and column
        // counts are still read.
        if (M.is_empty()) return arma::mat(M.n_rows, M.n_cols);
        // The last two arguments ask for no copy and for a fixed size, so the view stays bound to
        // the memory of data.
        return arma::mat(const_cast<double*>(M.memptr()), M.n_rows, M.n_cols, false, true);
    };
    // Q is copied and the response table is shared through its pointer; only Yt and X lean on the
    // memory of data.
    return model_data{view(data.Yt), data.Q, view(data.X), data.factor, data.covariates,
                      std::move(pairs), data.responses};
}

// The identity matters for unpack: only entries below B's diagonal are visited, so the ones on it
// and the zeros above it come from here.
model_point zero_point(const model_data& data)
{
    const arma::uword J = data.items(), K = data.dimensions(), P = data.covariate_count();
    model_point point;
    point.A.zeros(J, K);
    point.b.zeros(J);
    point.B.eye(K, K);
    point.beta.zeros(P, J);
    point.interactions.zeros(data.pairs.size());
    return point;
}

model_point point_at(const model_data& data, const arma::mat& A, const arma::vec& b,
                     const arma::mat& B, const arma::mat& beta)
{
    model_point point = zero_point(data);
    point.A = A;
    point.b = b;
    if (data.factor) point.B = B;
    if (data.covariates) point.beta = beta;
    return point;
}

// The visitor advances this function's own copy of x, one step per fitted entry, so x must hold
// packed_size(data) values. Entries that are not visited keep their value from zero_point.
model_point unpack(const model_data& data, const double* x)
{
    model_point point = zero_point(data);
    for_each_entry(point, data, [&x](double& v) { v = *x++; });
    return point;
}

// Blocks the model lacks are never visited, so a gradient may leave its B or beta empty.
void pack(const model_data& data, const parameter_blocks& blocks, double* x)
{
    for_each_entry(blocks, data, [&x](const double& v) { *x++ = v; });
}

double evaluate_model(const model_data& data, const model_point& point,
                      model_gradient& gradient)
{
    model_workspace workspace;
    return evaluate_model(data, point, gradient, workspace);
}

double evaluate_model(const model_data& data, const model_point& point,
                      model_gradient& gradient, model_workspace& workspace)
{
    arma::mat S = arma::diagmat(point.b);
    // Each interaction is written to both triangles, which keeps S symmetric.
    for (arma::uword p = 0; p < data.pairs.size(); ++p) {
        const auto [j, k] = data.pairs[p];
        S(j, k) = S(k, j) = point.interactions(p);
    }
    arma::mat M = (data.factor ? low_rank(point.A, point.B) : low_rank(point.A)) + S;
    // Without covariates U keeps whatever an earlier evaluation left there, which is why a null
    // pointer is passed below in its place.
    arma::mat& U = workspace.covariate_term;
    if (data.covariates) U = data.X * point.beta;

    arma::mat D;
    arma::mat& R = workspace.residuals;
    const double f = -loglik_and_derivative(std::move(M), data.Yt,
                                            data.covariates ? &U : nullptr, D, R) /
                     person_count(data.Yt);

    gradient.A = data.factor ? loading_gradient(D, point.A, point.B, data.Q)
                             : loading_gradient(D, point.A, data.Q);
    gradient.b = D.diag();
    gradient.B = data.factor ? factor_gradient(D, point.A, point.B) : arma::mat();
    gradient.beta = data.covariates ? covariate_gradient(R, data.X) : arma::mat();
    gradient.interactions.set_size(data.pairs.size());
    for (arma::uword p = 0; p < data.pairs.size(); ++p) {
        const auto [j, k] = data.pairs[p];
        // The parameter sits at both S(j, k) and S(k, j), so the chain rule adds the two
        // derivatives: 0.2 and 0.3 give 0.5.
        gradient.interactions(p) = D(j, k) + D(k, j);
    }
    return f;
}

double evaluate_model_fused(const model_data& data, const model_point& point,
                            model_gradient& gradient, int threads, arma::mat* residuals,
                            arma::uword block_responses)
{
    // With the factor the predictor is built from W = A*B, and the gradient
    // with respect to W passes to A as (.)*B' and to B as A'*(.).
    const arma::mat W = data.factor ? small_product(point.A, point.B) : point.A;
    if (!data.responses) throw std::logic_error("the fused evaluation reads the response table");
    const response_table& Y = *data.responses;
    fused_model model{Y.values.data(),
                            Y.persons,
                            Y.items,
                            W,
                            point.b,
                            data.covariates ? &data.X : nullptr,
                            data.covariates ? &point.beta : nullptr,
                            data.pairs,
                            point.interactions};
    // Sized before its pointer is taken, because resizing may move the memory.
    if (residuals) {
        residuals->set_size(Y.items, Y.persons);
        model.residuals = residuals->memptr();
    }
    model.block_responses = block_responses;
    fused_evaluation e = evaluate_fused(model, threads);
    // Without the factor W is A itself, so its gradient only needs the mask.
    gradient.A = (data.factor ? small_product_transposed(e.W, point.B) : e.W) % data.Q;
    gradient.b = std::move(e.b);
    gradient.B = data.factor ? small_transposed_product(point.A, e.W) : arma::mat();
    gradient.beta = data.covariates ? std::move(e.beta) : arma::mat();
    gradient.interactions = std::move(e.interactions);
    return e.objective;
}

// The table's values are copied in sequence into column-major storage, so each run of J
// consecutive values becomes one person's column. With J = 3, value 7 lands in row 1 of column 2,
// counted from 0.
arma::mat responses_by_person(const response_table& responses)
{
    arma::mat Yt(responses.items, responses.persons);
    std::copy(responses.values.begin(), responses.values.end(), Yt.begin());
    return Yt;
}
