#ifndef POKAV_LOW_LEVEL_PROXIMAL_UTILITIES_H
#define POKAV_LOW_LEVEL_PROXIMAL_UTILITIES_H

#include "arma_config.h"

// Positive parts; a NaN or -0 passes unchanged.
double pos_cpp(double x);
arma::vec pos_v_cpp(arma::vec v);

// Element-wise soft-thresholding at level lambda, the lasso's proximal map.
arma::mat soft_thre_cpp(arma::mat X, double lambda);

#endif
