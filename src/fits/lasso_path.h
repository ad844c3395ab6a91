// The lasso path behind pokav_lasso(): the model M = A*A' + S (or
// A*B*B'*A' + S with the factor, and X*beta in the predictor with
// covariates) with direct interactions S(j, k) = S(k, j) between items,
// fitted jointly with the other parameters for each penalty of a decreasing
// sequence, the penalty being lambda times sum_{j != k} |S(j, k)| per person
// (2 * lambda per pair), each fit starting from the previous one's solution.
// The whole path is one call on responses converted once; every fit goes
// through the second-order solver (pair_solver.h).
#ifndef POKAV_FITS_LASSO_PATH_H
#define POKAV_FITS_LASSO_PATH_H

#include "arma_config.h"
#include "model/responses.h"
#include "model_list.h"
#include "setting_list.h"
#include "result_list.h"

// Starts from the model's A (J x K), b (J), B (K x K; given, the model has
// the factor) and beta (P x J, P = cols(X), with covariates), usually the fit
// without interactions, with its 0/1 loading mask Q (J x K) and no pairs
// (model/problem.h reads it), on the responses Y (N x J) and the covariates
// X (N x P, centred and scaled inside). The start is first taken to the
// optimum of the model without interactions.
//
// lambda holds the penalties, finite, >= 0 and non-increasing; empty, the
// path takes the setting "nlambda" of them falling geometrically from lambda_max to
// lambda_min_ratio * lambda_max, where lambda_max = max |D(j, k)|, j != k,
// at the start (D the derivative of -l/N with respect to M): with A and b at
// the base optimum, the smallest penalty that keeps every interaction at 0.
//
// The setting "screen" fits each lambda on the pairs that glmnet's sequential strong
// rule keeps, then checks the optimality condition of every pair left out,
// adds the violators and fits again, until none is left; the solutions are
// those of fitting every pair.
// "refit" refits each solution's support (its non-zero interactions) with
// A and b, without penalty, the other interactions fixed at 0; a support
// equal to the previous lambda's keeps that refit (with no iterations).
// Every fit ends on its own optimality test: the smooth gradient entries and
// each pair's distance from its subgradient condition at most
// "kkt_tol" * lambda (* lambda_max for the fits without penalty), within
// "max_iterations" Newton steps (0: no limit). "threads" serves every
// evaluation and pass of the solver (the same numbers for any count), and
// "progress" draws a bar over the lambdas.
//
// An interrupt ends the path at the lambda it came in: the lambdas reached
// are kept (a run cut short with its point and status "interrupted"), and
// the result says "interrupted".
//
// Returns, for the L lambdas reached, one column per lambda: "lambda" (L x
// 1), "A" (J*K x L, each A column-major), "b" (J x L), with the factor "B"
// (K*K x L), with covariates "beta" (P*J x L, on the scale of X as given),
// "interactions"
// (J*(J-1)/2 x L, S(j, k) for j < k in the column-major order of the upper
// triangle, as R's upper.tri()), and L x 1 columns "objective" (the
// penalised objective) and "neg_loglik" (both summed over persons),
// "nonzero", "iterations" (Newton steps), "evaluations" (of the objective),
// "sweeps" (of coordinate descent), "status", "violation" (the optimality
// violation of the last fit, per person), "converged" (1 when its own test
// ended the lambda's last fit), "active" (the pairs fitted in that run);
// "status_name" (one string per lambda); with refit the same for the
// refits, prefixed "refit_"; then "lambda_max", "base_iterations",
// "base_converged" (of the fit without interactions) and "interrupted".
result_list lasso_path(response_table Y, model_list start_model, arma::mat X, arma::vec lambda,
                       setting_list settings);

#endif
