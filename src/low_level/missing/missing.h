#ifndef POKAV_LOW_LEVEL_MISSING_MISSING_H
#define POKAV_LOW_LEVEL_MISSING_MISSING_H

#include "arma_config.h"

// Negative pseudo-log-likelihood per person of the model with loadings and
// item intercepts when responses may be missing (any non-finite entry of Y).
// theta holds the free loadings, column-major over the nonzero entries of
// pattern, then the intercepts; row i of T is person i's expansion point.
double presudo_lik_mis(arma::vec theta, arma::mat pattern, arma::mat T, arma::mat Y);

#endif
