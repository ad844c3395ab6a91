#ifndef POKAV_LOW_LEVEL_MISSING_MISSING_H
#define POKAV_LOW_LEVEL_MISSING_MISSING_H

#include "arma_config.h"

// Negative pseudo-log-likelihood per person of the model with loadings and
// item intercepts when responses may be missing (any non-finite entry of Y).
// theta holds the free loadings, column-major over the nonzero entries of
// pattern, then the intercepts; row i of T is person i's expansion point.
double presudo_lik_mis(arma::vec theta, arma::mat pattern, arma::mat T, arma::mat Y);

// One person's pseudo-log-likelihood of the observed responses in x, the
// missing ones linearised around t.
double fn(arma::vec x, arma::vec t, arma::mat A, arma::vec b);

// A missing item's linearisation around t, for loadings r and intercept a:
// the correction w*r*r' and the expected contribution pi*r - w*(r'*t)*r.
arma::mat phy2(arma::vec r, double a, arma::vec t);
arma::vec tmp_par4(arma::vec r, double a, arma::vec t);

// The quadratic form r'*H*r.
double tmp_par1(arma::vec r, arma::mat H);

#endif
