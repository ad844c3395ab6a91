#ifndef POKAV_LOW_LEVEL_PROXIMAL_STEPS_H
#define POKAV_LOW_LEVEL_PROXIMAL_STEPS_H

#include "arma_config.h"
#include "result_list.h"

// Lasso-penalised objective of the base model: the diagonal of S is not
// penalised, every off-diagonal entry is (both triangles).
double obj_cpp(arma::mat A, arma::mat S, arma::mat Y, double lambda);

// Quadratic upper model of the smooth part around S, evaluated at S_new.
double fhat_cpp(arma::mat S_new, arma::mat S, arma::mat A, arma::mat Y, double t);

// One backtracking step each, starting at step t0 and shrinking it by rho:
// gradient step on the loadings where Q is non-zero; proximal step on S
// (diagonal unthresholded); gradient step on S where Z is non-zero, for the
// base model and for the factor model (suffix 22). The results hold the new
// matrix and the accepted step, unnamed for the base model and as "S", "step"
// for the factor model.
result_list Update_A_cpp(arma::mat A, arma::mat S, arma::mat Q, arma::mat Y, double t0,
                         double rho);
result_list Update_S_cpp(arma::mat A, arma::mat S, double lambda, arma::mat Y, double t0,
                         double rho);
result_list Update_S_supp_cpp(arma::mat A, arma::mat S, arma::mat Z, arma::mat Y, double t0,
                              double rho);
result_list Update_S_supp_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Z,
                                arma::mat Y, double t0, double rho);

#endif
