#include "low_level/kernels/factor_covariate.h"

#include "low_level/kernels/covariate.h"
#include "kernels/model_pieces.h"

#include <utility>

// Each kernel forms Y' once; its own Y then serves as the workspace.

namespace {

// The predictor's parts: d and Y' are returned, E = M0*Y' is left in Y and
// U = X*beta in U. Unlike the covariate model, U is formed after E.
struct predictor_parts {
    arma::vec d;
    arma::mat Yt;
    arma::mat U;
};

predictor_parts form_predictor(const arma::mat& A, const arma::mat& S, const arma::mat& B,
                               arma::mat& Y, const arma::mat& beta, const arma::mat& X)
{
    arma::mat M = low_rank(A, B) + S;
    predictor_parts parts;
    parts.d = take_diagonal(M);
    parts.Yt = by_person(Y);
    Y = M * parts.Yt;
    parts.U = X * beta;
    return parts;
}

}  // namespace

double neg_loglik_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                       arma::mat X)
{
    const predictor_parts p = form_predictor(A, S, B, Y, beta, X);
    return -loglik_sum(Y, p.d, p.Yt, &p.U) / person_count(p.Yt);
}

arma::mat grad_A_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Q, arma::mat Y,
                      arma::mat beta, arma::mat X)
{
    const arma::mat D = neg_loglik_dev_cpp1(low_rank(A, B), std::move(S), std::move(beta),
                                            std::move(X), std::move(Y));
    return loading_gradient(D, A, B, Q);
}

arma::mat grad_S_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                      arma::mat X)
{
    return neg_loglik_dev_cpp1(low_rank(A, B), std::move(S), std::move(beta), std::move(X),
                               std::move(Y));
}

arma::mat grad_B_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                      arma::mat X)
{
    const arma::mat D = neg_loglik_dev_cpp1(low_rank(A, B), std::move(S), std::move(beta),
                                            std::move(X), std::move(Y));
    return factor_gradient(D, A, B);
}

arma::mat grad_beta_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                         arma::mat X)
{
    const predictor_parts p = form_predictor(A, S, B, Y, beta, X);
    arma::vec residual_sums;
    make_residuals(Y, p.d, p.Yt, &p.U, residual_sums);
    return covariate_gradient(Y, X);
}
