#ifndef POKAV_KERNELS_MODEL_PIECES_H
#define POKAV_KERNELS_MODEL_PIECES_H

#include "arma_config.h"

// The steps that every model shares. The models differ only in the
// low-rank part L of M = L + S and in whether the covariate term U = X*beta
// (N x J, or larger and read on its leading N x J block) enters the predictor
//   eta(j,i) = (0.5*d(j) + E(j,i)) + U(i,j),   E = M0*Y' (J x N),
// with d the diagonal of M and M0 = M with a zero diagonal.
//
// The responses are taken as Yt = Y' (J x N, one column per person), the
// layout of eta: the passes over persons (outer) and items (inner) then read
// and write memory in order, and the residuals Y' - Pi can take the place of
// E. The kernels transpose their Y once; a caller that holds Y row by row
// already has this layout and views it in place, and gets the same numbers.
// U is null in the models without covariates. A
// `workspace` receives E and then the residuals; its storage is reused when
// it is large enough, so a kernel passes its own Y, which it no longer needs
// once it has Y'. None of these checks sizes beyond what the matrix library
// checks for its operations.

// Yt from the Y (N x J) that a kernel receives.
arma::mat by_person(const arma::mat& Y);

// N = cols(Yt), the divisor of the per-person values, as a double.
double person_count(const arma::mat& Yt);

// L = A*A' and L = A*B*B'*A'.
arma::mat low_rank(const arma::mat& A);
arma::mat low_rank(const arma::mat& A, const arma::mat& B);

// Moves the diagonal of M into the returned d, leaving M0 in M.
arma::vec take_diagonal(arma::mat& M);

// The pseudo-log-likelihood sum over persons (outer) and items (inner) of
// Y(i,j)*eta(j,i) - softplus(eta(j,i)). Yt must have at least rows(E) rows.
double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                  const arma::mat* U);

// Overwrites E with the residuals Y' - Pi (J x N), Pi(j,i) = 1 / (exp(-eta(j,i)) + 1),
// and sets residual_sums(j) to their sums over persons, from the first upward.
void make_residuals(arma::mat& E, const arma::vec& d, const arma::mat& Yt, const arma::mat* U,
                    arma::vec& residual_sums);

// Both in one pass over eta: returns the sum, leaves the residuals in E.
double loglik_sum_and_residuals(arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                                const arma::mat* U, arma::vec& residual_sums);

// D, the symmetrised derivative of -l/N with respect to M, from
// G = Y'*(Y - Pi') and the diagonal terms -0.5*residual_sums / N; Rt holds
// the residuals Y' - Pi.
arma::mat derivative(const arma::mat& Yt, const arma::mat& Rt, const arma::vec& residual_sums);

// l, and D, for the interaction matrix M (taken over as M0).
double loglik_of_interaction(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                             arma::mat& workspace);
arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                                    arma::mat& workspace);

// What a fit needs at one point, from one predictor and one set of
// probabilities: returns l, sets D and leaves the residuals Y' - Pi in the
// workspace (for covariate_gradient). The numbers are those of the pieces above.
double loglik_and_derivative(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                             arma::mat& D, arma::mat& workspace);

// The gradient of -l/N with respect to beta, -(1/N)*X'*(Y - Pi') on the
// first N rows of X, each entry summed over persons from the first upward;
// Rt holds the residuals Y' - Pi.
arma::mat covariate_gradient(const arma::mat& Rt, const arma::mat& X);

// Gradients through L: (2*D*A) % Q and (2*D*A*B*B') % Q for A, 2*A'*D*A*B for B.
arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& Q);
arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B,
                           const arma::mat& Q);
arma::mat factor_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B);

// D(i,j) = Z(i,j)*D(i,j) for i, j < rows(D); Z must be at least that large.
arma::mat mask_leading_block(arma::mat D, const arma::mat& Z);

#endif
