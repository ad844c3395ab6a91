#ifndef POKAV_LOW_LEVEL_KERNELS_COVARIATE_H
#define POKAV_LOW_LEVEL_KERNELS_COVARIATE_H

#include "arma_config.h"

// Covariate model (entry suffix 1): M = A*A' + S, and the predictor gains
// U = X*beta (X is N x P, beta P x J; U is read on its leading N x J block).
double loglik_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y);
double neg_loglik_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y);
arma::mat neg_loglik_dev_cpp1(arma::mat M1, arma::mat M2, arma::mat beta, arma::mat X,
                              arma::mat Y);
arma::mat grad_A_cpp1(arma::mat A, arma::mat S, arma::mat Q, arma::mat beta, arma::mat X,
                      arma::mat Y);
arma::mat grad_S_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y);
arma::mat grad_beta_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X, arma::mat Y);

#endif
