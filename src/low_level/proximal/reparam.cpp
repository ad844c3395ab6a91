/*
 * Rescales A by one half or by two and adjusts S to match. With the same Phi, reparam2 undoes
 * reparam1.
 */
#include "low_level/proximal/reparam.h"

namespace {
// (L + S) * scale times the column of ones: the scaled row sums.
arma::vec scaled_row_sums(const arma::mat& A, const arma::mat& S, const arma::mat& Phi,
                          double scale)
{
    const arma::mat L = A * Phi * A.t();
    return ((L + S) * scale) * arma::ones<arma::vec>(L.n_cols);
}
}  // namespace

result_list reparam1(arma::mat A, arma::mat S, arma::mat Phi)
{
    const arma::vec v = scaled_row_sums(A, S, Phi, 0.5);
    arma::mat S_new = 0.25 * S;
    // Replaces the quartered diagonal, so only the off-diagonal entries keep the factor 0.25.
    S_new.diag() = v;
    return {{"A", arma::mat(A / 2)}, {"S", S_new}};
}

result_list reparam2(arma::mat A, arma::mat S, arma::mat Phi)
{
    // For 1 x 1 matrices A = 2, S = 2, Phi = 1, reparam1 gives A = 1, S = 3; here 6*3 - 4*(1 + 3)
    // = 2 restores S.
    const arma::vec w = 6 * S.diag() - scaled_row_sums(A, S, Phi, 4);
    arma::mat S_new = 4 * S;
    S_new.diag() = w;
    return {{"A", arma::mat(2 * A)}, {"S", S_new}};
}
