// The fits and evaluations of the R functions on responses with missing
// entries: the pseudo-likelihood of the observed responses
// (model/incomplete.h), each incomplete person's missing responses
// integrated out around the person's posterior mode of the traits.
#ifndef POKAV_FITS_INCOMPLETE_FIT_H
#define POKAV_FITS_INCOMPLETE_FIT_H

#include "arma_config.h"
#include "model/responses.h"
#include "model_list.h"
#include "setting_list.h"
#include "result_list.h"

// As fit_model (native_fit.h; a model without pairs), for Y (N x J) of 0, 1 and NA (missing_response),
// with the same settings. The objective is -l/N of the observed responses,
// each observed response's conditional expanded around the person's
// posterior mode given the other observed responses at the point evaluated
// (so the objective is a function of the parameters alone, and its
// gradient includes the modes' derivative); the complete rows are
// evaluated as by fit_model. Where a person's posterior of the traits has
// two modes the objective jumps as the mode found changes; a run whose line
// search ends there is followed by a fresh run from the point reached while
// that gains (at most 20 runs). Returns what fit_model returns (iterations
// and evaluations summed over the runs), "runs", "per_person" (each
// person's l_i at the end point) and "T" (N x K), the posterior modes there
// (a complete row's is its posterior mean W'y).
result_list fit_incomplete(response_table Y, model_list model, arma::mat X, setting_list settings);

// At the model's point, read as given (X not standardised): "objective" (-l/N over
// all rows, the complete rows by the complete-data evaluation), its
// gradients "A", "b", ["B"], ["beta"], and per person (rows) "per_person"
// (l_i by the incomplete pass; a complete row's is the complete-data value
// to rounding), "T" (N x K, the expansion points), "covariance" (N x K*K,
// the traits' covariance H^-1 given the observed responses) and "logits"
// (N x J, each item's logit given the other observed responses). T as
// given (N x K), or with no rows each person's posterior mode at the
// point; the gradient is that at fixed T, or with the modes' derivative.
// The one setting is "threads".
result_list incomplete_evaluation(response_table Y, model_list model, arma::mat X, arma::mat T,
                                  setting_list settings);

// As sandwich_parts (inference.h), for Y with missing responses: each
// person's score is the gradient of its l_i of the observed responses
// around its posterior mode (with the modes' derivative), and the Hessian
// the central differences of the summed gradient of fit_incomplete's
// objective; "score_directions" as there. Settings "block_persons",
// "threads" and "curvature".
result_list incomplete_sandwich_parts(response_table Y, model_list model, arma::mat X,
                                      arma::mat directions, setting_list settings);

#endif
