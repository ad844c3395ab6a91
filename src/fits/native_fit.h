// The fit behind the R function pokav(): any of the four models, on the
// consistent scale of minimise.h, with covariates centred and scaled
// internally and the run's outcome in the result.
#ifndef POKAV_FITS_NATIVE_FIT_H
#define POKAV_FITS_NATIVE_FIT_H

#include "arma_config.h"
#include "model/responses.h"
#include "model/settings.h"
#include "result_list.h"

// Starts from A (J x K), b (J), B (K x K, unit lower triangular; used with
// factor != 0) and beta (P x J, P = cols(X); X may have no columns). Y is
// N x J, Q the 0/1 loading mask (J x K). `settings` holds the optimiser's
// (see read_run_settings), "show" and "threads". Returns "A", "b", with the
// factor "B", with covariates "beta", then "neg_loglik" (-l summed over
// persons), "status", "status_name", "iterations", "evaluations",
// "gradient_norm" (of -l/N), "converged" and "interrupted". Each evaluation
// runs on at most `threads` threads; the result is the same for any number.
result_list fit_model(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, response_table Y,
                      arma::mat Q, arma::mat X, int factor, setting_list settings);

// As fit_model, with the direct interactions of the pairs of items fitted
// beside the loadings and intercepts, unpenalised: `pairs` holds one row of
// two different 1-based item numbers per pair (each pair once), and
// `interactions` their start. The result adds "interactions", in the order
// of the pairs.
result_list fit_with_pairs(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, response_table Y,
                           arma::mat Q, arma::mat X, int factor, arma::mat pairs,
                           arma::vec interactions, setting_list settings);

#endif
