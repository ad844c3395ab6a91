#include "drivers/drivers.h"
#include "drivers/fit.h"
#include "drivers/progress.h"
#include "kernels/covariate.h"

namespace {

// N times the per-person objective at x; g gets the per-person gradient.
double evaluate_covariate(void* instance, const double* x, double* g, int n, double)
{
    const double* data = static_cast<const double*>(instance);
    const arma::uword N = take_count(data), J = take_count(data), K = take_count(data),
                      P = take_count(data);
    const arma::mat Y = take_row_major(data, N, J);
    const arma::mat Q = take_row_major(data, J, K);
    const arma::mat X = take_row_major(data, N, P);

    arma::mat A(J, K), B, beta(P, J);
    arma::vec b(J);
    for_each_parameter(A, b, B, beta, Q, false, J, K, P, [&x](double& v) { v = *x++; });
    const arma::mat S = arma::diagmat(b);

    const double f = neg_loglik_cpp1(A, S, beta, X, Y);
    arma::mat GA = grad_A_cpp1(A, S, Q, beta, X, Y);
    arma::mat GS = grad_S_cpp1(A, S, beta, X, Y);
    arma::mat Gbeta = grad_beta_cpp1(A, S, beta, X, Y);
    write_gradient(g, n, std::move(GA), GS, B, std::move(Gbeta), Q, false, J, K, P);
    return static_cast<double>(N) * f;
}

}  // namespace

result_list AM_IRT_cpp2(arma::mat A, arma::vec b, arma::mat beta, arma::mat X, arma::mat Y,
                        arma::mat Q, int show, double accuracy, int past, int max_iterations)
{
    arma::mat B;
    const auto [status, fx] =
        run_fit(A, b, B, beta, Y, Q, &X, false, evaluate_covariate,
                show != 0 ? detailed_progress : nullptr, accuracy, past, max_iterations,
                [] { Rprintf("Press Esc to interrupt\n\n"); });
    Rprintf("L-BFGS optimization terminated with status code = %d\n", status);
    Rprintf("objective function(negtive loglikelihood) fx = %f\n", fx);
    return {{"A", A}, {"b", b}, {"beta", beta}, {"neg_loglik", fx}};
}
