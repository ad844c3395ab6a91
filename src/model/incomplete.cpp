/*
 * Evaluates the pseudo-likelihood when some persons have missing responses, and gives per-person
 * results for those persons. Every entry first builds a view of the incomplete rows at the given
 * point, then runs the incomplete pass on it. The gradient comes back with respect to W, b and
 * beta, and one shared helper maps it to the model's own blocks, with a scale that sets sign and
 * averaging. The averaged objective adds the complete rows' share, taken from the fused pass.
 */
#include "model/incomplete.h"

#include "kernels/incomplete_pass.h"
#include "kernels/small_product.h"

#include <utility>

namespace {

// The incomplete pass's view of the rows at a point; W is A, or A*B with
// the factor.
struct incomplete_view {
    // Declared before model because members are initialised in declaration order and model's
    // initialiser reads W.
    arma::mat W;
    incomplete_model model;

    // The model keeps pointers into rows and point, so both must outlive the view.
    incomplete_view(const model_data& complete, const incomplete_rows& rows,
                    const model_point& point)
        : W(complete.factor ? small_product(point.A, point.B) : point.A),
          model{rows.responses.values.data(),
                missing_response,
                rows.responses.persons,
                W,
                point.b,
                complete.covariates ? &rows.X : nullptr,
                complete.covariates ? &point.beta : nullptr,
                rows.T.is_empty() ? nullptr : &rows.T,
                rows.exact_limit}
    {
    }
};

// The gradient of -l/N from that of l with respect to W, b and beta: W's
// passes to A as (.)*B' and to B as A'*(.).
void add_scaled(const model_data& complete, const model_point& point, const arma::mat& dW,
                const arma::vec& db, const arma::mat& dbeta, double scale,
                model_gradient& gradient)
{
    // The mask zeroes the entries of loadings that are not fitted. B's gradient is added whole,
    // diagonal and upper triangle included; pack later reads only the entries below the diagonal.
    const arma::mat dA = (complete.factor ? small_product_transposed(dW, point.B) : dW) % complete.Q;
    gradient.A += scale * dA;
    gradient.b += scale * db;
    if (complete.factor) gradient.B += scale * small_transposed_product(point.A, dW);
    if (complete.covariates) gradient.beta += scale * dbeta;
}

}  // namespace

double evaluate_model_incomplete(const model_data& complete, const incomplete_rows& incomplete,
                                 const model_point& point, model_gradient& gradient, int threads)
{
    const double Nc = static_cast<double>(complete.persons());
    const double N = Nc + static_cast<double>(incomplete.responses.persons);
    const arma::uword J = complete.items(), K = complete.dimensions();
    // The blocks start at zero because add_scaled accumulates with +=, and without complete rows
    // nothing else would set them.
    gradient.A.zeros(J, K);
    gradient.b.zeros(J);
    gradient.B = complete.factor ? arma::mat(K, K, arma::fill::zeros) : arma::mat();
    gradient.beta = complete.covariates ? arma::mat(complete.covariate_count(), J, arma::fill::zeros)
                                        : arma::mat();
    gradient.interactions.zeros(complete.pairs.size());
    double f = 0.0;
    if (complete.persons() > 0) {
        model_gradient full;
        const double fc = evaluate_model_fused(complete, point, full, threads);
        // The complete rows' -l/Nc, weighed by their share of the persons.
        const double share = Nc / N;
        // fc is a mean over Nc persons. With 80 complete and 20 incomplete rows the share is 0.8,
        // so -l/80 becomes -l/100, the same divisor that the incomplete rows get below.
        f = share * fc;
        gradient.A = share * full.A;
        gradient.b = share * full.b;
        if (complete.factor) gradient.B = share * full.B;
        if (complete.covariates) gradient.beta = share * full.beta;
        gradient.interactions = share * full.interactions;
    }
    const incomplete_view view(complete, incomplete, point);
    const incomplete_evaluation e = evaluate_incomplete(view.model, threads, false);
    f -= e.loglik / N;
    add_scaled(complete, point, e.W, e.b, e.beta, -1.0 / N, gradient);
    return f;
}

incomplete_persons evaluate_incomplete_persons(const model_data& complete,
                                               const incomplete_rows& incomplete,
                                               const model_point& point, int threads)
{
    const incomplete_view view(complete, incomplete, point);
    // Not const, so that the arrays can be moved out below instead of copied.
    incomplete_evaluation e = evaluate_incomplete(view.model, threads, true);
    return {std::move(e.per_person), std::move(e.T), std::move(e.covariance), std::move(e.logits)};
}

double incomplete_person_score(const model_data& complete, const incomplete_rows& incomplete,
                               const model_point& point, arma::uword person, double* score)
{
    const incomplete_view view(complete, incomplete, point);
    const arma::uword J = complete.items(), K = complete.dimensions(),
                      P = complete.covariate_count();
    // One flat buffer holds W's gradient, then b's, then beta's, each matrix column by column.
    // With J = 3, K = 2, P = 1, b starts at 6, beta at 9, and the size is 12.
    std::vector<double> raw(J * K + J + P * J, 0.0);
    const double l = incomplete_person(view.model, person, raw.data());
    model_gradient gradient;
    gradient.A.zeros(J, K);
    gradient.b.zeros(J);
    gradient.B.zeros(complete.factor ? K : 0, complete.factor ? K : 0);
    gradient.beta.zeros(P, J);
    gradient.interactions.zeros(complete.pairs.size());
    // Scale 1 keeps the gradient of l_i itself, neither negated nor divided by the number of
    // persons.
    add_scaled(complete, point, arma::mat(raw.data(), J, K), arma::vec(raw.data() + J * K, J),
               arma::mat(raw.data() + J * K + J, P, J), 1.0, gradient);
    pack(complete, gradient, score);
    return l;
}
