/*
 * Runs the path's kernels on given inputs and returns their raw results as matrices. Both
 * functions take one set of kernels from path_kernels_for(wide) and use it throughout, so two
 * calls that differ only in wide compare the two codes.
 */
#include "fits/path_probes.h"

#include "kernels/path_sums.h"
#include "model/endorsers.h"

#include <cstdint>
#include <stdexcept>

using arma::uword;

arma::mat path_kernel_sums(const response_table& Y, const arma::vec& weights, const arma::vec& W,
                           bool wide)
{
    const uword J = Y.items, N = Y.persons;
    if (weights.n_elem != N || W.n_elem != J)
        throw std::invalid_argument("there must be a weight per person and a loading per item");
    const path_kernels& code = path_kernels_for(wide);
    const item_endorsers endorsers(Y);
    const uword stride = endorsers.stride();
    const double* rows = endorsers.rows();
    arma::mat weighted_rows(stride, N), padded_W(stride, 1, arma::fill::zeros);
    for (uword i = 0; i < N; ++i)
        for (uword m = 0; m < stride; ++m) weighted_rows(m, i) = weights(i) * rows[i * stride + m];
    padded_W.head_rows(J) = W;
    // Zeroed because the kernels add into their output. Columns have the padded length stride, and
    // the rows past J are cut off on return.
    arma::mat sums(stride, 5 * J, arma::fill::zeros);
    for (uword k = 0; k < J; ++k) {
        const std::uint32_t *first = endorsers.begin(k), *last = endorsers.end(k);
        code.add_weighted_rows(first, last, weights.memptr(), rows, stride, sums.colptr(k),
                               nullptr, nullptr);
        code.add_rows(first, last, rows, weighted_rows.memptr(), stride, sums.colptr(J + k),
                      sums.colptr(2 * J + k));
        code.add_block_terms(first, last, weights.memptr(), weights.memptr(), rows, rows,
                             padded_W.memptr(), stride, sums.colptr(3 * J + k),
                             sums.colptr(4 * J + k));
    }
    return sums.head_rows(J);
}

arma::mat path_kernel_factor(const arma::mat& H, bool wide, arma::uword leading)
{
    if (!H.is_square()) throw std::invalid_argument("the matrix to factor must be square");
    if (leading > H.n_rows) throw std::invalid_argument("the leading block must fit in the matrix");
    const path_kernels& code = path_kernels_for(wide);
    arma::mat first, L;
    // Skipped when leading is 0, where leading - 1 would wrap round as unsigned; first then stays
    // empty. With leading 2 and a 5 x 5 H, rows 0 and 1 are factored here and the call below adds
    // rows 2 to 4.
    if (leading > 0 && !factor_lower(code, H.submat(0, 0, leading - 1, leading - 1), first))
        return arma::mat();
    if (!factor_lower(code, H, L, first, leading)) return arma::mat();
    return L;
}
