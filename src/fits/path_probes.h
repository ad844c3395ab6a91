// The lasso path's element-wise kernels (kernels/path_sums.h) on given
// inputs, for the tests.
#ifndef POKAV_FITS_PATH_PROBES_H
#define POKAV_FITS_PATH_PROBES_H

#include "arma_config.h"
#include "model/responses.h"

// The path's element-wise kernels on given inputs, by the baseline code or
// (`wide`; throws where the processor has none) the AVX2 code, so that the
// two can be checked against each other and against plain arithmetic.
// Sums, J x 5J, in parts of J columns, column k of each over the endorsers
// of item k (rows y(i, .)): weights(i)*y(i, .) (a pair's coupling); y(i, .)
// and weights(i)*y(i, .) (two rows at once); y(i, .)*weights(i) and
// W*y(i, .)*(weights(i) + (1 - 2*y(i, .))*W) (the block's terms with weights
// y(i, .) and G = z = weights).
arma::mat path_kernel_sums(const response_table& Y, const arma::vec& weights, const arma::vec& W,
                           bool wide);
// The lower Cholesky factor of H (0 x 0 where it is not positive definite);
// with `leading`, that of the leading block first, then its rows extended to
// the whole, as a joint step extends the factor it keeps.
arma::mat path_kernel_factor(const arma::mat& H, bool wide, arma::uword leading = 0);

#endif
