// The fits and evaluations of the R functions on responses with missing
// entries: the pseudo-likelihood of the observed responses
// (model/incomplete.h), each incomplete person's missing responses
// integrated out around the person's posterior mode of the traits.
#ifndef POKAV_FITS_INCOMPLETE_FIT_H
#define POKAV_FITS_INCOMPLETE_FIT_H

#include "arma_config.h"
#include "result_list.h"

// As fit_model (native_fit.h), for Y (N x J) of 0, 1 and NaN (missing).
// The objective is the pseudo-likelihood of the observed responses at fixed
// expansion points T, minimised with its exact gradient; T is then moved
// to the persons' posterior modes at the end point and the run repeated
// from there until no mode moves by more than 1e-6 (at most 50 runs).
// Returns what fit_model returns (iterations and evaluations summed over
// the runs, neg_loglik and gradient_norm at the end point and the modes
// there), and "runs", "points_settled" (the modes stopped moving; part of
// "converged") and "T", the N x K expansion points of the end point (a
// complete row's is its posterior mean W'y).
result_list fit_incomplete(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                           arma::mat Q, arma::mat X, int factor, double epsilon, double delta,
                           int past, int max_iterations, int memory, int show, int threads);

// At one point: "objective" (-l/N over all rows, the complete rows by the
// complete-data evaluation), its gradients "A", "b", ["B"], ["beta"],
// "per_person" (each person's l_i by the incomplete pass, a complete row's
// the complete-data value to rounding) and "T" (N x K), the expansion
// points used: T as given, or with no rows the posterior modes at the
// point.
result_list incomplete_evaluation(arma::mat A, arma::vec b, arma::mat B, arma::mat beta,
                                  arma::mat Y, arma::mat Q, arma::mat X, int factor, arma::mat T,
                                  int threads);

#endif
