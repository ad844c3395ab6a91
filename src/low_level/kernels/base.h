/*
 * Declares kernels that take their matrices by value, so a caller's Y survives being used as
 * workspace unless it is moved in.
 */
#ifndef POKAV_LOW_LEVEL_KERNELS_BASE_H
#define POKAV_LOW_LEVEL_KERNELS_BASE_H

#include "arma_config.h"

// Base model, M = A*A' + S: pseudo-log-likelihood and its derivatives.
double neg_loglik_cpp(arma::mat A, arma::mat S, arma::mat Y);
// Returns the plain sum over persons, neither negated nor divided by N.
double loglik_IRT_cpp(arma::mat A, arma::vec b, arma::mat Y);
arma::mat neg_loglik_dev_cpp(arma::mat M1, arma::mat M2, arma::mat Y);
arma::mat grad_A_cpp(arma::mat A, arma::mat S, arma::mat Q, arma::mat Y);
arma::mat grad_S_cpp(arma::mat A, arma::mat S, arma::mat Y);
arma::mat grad_S_supp_cpp(arma::mat A, arma::mat S, arma::mat Z, arma::mat Y);

#endif
