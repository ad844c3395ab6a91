/*
 * Adds U = X*beta to the predictor and otherwise follows the base kernels. The gradients for A and
 * S go through neg_loglik_dev_cpp1, while the one for beta needs the residuals themselves and so
 * builds the predictor step by step.
 */
#include "low_level/kernels/covariate.h"

#include "kernels/model_pieces.h"

#include <utility>

// Each kernel forms Y' once; its own Y then serves as the workspace.

double loglik_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y)
{
    arma::mat M = low_rank(A) + S;
    const arma::mat U = X * beta;
    const arma::mat Yt = by_person(Y);
    return loglik_of_interaction(std::move(M), Yt, &U, Y);
}

double neg_loglik_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y)
{
    // N must be read before Y is moved into loglik_cpp1; afterwards its size can no longer be
    // relied on.
    const double N = static_cast<double>(Y.n_rows);
    return -loglik_cpp1(std::move(A), std::move(S), std::move(beta), std::move(X), std::move(Y)) / N;
}

arma::mat neg_loglik_dev_cpp1(arma::mat M1, arma::mat M2, arma::mat beta, arma::mat X,
                              arma::mat Y)
{
    arma::mat M = M1 + M2;
    const arma::mat U = X * beta;
    const arma::mat Yt = by_person(Y);
    return derivative_of_interaction(std::move(M), Yt, &U, Y);
}

arma::mat grad_A_cpp1(arma::mat A, arma::mat S, arma::mat Q, arma::mat beta, arma::mat X,
                      arma::mat Y)
{
    const arma::mat D = neg_loglik_dev_cpp1(low_rank(A), std::move(S), std::move(beta),
                                            std::move(X), std::move(Y));
    return loading_gradient(D, A, Q);
}

arma::mat grad_S_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y)
{
    return neg_loglik_dev_cpp1(low_rank(A), std::move(S), std::move(beta), std::move(X),
                               std::move(Y));
}

arma::mat grad_beta_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y)
{
    arma::mat M = low_rank(A) + S;
    const arma::mat U = X * beta;
    // The diagonal is split off before the product below, since d enters make_residuals
    // separately.
    const arma::vec d = take_diagonal(M);
    const arma::mat Yt = by_person(Y);
    // Y is reused under a new name and changes shape: with 100 persons and 5 items it comes in as
    // 100 x 5 and leaves the product as 5 x 100. Yt therefore has to be formed first.
    arma::mat& residuals = Y;
    residuals = M * Yt;
    arma::vec residual_sums;
    make_residuals(residuals, d, Yt, &U, residual_sums);
    return covariate_gradient(residuals, X);
}
