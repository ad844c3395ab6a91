// The fit behind the R function pokav(): any of the four models, on the
// consistent scale of minimise.h, with covariates centred and scaled
// internally and the run's outcome in the result.
#ifndef POKAV_FITS_NATIVE_FIT_H
#define POKAV_FITS_NATIVE_FIT_H

#include "arma_config.h"
#include "model/responses.h"
#include "model_list.h"
#include "setting_list.h"
#include "result_list.h"

// Starts from the model's A (J x K), b (J), B (K x K, unit lower
// triangular; given, the model has the factor), beta (P x J, P = cols(X),
// given with covariates) and Q, the 0/1 loading mask (J x K), with, where it
// has "pairs" (one row of two different 1-based item numbers per pair, each
// pair once) and their "interactions", the direct interactions of those
// pairs fitted beside the loadings and intercepts, unpenalised
// (model/problem.h reads the model). Y is N x J, X N x P (P may be 0).
// `settings` holds the optimiser's (see read_run_settings), "show" and
// "threads". Returns "A", "b", with the factor "B", with covariates "beta",
// with pairs "interactions" (in the order of the pairs), then "neg_loglik"
// (-l summed over persons), "status", "status_name", "iterations",
// "evaluations", "gradient_norm" (of -l/N), "converged" and "interrupted".
// Each evaluation runs on at most `threads` threads; the result is the same
// for any number.
result_list fit_model(response_table Y, model_list model, arma::mat X, setting_list settings);

#endif
