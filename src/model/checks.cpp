#include "model/checks.h"

#include <stdexcept>

void require_shape(const arma::mat& M, arma::uword rows, arma::uword cols, const std::string& name)
{
    if (M.n_rows != rows || M.n_cols != cols)
        throw std::invalid_argument(name + " must be " + std::to_string(rows) + " x " +
                                    std::to_string(cols) + ", not " + std::to_string(M.n_rows) +
                                    " x " + std::to_string(M.n_cols));
}

void require_length(const arma::vec& v, arma::uword length, const std::string& name)
{
    if (v.n_elem != length)
        throw std::invalid_argument(name + " must have " + std::to_string(length) +
                                    " entries, not " + std::to_string(v.n_elem));
}

void require_mask(const arma::mat& Q)
{
    for (arma::uword i = 0; i < Q.n_elem; ++i)
        if (Q(i) != 0 && Q(i) != 1)
            throw std::invalid_argument("Q must contain only 0 and 1");
}
