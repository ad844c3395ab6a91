/*
 * Guards for arguments: each returns silently when its condition holds and throws otherwise,
 * keeping no state. Shapes should be checked first, because the entrywise checks take their loop
 * bounds from one matrix.
 */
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
    // A NaN differs from both 0 and 1, so it is refused too.
    for (arma::uword i = 0; i < Q.n_elem; ++i)
        if (Q(i) != 0 && Q(i) != 1)
            throw std::invalid_argument("Q must contain only 0 and 1");
}

void require_masked(const arma::mat& A, const arma::mat& Q)
{
    // One linear index walks both matrices, so A must already have Q's shape. A NaN in A where Q
    // is 0 also throws.
    for (arma::uword i = 0; i < Q.n_elem; ++i)
        if (Q(i) == 0 && A(i) != 0) throw std::invalid_argument("A must be 0 where Q is 0");
}

void require_unit_lower_triangular(const arma::mat& B)
{
    // Entries below the diagonal are not looked at. For a 3 x 3 B, column 2 needs B(0, 2) = B(1,
    // 2) = 0 and B(2, 2) = 1. The bound on r keeps a B with more columns than rows in range.
    for (arma::uword c = 0; c < B.n_cols; ++c)
        for (arma::uword r = 0; r <= c && r < B.n_rows; ++r)
            if (B(r, c) != (r == c ? 1.0 : 0.0))
                throw std::invalid_argument("B must be unit lower triangular");
}

void require_finite(const arma::mat& M, const std::string& name)
{
    if (!M.is_finite()) throw std::invalid_argument(name + " must have only finite entries");
}

void require_threads(int threads)
{
    if (threads < 1)
        throw std::invalid_argument("threads must be a whole number >= 1, not " +
                                    std::to_string(threads));
}
