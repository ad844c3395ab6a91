#include "kernels/model_pieces.h"

#include "kernels/softplus.h"

#include <cmath>

using arma::uword;

namespace {

const auto no_covariate = [](double eta, uword, uword) { return eta; };

// The passes below read d(j) and Yt(j,i) for i < cols(E) and j < rows(E)
// without bounds checks; checked reads of the last of these entries first
// report a d or Yt that is too small exactly as checked passes would.
void check_predictor_operands(const arma::mat& E, const arma::vec& d, const arma::mat& Yt)
{
    if (E.n_rows == 0 || E.n_cols == 0) return;
    (void)d(E.n_rows - 1);
    (void)Yt(E.n_rows - 1, E.n_cols - 1);
}

// The predictor reads U(i,j) for i < N and j < J without bounds checks;
// reading the last of these entries first lets the matrix library report a
// U that is too small exactly as a checked read would.
auto covariate_term(const arma::mat& U, const arma::mat& E)
{
    if (E.n_rows > 0 && E.n_cols > 0) (void)U(E.n_cols - 1, E.n_rows - 1);
    return [&U](double eta, uword i, uword j) { return eta + U.at(i, j); };
}

// What a pass over the predictor produces: the soft-plus sum, the
// residuals, or both.
enum class pass_output { sum, residuals, both };

// Visits eta(j,i) for persons i (outer) and items j (inner), reading E and
// Yt down their columns. The residuals go to `residuals` (J x N, column by
// column; it may be E itself, each entry is read before it is replaced) and
// are summed per item into residual_sums.
template <pass_output output, typename CovariateTerm>
double predictor_pass(const arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                      CovariateTerm add_covariate, double* residuals, double* residual_sums)
{
    check_predictor_operands(E, d, Yt);
    const uword J = E.n_rows;
    const uword N = E.n_cols;
    const double* diagonal = d.memptr();
    double l = 0.0;
    // Without items there is nothing to visit, and no column pointer into a
    // matrix without rows may be formed.
    if (J == 0) return l;
    for (uword i = 0; i < N; ++i) {
        const double* e = E.colptr(i);
        const double* y = Yt.colptr(i);
        for (uword j = 0; j < J; ++j) {
            const double eta = add_covariate(0.5 * diagonal[j] + e[j], i, j);
            if constexpr (output != pass_output::residuals) {
                const double t = y[j] * eta;
                l = (t - softplus(eta)) + l;
            }
            if constexpr (output != pass_output::sum) {
                const double residual = y[j] - 1.0 / (std::exp(-eta) + 1.0);
                residuals[i * J + j] = residual;
                residual_sums[j] = residual_sums[j] + residual;
            }
        }
    }
    return l;
}

template <pass_output output>
double predictor_pass(const arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                      const arma::mat* U, double* residuals, double* residual_sums)
{
    if (U)
        return predictor_pass<output>(E, d, Yt, covariate_term(*U, E), residuals, residual_sums);
    return predictor_pass<output>(E, d, Yt, no_covariate, residuals, residual_sums);
}

}  // namespace

arma::mat by_person(const arma::mat& Y)
{
    // The matrix library's transpose forms references into the memory of a
    // matrix without elements, where there is none; its empty transpose is
    // made directly.
    if (Y.n_elem == 0) return arma::mat(Y.n_cols, Y.n_rows);
    return Y.t();
}

double person_count(const arma::mat& Yt) { return static_cast<double>(Yt.n_cols); }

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

double loglik_sum(const arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                  const arma::mat* U)
{
    return predictor_pass<pass_output::sum>(E, d, Yt, U, nullptr, nullptr);
}

void make_residuals(arma::mat& E, const arma::vec& d, const arma::mat& Yt, const arma::mat* U,
                    arma::vec& residual_sums)
{
    residual_sums.zeros(E.n_rows);
    predictor_pass<pass_output::residuals>(E, d, Yt, U, E.memptr(), residual_sums.memptr());
}

double loglik_sum_and_residuals(arma::mat& E, const arma::vec& d, const arma::mat& Yt,
                                const arma::mat* U, arma::vec& residual_sums)
{
    residual_sums.zeros(E.n_rows);
    return predictor_pass<pass_output::both>(E, d, Yt, U, E.memptr(), residual_sums.memptr());
}

arma::mat derivative(const arma::mat& Yt, const arma::mat& Rt, const arma::vec& residual_sums)
{
    // Rt stands for Y' - Pi; a Y wider than Pi' (an M with more columns than
    // rows) fails as that subtraction does, reported in the shapes of Y and Pi'.
    arma::arma_assert_same_size(Yt.n_cols, Yt.n_rows, Rt.n_cols, Rt.n_rows, "subtraction");
    const double N = person_count(Yt);
    const arma::mat G = Yt * Rt.t();
    arma::mat D = ((G + G.t()) * (-0.5)) / N;
    for (uword j = 0; j < D.n_rows; ++j) D.at(j, j) = -(0.5 * residual_sums(j)) / N;
    return D;
}

double loglik_of_interaction(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                             arma::mat& workspace)
{
    const arma::vec d = take_diagonal(M);
    workspace = M * Yt;
    return loglik_sum(workspace, d, Yt, U);
}

arma::mat derivative_of_interaction(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                                    arma::mat& workspace)
{
    const arma::vec d = take_diagonal(M);
    workspace = M * Yt;
    arma::vec residual_sums;
    make_residuals(workspace, d, Yt, U, residual_sums);
    return derivative(Yt, workspace, residual_sums);
}

double loglik_and_derivative(arma::mat M, const arma::mat& Yt, const arma::mat* U,
                             arma::mat& D, arma::mat& workspace)
{
    const arma::vec d = take_diagonal(M);
    workspace = M * Yt;
    arma::vec residual_sums;
    const double l = loglik_sum_and_residuals(workspace, d, Yt, U, residual_sums);
    D = derivative(Yt, workspace, residual_sums);
    return l;
}

arma::mat covariate_gradient(const arma::mat& Rt, const arma::mat& X)
{
    const uword J = Rt.n_rows;
    const uword N = Rt.n_cols;
    const uword P = X.n_cols;
    // The pass reads X(i, m) for i < N unchecked; a checked read of the last
    // one reports an X with too few rows as a checked pass would.
    if (N > 0 && P > 0) (void)X(N - 1, P - 1);
    if (J == 0) return arma::mat(P, 0);
    // sums(j, m) collects the terms of entry (m, j) person by person, so that
    // every entry is summed from the first person upward while Rt and the
    // sums are read in memory order.
    arma::mat sums(J, P, arma::fill::zeros);
    for (uword i = 0; i < N; ++i) {
        const double* r = Rt.colptr(i);
        for (uword m = 0; m < P; ++m) {
            const double x = X.at(i, m);
            double* s = sums.colptr(m);
            for (uword j = 0; j < J; ++j) s[j] = s[j] + r[j] * x;
        }
    }
    const double persons = static_cast<double>(N);
    arma::mat g(P, J, arma::fill::none);
    for (uword m = 0; m < P; ++m)
        for (uword j = 0; j < J; ++j) g.at(m, j) = -sums.at(j, m) / persons;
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
