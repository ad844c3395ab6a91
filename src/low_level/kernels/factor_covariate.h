#ifndef POKAV_LOW_LEVEL_KERNELS_FACTOR_COVARIATE_H
#define POKAV_LOW_LEVEL_KERNELS_FACTOR_COVARIATE_H

#include "arma_config.h"

// Factor_covariate model (entry suffix 4): M = A*B*B'*A' + S with the
// covariate term U = X*beta. Note the argument order: Y comes before beta and
// X, and the mask Q before Y.
double neg_loglik_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                       arma::mat X);
arma::mat grad_A_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Q, arma::mat Y,
                      arma::mat beta, arma::mat X);
arma::mat grad_S_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                      arma::mat X);
arma::mat grad_B_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                      arma::mat X);
arma::mat grad_beta_cpp4(arma::mat A, arma::mat S, arma::mat B, arma::mat Y, arma::mat beta,
                         arma::mat X);

#endif
