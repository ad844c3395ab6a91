#ifndef POKAV_CURVATURE_CURVATURE_H
#define POKAV_CURVATURE_CURVATURE_H

#include "arma_config.h"

// Second derivatives of one person's log pseudo-likelihood (responses x,
// covariates z) in the model M = A*A' + diag(b) with covariate term
// beta(:, j)'*z, with respect to the loadings on and below A's diagonal
// (column by column), the intercepts b and beta (column-major). Only the
// upper block triangle is filled; the loading block holds its upper triangle.
arma::mat calcu_2dev_cpp(arma::mat A, arma::vec b, arma::mat beta, arma::vec x, arma::vec z);

#endif
