#include "low_level/curvature/curvature.h"

#include "checked_size.h"
#include "column_copy.h"
#include "low_level/kernels/predictor_terms.h"

#include <cmath>
#include <string>

namespace {

// exp(eta) / (exp(eta) + 1)^2; where exp(eta) overflows the quotient would be
// Inf/Inf, so its limit 0 is returned instead.
double response_weight(double eta)
{
    const double e = std::exp(eta);
    return std::isinf(e) ? 0.0 : e / ((e + 1.0) * (e + 1.0));
}

// Visits the free loadings A(i, k), k <= i, item by item, passing each one's
// position in the loading block, where they stand column by column of A.
template <typename Visit>
void for_each_loading(arma::uword J, arma::uword K, Visit visit)
{
    for (arma::uword i = 0; i < J; ++i)
        for (arma::uword k = 0; k < K && k <= i; ++k)
            visit(i, k, i + k * J - k * (k + 1) / 2);
}

// Copies block into out with its top left corner at (row, col); an empty
// block is an invalid range, which the matrix library reports.
void place(arma::mat& out, const arma::mat& block, arma::uword row, arma::uword col)
{
    out.submat(row, col, row + block.n_rows - 1, col + block.n_cols - 1) = block;
}

}  // namespace

arma::mat calcu_2dev_cpp(arma::mat A, arma::vec b, arma::mat beta, arma::vec x, arma::vec z)
{
    const arma::uword J = A.n_rows;
    const arma::uword K = A.n_cols;
    const arma::uword P = z.n_elem;
    // The loadings on and below A's diagonal number J*K - K*(K-1)/2 when
    // J >= K - 1. With fewer items that count is too small (even negative, so
    // it is kept at 0), and the first loading beyond it is out of bounds.
    const std::string what = "the curvature matrix";
    const arma::uword above_diagonal = K > 0 ? checked_product(K, K - 1, what) / 2 : 0;
    const arma::uword loadings = checked_product(J, K, what);
    const arma::uword n_A = loadings >= above_diagonal ? loadings - above_diagonal : 0;
    const arma::uword n_beta = checked_product(P, J, what);
    const arma::uword n = checked_sum({n_A, J, n_beta}, what);
    (void)checked_product(n, n, what);
    // Obtained first, so that a matrix too large for memory fails before the
    // work of the blocks.
    arma::mat out(n, n, arma::fill::zeros);

    const arma::mat L = A * A.t();
    arma::vec eta(J), pi(J), w(J);
    for (arma::uword j = 0; j < J; ++j) {
        double e = 0.5 * (L(j, j) + b(j));
        for (arma::uword m = 0; m < J; ++m)
            if (m != j) e += L(m, j) * x(m);
        const arma::mat covariate = column_copy(beta, j).t() * z;
        eta(j) = e + covariate(0, 0);
        pi(j) = 1.0 / (std::exp(-eta(j)) + 1.0);
        w(j) = response_weight(eta(j));
    }

    // d_eta(j, p): derivative of item j's predictor with respect to the
    // loading at position p, computed once for all the sums below.
    arma::mat d_eta(J, n_A, arma::fill::zeros);
    for_each_loading(J, K, [&](arma::uword u, arma::uword k, arma::uword p) {
        for (arma::uword j = 0; j < J; ++j)
            d_eta(j, p) = par_temp_a_cpp(A, x, static_cast<int>(j), static_cast<int>(u),
                                         static_cast<int>(k));
    });

    arma::mat loading_loading(n_A, n_A, arma::fill::zeros);
    for_each_loading(J, K, [&](arma::uword i, arma::uword k, arma::uword a) {
        for_each_loading(J, K, [&](arma::uword u, arma::uword k2, arma::uword c) {
            if (c < a) return;
            double h = (d_eta(i, c) * (-w(i))) * d_eta(i, a);
            double cross = 0.0;
            for (arma::uword j = 0; j < J; ++j)
                if (j != i) cross += (d_eta(j, c) * w(j)) * A(j, k);
            h -= x(i) * cross;
            // The predictor's own second derivatives: 1 for the same loading
            // twice, x(u) and x(i) for two loadings of the same column.
            if (k2 == k) {
                if (u == i)
                    h += x(i) - pi(i);
                else
                    h += x(u) * (x(i) - pi(i)) + x(i) * (x(u) - pi(u));
            }
            loading_loading(a, c) = h;
        });
    });

    arma::mat loading_intercept(n_A, J, arma::fill::zeros);
    for_each_loading(J, K, [&](arma::uword i, arma::uword k, arma::uword a) {
        for (arma::uword j = 0; j < J; ++j) {
            auto delta = [j](arma::uword l) { return l == j ? 0.5 : 0.0; };
            double h = (-w(i) * delta(i)) * d_eta(i, a);
            for (arma::uword l = 0; l < J; ++l)
                if (l != i) h -= A(l, k) * (x(i) * (w(l) * delta(l)));
            loading_intercept(a, j) = h;
        }
    });

    arma::mat loading_beta(n_A, n_beta, arma::fill::zeros);
    for_each_loading(J, K, [&](arma::uword i, arma::uword k, arma::uword a) {
        for (arma::uword j = 0; j < J; ++j) {
            for (arma::uword l = 0; l < P; ++l) {
                auto zeta = [j, l, &z](arma::uword m) { return m == j ? z(l) : 0.0; };
                double h = (zeta(i) * (-w(i))) * d_eta(i, a);
                for (arma::uword m = 0; m < J; ++m)
                    if (m != i) h -= x(i) * (zeta(m) * w(m)) * A(m, k);
                loading_beta(a, l + j * P) = h;
            }
        }
    });

    arma::mat intercept_intercept(J, J, arma::fill::zeros);
    for (arma::uword i = 0; i < J; ++i) intercept_intercept(i, i) = -0.25 * w(i);

    arma::mat intercept_beta(J, n_beta, arma::fill::zeros);
    for (arma::uword j = 0; j < J; ++j)
        for (arma::uword l = 0; l < P; ++l) intercept_beta(j, l + j * P) = -0.5 * w(j) * z(l);

    arma::mat beta_beta(n_beta, n_beta, arma::fill::zeros);
    for (arma::uword j = 0; j < J; ++j)
        for (arma::uword l = 0; l < P; ++l)
            for (arma::uword l2 = 0; l2 < P; ++l2)
                beta_beta(l + j * P, l2 + j * P) = ((-z(l)) * w(j)) * z(l2);

    place(out, loading_loading, 0, 0);
    place(out, loading_intercept, 0, n_A);
    place(out, loading_beta, 0, n_A + J);
    place(out, intercept_intercept, n_A, n_A);
    place(out, intercept_beta, n_A, n_A + J);
    place(out, beta_beta, n_A + J, n_A + J);
    return out;
}
