// Products of the small factor matrices, A*B, A*B' and A'*B, summed in a
// fixed order without the BLAS, whose results may depend on its threads.
#ifndef POKAV_KERNELS_SMALL_PRODUCT_H
#define POKAV_KERNELS_SMALL_PRODUCT_H

#include "arma_config.h"

arma::mat small_product(const arma::mat& A, const arma::mat& B);
arma::mat small_product_transposed(const arma::mat& A, const arma::mat& B);
arma::mat small_transposed_product(const arma::mat& A, const arma::mat& B);

#endif
