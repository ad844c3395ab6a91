// What the four fitting drivers share: the run itself, with the two heap
// blocks it hands to the optimiser and the layout of the packed parameter
// vector and of the instance buffer (see ARCHITECTURE.md for the flow of a
// fit).
//
// The four models (base, covariate, factor, factor_covariate) are the
// combinations of two choices: with or without the factor B (then the
// loadings are free only where Q is 1 and B is unit lower triangular), and
// with or without covariates (then the instance buffer carries X and the fit
// estimates beta). A model without B or without covariates passes an empty B
// or beta and P = 0.
#ifndef POKAV_LOW_LEVEL_DRIVERS_FIT_H
#define POKAV_LOW_LEVEL_DRIVERS_FIT_H

#include "arma_config.h"
#include "optim/lbfgs.h"

#include <functional>
#include <utility>

// One complete fit, evaluated by evaluate_model (model.h) with the drivers'
// convention: the optimiser sees N times the per-person objective and the
// per-person gradient. On entry A, b, B and beta hold the start; on return
// the fitted values, written in as each driver returns them. X is null for
// the models without covariates (their header holds N, J, K; the others'
// also P).
// `announce` prints the driver's lines just before the optimiser starts.
// Y is released once it is in the instance buffer, so that the run does not
// hold two copies of it. Returns the optimiser's status and the objective
// value it stored.
std::pair<int, double> run_fit(arma::mat& A, arma::vec& b, arma::mat& B, arma::mat& beta,
                               arma::mat& Y, const arma::mat& Q, const arma::mat* X,
                               bool factor, lbfgs_progress_t progress, double accuracy, int past,
                               int max_iterations, const std::function<void()>& announce);

// "\nInitializing algorithm, please be patient!\n" and the accuracy line.
void print_initializing(double accuracy);

#endif
