// Column j of a matrix as a vector of its own, checked as M.col(j) checks
// it. A matrix without rows has no memory for a column view to point into
// (forming one is undefined behaviour), so its empty column is made instead.
#ifndef POKAV_COLUMN_COPY_H
#define POKAV_COLUMN_COPY_H

#include "arma_config.h"

inline arma::vec column_copy(const arma::mat& M, arma::uword j)
{
    if (M.n_rows > 0) return M.col(j);
    if (j >= M.n_cols) arma::arma_stop_bounds_error("Mat::col(): index out of bounds");
    return arma::vec();
}

#endif
