/*
 * Fits the model with both the factor B and covariates. Each evaluation reads the instance buffer,
 * unpacks A, b, B and beta, and adds the covariate part X * beta to the predictor through U. One
 * likelihood pass then yields the value, D for the gradients of A, b and B, and R for that of
 * beta. The driver returns the matrices that run_fit has overwritten.
 */
#include "drivers/drivers.h"
#include "drivers/fit.h"
#include "drivers/progress.h"
#include "kernels/model_pieces.h"

namespace {

// N times the per-person objective at x; g gets the per-person gradient.
// One L, predictor and D serve the objective and all gradients, with the
// numbers of neg_loglik_cpp4, grad_A_cpp4, grad_S_cpp4, grad_B_cpp4 and
// grad_beta_cpp4.
double evaluate_variant4(void* instance, const double* x, double* g, int n, double)
{
    const double* data = static_cast<const double*>(instance);
    const arma::uword N = take_count(data), J = take_count(data), K = take_count(data),
                      P = take_count(data);
    const arma::mat Yt = take_transposed_view(data, N, J);
    const arma::mat Q = take_row_major(data, J, K);
    // X follows Q in the buffer and can be read only after it, since data advances with each take.
    const arma::mat X = take_row_major(data, N, P);

    arma::mat A(J, K, arma::fill::zeros), B(K, K, arma::fill::eye), beta(P, J);
    arma::vec b(J);
    // The lambda advances x itself, so x no longer points at the first parameter afterwards.
    for_each_parameter(A, b, B, beta, Q, true, J, K, P, [&x](double& v) { v = *x++; });
    const arma::mat S = arma::diagmat(b);

    arma::mat M = low_rank(A, B) + S;
    const arma::mat U = X * beta;
    arma::mat D, R;
    const double f = -loglik_and_derivative(std::move(M), Yt, &U, D, R) / person_count(Yt);
    write_gradient(g, n, loading_gradient(D, A, B, Q), D, factor_gradient(D, A, B),
                   covariate_gradient(R, X), Q, true, J, K, P);
    return static_cast<double>(N) * f;
}

}  // namespace

result_list AM_IRT_cpp4(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                        arma::mat Q, arma::mat X, int show, double accuracy, int past,
                        int max_iterations)
{
    // The starting lines are printed whatever show is; show only decides whether a progress
    // callback is passed.
    const double fx =
        run_fit(A, b, B, beta, Y, Q, &X, true, evaluate_variant4,
                show != 0 ? spinner_progress : nullptr, accuracy, past, max_iterations,
                [accuracy] { print_initializing(accuracy); })
            .second;
    return {{"A", A}, {"b", b}, {"B", B}, {"beta", beta}, {"neg_loglik", fx}};
}
