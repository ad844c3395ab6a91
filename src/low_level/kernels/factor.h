#ifndef POKAV_LOW_LEVEL_KERNELS_FACTOR_H
#define POKAV_LOW_LEVEL_KERNELS_FACTOR_H

#include "arma_config.h"

// Factor model (entry suffix 22): M = A*B*B'*A' + S with B of size K x K'; no
// covariates.
double neg_loglik_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y);
arma::mat grad_A_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Q, arma::mat Y);
arma::mat grad_S_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y);
arma::mat grad_B_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Y);
arma::mat grad_S_supp_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Z, arma::mat Y);

#endif
