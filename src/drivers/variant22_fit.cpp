/*
 * Fits the model with the factor B and without covariates. The driver gives its start to run_fit
 * along with evaluate_variant22, which rebuilds A, b and B from the packed vector at each
 * evaluation and derives the value and the gradients from one likelihood pass. The fitted values
 * come back in the driver's own A, b and B.
 */
#include "drivers/drivers.h"
#include "drivers/fit.h"
#include "drivers/progress.h"
#include "kernels/model_pieces.h"

namespace {

// N times the per-person objective at x; g gets the per-person gradient.
// One L, predictor and D serve the objective and all gradients, with the
// numbers of neg_loglik_cpp22, grad_A_cpp22, grad_S_cpp22 and grad_B_cpp22.
double evaluate_variant22(void* instance, const double* x, double* g, int n, double)
{
    const double* data = static_cast<const double*>(instance);
    // Each take moves data forward, so the reads must keep the buffer's order.
    const arma::uword N = take_count(data), J = take_count(data), K = take_count(data);
    const arma::mat Yt = take_transposed_view(data, N, J);
    const arma::mat Q = take_row_major(data, J, K);

    // Entries that are not packed keep these values: 0 in A where Q is 0, and the unit diagonal of
    // B.
    arma::mat A(J, K, arma::fill::zeros), B(K, K, arma::fill::eye), beta;
    arma::vec b(J);
    for_each_parameter(A, b, B, beta, Q, true, J, K, 0, [&x](double& v) { v = *x++; });
    const arma::mat S = arma::diagmat(b);

    arma::mat D, R;
    // This call fills D, so it must come before the gradients are formed.
    const double f =
        -loglik_and_derivative(low_rank(A, B) + S, Yt, nullptr, D, R) / person_count(Yt);
    write_gradient(g, n, loading_gradient(D, A, B, Q), D, factor_gradient(D, A, B), beta, Q,
                   true, J, K, 0);
    return static_cast<double>(N) * f;
}

}  // namespace

result_list AM_IRT_cpp22(arma::mat A, arma::vec b, arma::mat B, arma::mat Y, arma::mat Q,
                         int show, double accuracy, int past, int max_iterations)
{
    arma::mat beta;
    const double fx = run_fit(A, b, B, beta, Y, Q, nullptr, true, evaluate_variant22,
                              show != 0 ? spinner_progress : nullptr, accuracy, past,
                              max_iterations,
                              [show, accuracy] {
                                  if (show != 0) print_initializing(accuracy);
                              })
                          .second;
    return {{"A", A}, {"b", b}, {"B", B}, {"neg_loglik", fx}};
}
