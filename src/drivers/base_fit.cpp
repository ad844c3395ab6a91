#include "drivers/drivers.h"
#include "drivers/fit.h"
#include "drivers/progress.h"
#include "kernels/model_pieces.h"

namespace {

// N times the per-person objective at x; g gets the per-person gradient.
// One predictor and one D serve the objective and both gradients, with the
// numbers of neg_loglik_cpp, grad_A_cpp and grad_S_cpp.
double evaluate_base(void* instance, const double* x, double* g, int n, double)
{
    const double* data = static_cast<const double*>(instance);
    const arma::uword N = take_count(data), J = take_count(data), K = take_count(data);
    const arma::mat Yt = take_transposed_view(data, N, J);
    const arma::mat Q = take_row_major(data, J, K);

    arma::mat A(J, K), B, beta;
    arma::vec b(J);
    for_each_parameter(A, b, B, beta, Q, false, J, K, 0, [&x](double& v) { v = *x++; });
    const arma::mat S = arma::diagmat(b);

    arma::mat D, R;
    const double f = -loglik_and_derivative(low_rank(A) + S, Yt, nullptr, D, R) / person_count(Yt);
    write_gradient(g, n, loading_gradient(D, A, Q), D, B, beta, Q, false, J, K, 0);
    return static_cast<double>(N) * f;
}

}  // namespace

result_list AM_IRT_cpp3(arma::mat A, arma::vec b, arma::mat Y, arma::mat Q, int show,
                        double accuracy, int past, int max_iterations)
{
    arma::mat B, beta;
    const double fx =
        run_fit(A, b, B, beta, Y, Q, nullptr, false, evaluate_base,
                show != 0 ? spinner_progress : nullptr, accuracy, past, max_iterations,
                [accuracy] { print_initializing(accuracy); })
            .second;
    return {{"A", A}, {"b", b}, {"neg_loglik", fx}};
}
