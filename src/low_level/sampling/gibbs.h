#ifndef POKAV_LOW_LEVEL_SAMPLING_GIBBS_H
#define POKAV_LOW_LEVEL_SAMPLING_GIBBS_H

#include "arma_config.h"

// Gibbs samplers: one row of 0/1 responses per sample, each drawn from fair
// coin flips followed by n_sweeps item-by-item sweeps, all draws from R's
// generator. Base model M = A*A' + S; the covariate model (suffix 1) adds
// (X*beta)(s, j) to the predictor of item j in sample s; the factor model
// (suffix 22) uses M = A*B*A' + S, its B taking the place of B*B'.
arma::mat sample_flag_cpp(arma::mat A, arma::mat S, int n_samples, int n_sweeps);
arma::mat sample_flag_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X,
                           int n_samples, int n_sweeps);
arma::mat sample_flag_cpp22(arma::mat A, arma::mat S, arma::mat B, int n_samples,
                            int n_sweeps);

#endif
