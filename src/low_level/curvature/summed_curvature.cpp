#include "low_level/curvature/curvature.h"

#include "interrupt_check.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Row i of M as a column, copied entry by entry: no view into a matrix
// without columns is formed.
arma::vec row_copy(const arma::mat& M, arma::uword i)
{
    arma::vec out(M.n_cols);
    for (arma::uword j = 0; j < M.n_cols; ++j) out(j) = M(i, j);
    return out;
}

}  // namespace

arma::mat summed_curvature(arma::mat A, arma::vec b, arma::mat beta, arma::mat Y, arma::mat X)
{
    const arma::uword N = Y.n_rows;
    if (X.n_rows != N)
        throw std::invalid_argument("X must have one row per person, " + std::to_string(N) +
                                    ", not " + std::to_string(X.n_rows));
    if (N == 0) throw std::invalid_argument("Y must have at least one person (row)");
    arma::mat H = calcu_2dev_cpp(A, b, beta, row_copy(Y, 0), row_copy(X, 0));
    std::uint64_t work = 0;
    for (arma::uword i = 1; i < N; ++i) {
        check_interrupt_every(64, work);
        H += calcu_2dev_cpp(A, b, beta, row_copy(Y, i), row_copy(X, i));
    }
    return H;
}
