#ifndef POKAV_LOW_LEVEL_PROXIMAL_REPARAM_H
#define POKAV_LOW_LEVEL_PROXIMAL_REPARAM_H

#include "arma_config.h"
#include "result_list.h"

// The two parametrisations of a fitted (A, S) with latent covariance Phi,
// low-rank part L = A*Phi*A'. reparam1 halves A, quarters S and puts half
// the row sums of L + S on the diagonal; reparam2 is its inverse. Both
// return the list "A", "S".
result_list reparam1(arma::mat A, arma::mat S, arma::mat Phi);
result_list reparam2(arma::mat A, arma::mat S, arma::mat Phi);

#endif
