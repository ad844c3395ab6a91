/*
 * Evaluates the pseudo-log-likelihood of an interaction matrix M and its derivative D with respect
 * to M. The gradient kernels all obtain D from neg_loglik_dev_cpp and differ in what they do with
 * it: carry it over to the loadings, return it as it is, or mask it with Z.
 */
#include "low_level/kernels/base.h"

#include "kernels/model_pieces.h"

#include <utility>

// Each kernel forms Y' once; its own Y then serves as the workspace.

double neg_loglik_cpp(arma::mat A, arma::mat S, arma::mat Y)
{
    const arma::mat Yt = by_person(Y);
    // N is read from Yt, since Y may already be overwritten when the divisor is evaluated.
    return -loglik_of_interaction(low_rank(A) + S, Yt, nullptr, Y) / person_count(Yt);
}

double loglik_IRT_cpp(arma::mat A, arma::vec b, arma::mat Y)
{
    const arma::mat S = arma::diagmat(b);
    const arma::mat Yt = by_person(Y);
    return loglik_of_interaction(low_rank(A) + S, Yt, nullptr, Y);
}

arma::mat neg_loglik_dev_cpp(arma::mat M1, arma::mat M2, arma::mat Y)
{
    const arma::mat Yt = by_person(Y);
    return derivative_of_interaction(M1 + M2, Yt, nullptr, Y);
}

arma::mat grad_A_cpp(arma::mat A, arma::mat S, arma::mat Q, arma::mat Y)
{
    // A is not moved, unlike S and Y, because loading_gradient needs it again.
    const arma::mat D = neg_loglik_dev_cpp(low_rank(A), std::move(S), std::move(Y));
    return loading_gradient(D, A, Q);
}

arma::mat grad_S_cpp(arma::mat A, arma::mat S, arma::mat Y)
{
    return neg_loglik_dev_cpp(low_rank(A), std::move(S), std::move(Y));
}

arma::mat grad_S_supp_cpp(arma::mat A, arma::mat S, arma::mat Z, arma::mat Y)
{
    return mask_leading_block(neg_loglik_dev_cpp(low_rank(A), std::move(S), std::move(Y)), Z);
}
