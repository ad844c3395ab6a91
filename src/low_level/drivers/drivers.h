// The fitting drivers: one complete L-BFGS fit of a model per call. Each
// takes its start and data, then show (non-zero: the progress line and the
// interrupt check), accuracy (the decrease the fit must keep making over
// `past` iterations; past = 0 turns that test off) and max_iterations
// (0: no limit), and returns the fitted blocks and "neg_loglik", N times the
// per-person negative pseudo-log-likelihood where the fit stopped. The entry
// suffixes are 3 (base), 2 (covariate), 22 (factor) and 4 (factor_covariate).
#ifndef POKAV_LOW_LEVEL_DRIVERS_DRIVERS_H
#define POKAV_LOW_LEVEL_DRIVERS_DRIVERS_H

#include "arma_config.h"
#include "result_list.h"

// Base model, M = A*A' + diag(b): "A", "b", "neg_loglik".
result_list AM_IRT_cpp3(arma::mat A, arma::vec b, arma::mat Y, arma::mat Q, int show,
                        double accuracy, int past, int max_iterations);

// Covariate model, predictor plus X*beta: "A", "b", "beta", "neg_loglik".
result_list AM_IRT_cpp2(arma::mat A, arma::vec b, arma::mat beta, arma::mat X, arma::mat Y,
                        arma::mat Q, int show, double accuracy, int past, int max_iterations);

// Factor model, M = A*B*B'*A' + diag(b), loadings free where Q is 1, B unit
// lower triangular: "A", "b", "B", "neg_loglik".
result_list AM_IRT_cpp22(arma::mat A, arma::vec b, arma::mat B, arma::mat Y, arma::mat Q,
                         int show, double accuracy, int past, int max_iterations);

// Factor_covariate model, the factor model with covariates: "A", "b", "B",
// "beta", "neg_loglik".
result_list AM_IRT_cpp4(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                        arma::mat Q, arma::mat X, int show, double accuracy, int past,
                        int max_iterations);

#endif
