/*
 * Reuses the base model's derivative with A*B*B'*A' in place of A*A'. This works because D depends
 * on the parameters only through the sum M; the chain rule to A or B is applied afterwards.
 */
#include "low_level/kernels/factor.h"

#include "low_level/kernels/base.h"
#include "kernels/model_pieces.h"

#include <utility>

// Each kernel forms Y' once; its own Y then serves as the workspace.

double neg_loglik_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y)
{
    const arma::mat Yt = by_person(Y);
    return -loglik_of_interaction(low_rank(A, B) + S, Yt, nullptr, Y) / person_count(Yt);
}

arma::mat grad_A_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Q, arma::mat Y)
{
    const arma::mat D = neg_loglik_dev_cpp(low_rank(A, B), std::move(S), std::move(Y));
    return loading_gradient(D, A, B, Q);
}

arma::mat grad_S_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y)
{
    return neg_loglik_dev_cpp(low_rank(A, B), std::move(S), std::move(Y));
}

arma::mat grad_B_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y)
{
    // One D serves either gradient: factor_gradient turns it into the derivative for B, as
    // loading_gradient does for A, so both A and B must still be intact here.
    const arma::mat D = neg_loglik_dev_cpp(low_rank(A, B), std::move(S), std::move(Y));
    return factor_gradient(D, A, B);
}

arma::mat grad_S_supp_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Z, arma::mat Y)
{
    return mask_leading_block(neg_loglik_dev_cpp(low_rank(A, B), std::move(S), std::move(Y)), Z);
}
