/*
 * Computes the negative log-likelihood per person and its gradients when M is a low-rank part from
 * A and B plus S, and the predictor also has the term X*beta. The gradients for A, S and B start
 * from one shared derivative matrix, which the chain rule then carries to A or B. The objective
 * and the beta gradient build M and the predictor themselves.
 */
#include "kernels/variant4.h"

#include "kernels/covariate.h"
#include "kernels/model_pieces.h"

#include <utility>

// Each kernel forms Y' once; its own Y then serves as the workspace.

double neg_loglik_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                       arma::mat X)
{
    // Unlike the covariate model, U is formed after E.
    arma::mat M = low_rank(A, B) + S;
    const arma::vec d = take_diagonal(M);
    // Must come before E is assigned: E is Y under another name, so the product overwrites the
    // responses.
    const arma::mat Yt = by_person(Y);
    arma::mat& E = Y;
    E = M * Yt;
    const arma::mat U = X * beta;
    return -loglik_sum(E, d, Yt, &U) / person_count(Yt);
}

arma::mat grad_A_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Q, arma::mat Y,
                      arma::mat beta, arma::mat X)
{
    // A and B are not moved, because the chain rule below still reads them.
    const arma::mat D = neg_loglik_dev_cpp1(low_rank(A, B), std::move(S), std::move(beta),
                                            std::move(X), std::move(Y));
    return loading_gradient(D, A, B, Q);
}

arma::mat grad_S_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                      arma::mat X)
{
    // S enters M by plain addition, so the shared derivative is already its gradient.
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
    arma::mat M = low_rank(A, B) + S;
    const arma::vec d = take_diagonal(M);
    const arma::mat Yt = by_person(Y);
    arma::mat& residuals = Y;
    residuals = M * Yt;
    const arma::mat U = X * beta;
    // Filled by make_residuals but not needed here: the beta gradient uses only the residuals and
    // X.
    arma::vec residual_sums;
    make_residuals(residuals, d, Yt, &U, residual_sums);
    return covariate_gradient(residuals, X);
}
