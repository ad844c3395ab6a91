/*
 * Forms A*B, A*B' and A'*B with one plain triple loop, an entry at a time. Each entry point first
 * checks that the inner dimensions agree, then passes the loop two accessors; the one for a
 * transposed operand swaps its indices, so no transposed copy is built.
 */
#include "kernels/small_product.h"

#include <stdexcept>
#include <string>

using arma::uword;

namespace {

void require_product(arma::uword inner_left, arma::uword inner_right)
{
    // at() does no bounds check, so a mismatch must stop here, before the loop reads past the
    // smaller operand.
    if (inner_left != inner_right)
        throw std::invalid_argument("matrix product of incompatible shapes: " +
                                    std::to_string(inner_left) + " and " +
                                    std::to_string(inner_right) + " inner entries");
}

// C(r, c) = sum over k of left(r, k) * right(k, c), summed from k = 0 up, for
// each of the three products below: the same sums whichever operand is
// read transposed.
template <typename Left, typename Right>
arma::mat plain_product(uword rows, uword cols, uword inner, Left left, Right right)
{
    arma::mat C(rows, cols);
    for (uword c = 0; c < cols; ++c)
        for (uword r = 0; r < rows; ++r) {
            // With no inner entries the sum stays 0: a 2 x 0 by 0 x 3 product is a 2 x 3 matrix of
            // zeros.
            double sum = 0.0;
            for (uword k = 0; k < inner; ++k) sum = sum + left(r, k) * right(k, c);
            C.at(r, c) = sum;
        }
    return C;
}

}  // namespace

arma::mat small_product(const arma::mat& A, const arma::mat& B)
{
    require_product(A.n_cols, B.n_rows);
    return plain_product(
        A.n_rows, B.n_cols, A.n_cols, [&](uword r, uword k) { return A.at(r, k); },
        [&](uword k, uword c) { return B.at(k, c); });
}

arma::mat small_product_transposed(const arma::mat& A, const arma::mat& B)
{
    // A 2 x 3 and B 4 x 3 share their 3 columns and give a 2 x 4 result.
    require_product(A.n_cols, B.n_cols);
    return plain_product(
        A.n_rows, B.n_rows, A.n_cols, [&](uword r, uword k) { return A.at(r, k); },
        [&](uword k, uword c) { return B.at(c, k); });
}

arma::mat small_transposed_product(const arma::mat& A, const arma::mat& B)
{
    require_product(A.n_rows, B.n_rows);
    return plain_product(
        A.n_cols, B.n_cols, A.n_rows, [&](uword r, uword k) { return A.at(k, r); },
        [&](uword k, uword c) { return B.at(k, c); });
}
