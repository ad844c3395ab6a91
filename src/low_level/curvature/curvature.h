#ifndef POKAV_LOW_LEVEL_CURVATURE_CURVATURE_H
#define POKAV_LOW_LEVEL_CURVATURE_CURVATURE_H

#include "arma_config.h"

// Second derivatives of one person's log pseudo-likelihood (responses x,
// covariates z) in the model M = A*A' + diag(b) with covariate term
// beta(:, j)'*z, with respect to the loadings on and below A's diagonal
// (column by column), the intercepts b and beta (column-major). Only the
// upper block triangle is filled; the loading block holds its upper triangle.
arma::mat calcu_2dev_cpp(arma::mat A, arma::vec b, arma::mat beta, arma::vec x, arma::vec z);

// The sum of calcu_2dev_cpp over the persons, person i with row i of Y and of
// X, added from the first person upward: the numbers of adding the
// per-person results in that order.
arma::mat summed_curvature(arma::mat A, arma::vec b, arma::mat beta, arma::mat Y, arma::mat X);

#endif
