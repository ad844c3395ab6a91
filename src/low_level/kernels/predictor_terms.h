// Derivatives of one person's predictor, the building blocks of the
// per-person curvature.
#ifndef POKAV_LOW_LEVEL_KERNELS_PREDICTOR_TERMS_H
#define POKAV_LOW_LEVEL_KERNELS_PREDICTOR_TERMS_H

#include "arma_config.h"

// Derivatives of one person's predictor of item c (0-based indices) with
// respect to the loading A(k, r), the intercept b(k) and the coefficient
// beta(m, k).
double par_temp_a_cpp(arma::mat A, arma::vec y, int c, int k, int r);
double par_temp_b_cpp(int c, int k);
double par_temp_beta_cpp(arma::vec x, int c, int m, int k);

#endif
