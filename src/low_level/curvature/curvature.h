#ifndef POKAV_LOW_LEVEL_CURVATURE_CURVATURE_H
#define POKAV_LOW_LEVEL_CURVATURE_CURVATURE_H

#include "arma_config.h"
#include "model/responses.h"
#include "model_list.h"

// Second derivatives of one person's log pseudo-likelihood (responses x,
// covariates z) in the model M = A*A' + diag(b) with covariate term
// beta(:, j)'*z, with respect to the loadings on and below A's diagonal
// (column by column), the intercepts b and beta (column-major). Only the
// upper block triangle is filled; the loading block holds its upper triangle.
arma::mat calcu_2dev_cpp(arma::mat A, arma::vec b, arma::mat beta, arma::vec x, arma::vec z);

// The sum of calcu_2dev_cpp over the persons, person i with row i of Y
// (complete) and of X, added from the first person upward: the numbers of
// adding the per-person results in that order. The model is the covariate
// model's "A", "b", "Q" (the lower-triangular mask) and "beta", read by
// model/problem.h; X has columns, and "B" and the pairs are refused.
arma::mat summed_curvature(response_table Y, model_list model, arma::mat X);

#endif
