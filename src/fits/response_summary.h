// The scan of a response matrix behind the checks of the R functions.
#ifndef POKAV_FITS_RESPONSE_SUMMARY_H
#define POKAV_FITS_RESPONSE_SUMMARY_H

#include "model/response_reading.h"
#include "model_list.h"
#include "result_list.h"

// list(bad = c(row, column, value) of the first entry that is not 0, 1 or NA
// (empty if none; 1-based), missing, ones and observed per item, copy_of and
// opposite_of per item (the first earlier identical and opposite item,
// 1-based, or 0)), and with
// `with_pairs` the J x J pair_counts as `pairs`.
result_list response_summary(response_matrix Y, int with_pairs);

// Per item, the smallest over the persons of (2y - 1) times the person's
// logit of a 1 given the other responses, 0.5 (|W_j|^2 + b_j) + W_j (W'y) -
// |W_j|^2 y_j (+ x'beta_j): how surely the fit predicts the responses given,
// in O(N J K) without an N x J matrix, at the model's point (model/problem.h;
// no pairs; W = A, or A B with the factor), for Y (N x J, NA allowed: only
// the observed responses count) and X (N x P, P = 0 without covariates).
arma::mat response_margins(response_table Y, model_list model, arma::mat X);

#endif
