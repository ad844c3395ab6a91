#ifndef POKAV_PROXIMAL_UTILITIES_H
#define POKAV_PROXIMAL_UTILITIES_H

#include "arma_config.h"

// Positive parts; a NaN or -0 passes unchanged.
double pos_cpp(double x);
arma::vec pos_v_cpp(arma::vec v);

// Element-wise soft-thresholding at level lambda, the lasso's proximal map.
arma::mat soft_thre_cpp(arma::mat X, double lambda);

// Derivatives of one person's predictor of item c (0-based indices) with
// respect to the loading A(k, r), the intercept b(k) and the coefficient
// beta(m, k).
double par_temp_a_cpp(arma::mat A, arma::vec y, int c, int k, int r);
double par_temp_b_cpp(int c, int k);
double par_temp_beta_cpp(arma::vec x, int c, int m, int k);

#endif
