#ifndef POKAV_KERNELS_MODEL_PIECES_H
#define POKAV_KERNELS_MODEL_PIECES_H

#include "arma_config.h"

// The steps that every model variant shares. The variants differ only in the
// low-rank part L of M = L + S and in whether the covariate term U = X*beta
// (N x J, or larger and read on its leading N x J block) enters the predictor
//   eta(j,i) = (0.5*d(j) + E(j,i)) + U(i,j),   E = M0*Y' (J x N),
// with d the diagonal of M and M0 = M with a zero diagonal. None of these
// checks sizes beyond what the matrix library checks for its operations.

// N = rows(Y), the divisor of the per-person values, as a double.
double person_count(const arma::mat& Y);

// L = A*A' and L = A*B*B'*A'.
arma::mat low_rank(const arma::mat& A);
arma::mat low_rank(const arma::mat& A, const arma::mat& B);

// Moves the diagonal of M into the returned d, leaving M0 in M.
arma::vec take_diagonal(arma::mat& M);

// The pseudo-log-likelihood sum over persons (outer) and items (inner) of
// Y(i,j)*eta(j,i) - softplus(eta(j,i)). Y must have rows(E) columns.
double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Y);
double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                  const arma::mat& U);

// The residuals R = Y - Pi' (N x J), Pi(j,i) = 1 / (exp(-eta(j,i)) + 1),
// and their column sums (over persons, from the first upward) in
// residual_sums.
arma::mat residuals(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                    arma::vec& residual_sums);
arma::mat residuals(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                    const arma::mat& U, arma::vec& residual_sums);

// D, the symmetrised derivative of -l/N with respect to M, from
// G = Y'*(Y - Pi') and the diagonal terms -0.5*residual_sums / N.
arma::mat derivative(const arma::mat& Y, const arma::mat& R, const arma::vec& residual_sums);

// l, and D, for the interaction matrix M (taken over as M0).
double loglik_of_interaction(arma::mat M, const arma::mat& Y);
double loglik_of_interaction(arma::mat M, const arma::mat& Y, const arma::mat& U);
arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Y);
arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Y, const arma::mat& U);

// The gradient of -l/N with respect to beta, -(1/N)*X'*R on the first N
// rows of X, each entry summed over persons from the first upward.
arma::mat covariate_gradient(const arma::mat& R, const arma::mat& X);

// Gradients through L: (2*D*A) % Q and (2*D*A*B*B') % Q for A, 2*A'*D*A*B for B.
arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& Q);
arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B,
                           const arma::mat& Q);
arma::mat factor_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B);

// D(i,j) = Z(i,j)*D(i,j) for i, j < rows(D); Z must be at least that large.
arma::mat mask_leading_block(arma::mat D, const arma::mat& Z);

#endif
