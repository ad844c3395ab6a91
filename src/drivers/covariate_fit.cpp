/*
 * Fits the model with covariates and no factor B by handing run_fit an objective callback and the
 * starting values. On each call the callback decodes the instance buffer, unpacks the parameter
 * vector, and returns the objective while filling the gradient. The driver then prints the outcome
 * and returns the fitted matrices.
 */
#include "drivers/drivers.h"
#include "drivers/fit.h"
#include "drivers/progress.h"
#include "kernels/model_pieces.h"

namespace {

// N times the per-person objective at x; g gets the per-person gradient.
// One predictor and one D serve the objective and all gradients, with the
// numbers of neg_loglik_cpp1, grad_A_cpp1, grad_S_cpp1 and grad_beta_cpp1.
double evaluate_covariate(void* instance, const double* x, double* g, int n, double)
{
    const double* data = static_cast<const double*>(instance);
    // Each take advances data, so these reads must keep the buffer's order: N, J, K, P, then Y, Q,
    // X.
    const arma::uword N = take_count(data), J = take_count(data), K = take_count(data),
                      P = take_count(data);
    const arma::mat Yt = take_transposed_view(data, N, J);
    const arma::mat Q = take_row_major(data, J, K);
    const arma::mat X = take_row_major(data, N, P);

    arma::mat A(J, K), B, beta(P, J);
    arma::vec b(J);
    // Reads J*K + J + P*J values: with J = 3, K = 2, P = 1, 6 + 3 + 3 = 12.
    for_each_parameter(A, b, B, beta, Q, false, J, K, P, [&x](double& v) { v = *x++; });
    const arma::mat S = arma::diagmat(b);

    arma::mat M = low_rank(A) + S;
    const arma::mat U = X * beta;
    arma::mat D, R;
    // Fills D and R, which the gradients below need; M is given up here.
    const double f = -loglik_and_derivative(std::move(M), Yt, &U, D, R) / person_count(Yt);
    write_gradient(g, n, loading_gradient(D, A, Q), D, B, covariate_gradient(R, X), Q, false, J,
                   K, P);
    return static_cast<double>(N) * f;
}

}  // namespace

result_list AM_IRT_cpp2(arma::mat A, arma::vec b, arma::mat beta, arma::mat X, arma::mat Y,
                        arma::mat Q, int show, double accuracy, int past, int max_iterations)
{
    // Stays empty: with factor false, no entry of B is visited.
    arma::mat B;
    const auto [status, fx] =
        run_fit(A, b, B, beta, Y, Q, &X, false, evaluate_covariate,
                show != 0 ? detailed_progress : nullptr, accuracy, past, max_iterations,
                [] { Rprintf("Press Esc to interrupt\n\n"); });
    // Printed whatever show is; no status prevents the return below.
    Rprintf("L-BFGS optimization terminated with status code = %d\n", status);
    Rprintf("objective function(negtive loglikelihood) fx = %f\n", fx);
    return {{"A", A}, {"b", b}, {"beta", beta}, {"neg_loglik", fx}};
}
