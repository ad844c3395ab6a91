#include "kernels/model_pieces.h"

#include "kernels/softplus.h"

#include <algorithm>
#include <cmath>

using arma::uword;

namespace {

// Visits eta(j,i) for persons i (outer) and items j (inner), so that E is
// read down its columns; add_covariate adds U(i,j) in the covariate models.
template <typename CovariateTerm, typename Body>
void visit_predictor(const arma::mat& E, const arma::vec& d, CovariateTerm add_covariate,
                     Body body)
{
    const uword J = E.n_rows;
    const uword N = E.n_cols;
    const double* diagonal = d.memptr();
    for (uword i = 0; i < N; ++i) {
        const double* e = E.colptr(i);
        for (uword j = 0; j < J; ++j)
            body(i, j, add_covariate(0.5 * diagonal[j] + e[j], i, j));
    }
}

const auto no_covariate = [](double eta, uword, uword) { return eta; };

// The passes below read d(j) and Y(i,j) for i < cols(E) and j < rows(E)
// without bounds checks; checked reads of the last of these entries first
// report a d or Y that is too small exactly as checked passes would.
void check_predictor_operands(const arma::mat& E, const arma::vec& d, const arma::mat& Y)
{
    if (E.n_rows == 0 || E.n_cols == 0) return;
    (void)d(E.n_rows - 1);
    (void)Y(E.n_cols - 1, E.n_rows - 1);
}

// The predictor reads U(i,j) for i < N and j < J without bounds checks;
// reading the last of these entries first lets the matrix library report a
// U that is too small exactly as a checked read would.
auto covariate_term(const arma::mat& U, const arma::mat& E)
{
    if (E.n_rows > 0 && E.n_cols > 0) (void)U(E.n_cols - 1, E.n_rows - 1);
    return [&U](double eta, uword i, uword j) { return eta + U.at(i, j); };
}

template <typename CovariateTerm>
double loglik_sum_with(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                       CovariateTerm term)
{
    check_predictor_operands(E, d, Y);
    double l = 0.0;
    visit_predictor(E, d, term, [&](uword i, uword j, double eta) {
        const double t = Y.at(i, j) * eta;
        l = (t - softplus(eta)) + l;
    });
    return l;
}

template <typename CovariateTerm>
arma::mat residuals_with(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                         CovariateTerm term, arma::vec& residual_sums)
{
    check_predictor_operands(E, d, Y);
    arma::mat R(E.n_cols, E.n_rows, arma::fill::none);
    residual_sums.zeros(E.n_rows);
    double* sums = residual_sums.memptr();
    visit_predictor(E, d, term, [&](uword i, uword j, double eta) {
        const double residual = Y.at(i, j) - 1.0 / (std::exp(-eta) + 1.0);
        R.at(i, j) = residual;
        sums[j] = sums[j] + residual;
    });
    return R;
}

}  // namespace

double person_count(const arma::mat& Y) { return static_cast<double>(Y.n_rows); }

arma::mat low_rank(const arma::mat& A) { return A * A.t(); }

arma::mat low_rank(const arma::mat& A, const arma::mat& B) { return A * B * B.t() * A.t(); }

arma::vec take_diagonal(arma::mat& M)
{
    const uword J = M.n_rows;
    arma::vec d(J, arma::fill::none);
    // Checked access: a derivative kernel's M may have fewer columns than rows.
    for (uword j = 0; j < J; ++j) {
        d(j) = M(j, j);
        M(j, j) = 0.0;
    }
    return d;
}

double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Y)
{
    return loglik_sum_with(E, d, Y, no_covariate);
}

double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Y, const arma::mat& U)
{
    return loglik_sum_with(E, d, Y, covariate_term(U, E));
}

arma::mat residuals(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                    arma::vec& residual_sums)
{
    return residuals_with(E, d, Y, no_covariate, residual_sums);
}

arma::mat residuals(const arma::mat& E, const arma::vec& d, const arma::mat& Y,
                    const arma::mat& U, arma::vec& residual_sums)
{
    return residuals_with(E, d, Y, covariate_term(U, E), residual_sums);
}

arma::mat derivative(const arma::mat& Y, const arma::mat& R, const arma::vec& residual_sums)
{
    // R stands for Y - Pi'; a Y wider than Pi' (an M with more columns than
    // rows) fails as that subtraction does.
    arma::arma_assert_same_size(Y.n_rows, Y.n_cols, R.n_rows, R.n_cols, "subtraction");
    const double N = person_count(Y);
    const arma::mat G = Y.t() * R;
    arma::mat D = ((G + G.t()) * (-0.5)) / N;
    for (uword j = 0; j < D.n_rows; ++j) D.at(j, j) = -(0.5 * residual_sums(j)) / N;
    return D;
}

double loglik_of_interaction(arma::mat M, const arma::mat& Y)
{
    const arma::vec d = take_diagonal(M);
    return loglik_sum(M * Y.t(), d, Y);
}

double loglik_of_interaction(arma::mat M, const arma::mat& Y, const arma::mat& U)
{
    const arma::vec d = take_diagonal(M);
    return loglik_sum(M * Y.t(), d, Y, U);
}

arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Y)
{
    const arma::vec d = take_diagonal(M);
    arma::vec residual_sums;
    const arma::mat R = residuals(M * Y.t(), d, Y, residual_sums);
    return derivative(Y, R, residual_sums);
}

arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Y, const arma::mat& U)
{
    const arma::vec d = take_diagonal(M);
    arma::vec residual_sums;
    const arma::mat R = residuals(M * Y.t(), d, Y, U, residual_sums);
    return derivative(Y, R, residual_sums);
}

arma::mat covariate_gradient(const arma::mat& R, const arma::mat& X)
{
    const uword N = R.n_rows;
    const uword J = R.n_cols;
    const uword P = X.n_cols;
    const double persons = person_count(R);
    // The pass reads X(i, m) for i < N unchecked; a checked read of the last
    // one reports an X with too few rows as a checked pass would.
    if (N > 0 && J > 0 && P > 0) (void)X(N - 1, P - 1);
    arma::mat g(P, J, arma::fill::none);
    // Several items at once, each with its own sum in person order, so that
    // the additions of different entries overlap.
    constexpr uword width = 4;
    double sums[width];
    for (uword m = 0; m < P; ++m) {
        const double* x = X.colptr(m);
        for (uword j0 = 0; j0 < J; j0 += width) {
            const uword items = std::min(width, J - j0);
            const double* r = R.colptr(j0);
            std::fill(sums, sums + width, 0.0);
            for (uword i = 0; i < N; ++i)
                for (uword c = 0; c < items; ++c) sums[c] = sums[c] + r[i + c * N] * x[i];
            for (uword c = 0; c < items; ++c) g.at(m, j0 + c) = -sums[c] / persons;
        }
    }
    return g;
}

arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& Q)
{
    return (2.0 * D * A) % Q;
}

arma::mat loading_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B,
                           const arma::mat& Q)
{
    return (2.0 * D * A * B * B.t()) % Q;
}

arma::mat factor_gradient(const arma::mat& D, const arma::mat& A, const arma::mat& B)
{
    return 2.0 * A.t() * D * A * B;
}

arma::mat mask_leading_block(arma::mat D, const arma::mat& Z)
{
    const uword J = D.n_rows;
    // One checked read of the last entry needed reports a Z smaller than
    // J x J as reading every entry with checks would.
    if (J > 0) (void)Z(J - 1, J - 1);
    for (uword i = 0; i < J; ++i)
        for (uword j = 0; j < J; ++j) D.at(i, j) = Z.at(i, j) * D.at(i, j);
    return D;
}
