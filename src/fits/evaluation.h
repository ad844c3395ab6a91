// One evaluation of a model from R, by either route, so that the routes can
// be checked against each other and timed side by side.
#ifndef POKAV_FITS_EVALUATION_H
#define POKAV_FITS_EVALUATION_H

#include "arma_config.h"
#include "model/responses.h"
#include "model_list.h"
#include "setting_list.h"
#include "result_list.h"

// The per-person objective -l/N and its gradients at the model's point
// (as fit_model reads it, model/problem.h; covariates as given), with its
// pairs' interactions where it has pairs, for Y (N x J) and X (N x P, P may
// be 0). The settings "route" and "threads" choose the evaluation: route 0
// is the dense evaluation (evaluate_model) with a fresh workspace, route 1
// the fused pass on at most `threads` threads, route 2 the dense evaluation
// into a workspace that an evaluation before it has used, as in the
// drivers' runs. Returns "objective", "A", "b", with the factor "B", with
// covariates "beta", "interactions", and "seconds", the wall time of the
// (last) evaluation alone.
result_list model_evaluation(response_table Y, model_list model, arma::mat X, setting_list settings);

// exp(x), log(x), the soft-plus and the probability 1 / (exp(-x) + 1) as the
// fused pass computes them: "baseline" (the baseline instruction set) and,
// where the processor has it, "wide" (AVX2), each length(x) x 4.
result_list link_term_tables(arma::vec x);

// The lasso path's sums over persons and Cholesky factor as its kernels
// compute them (fits/path_probes.h: path_kernel_sums, path_kernel_factor), on
// Y (N x J, complete), weights (N), W (J) and H (symmetric): "sums",
// "factor" and "extended_factor" (the factor of H's leading half extended to
// the whole), then, where the processor has it, the same from the AVX2 code
// ("wide_sums", "wide_factor", "wide_extended_factor").
result_list path_kernel_tables(response_table Y, arma::vec weights, arma::vec W, arma::mat H);

#endif
