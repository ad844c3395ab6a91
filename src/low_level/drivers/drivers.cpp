// The four AM_IRT drivers: each hands its start and data to run_fit with
// its own progress line, announcement and result list.
#include "low_level/drivers/drivers.h"

#include "low_level/drivers/fit.h"
#include "low_level/drivers/progress.h"

result_list AM_IRT_cpp3(arma::mat A, arma::vec b, arma::mat Y, arma::mat Q, int show,
                        double accuracy, int past, int max_iterations)
{
    // Left empty: without the factor flag and X, run_fit packs only loadings and intercepts, so 10
    // items and 2 columns give 10*2 + 10 = 30 variables.
    arma::mat B, beta;
    // run_fit writes the fitted values back into A and b, so the list must be built after it. The
    // status code is dropped, and the announcement is printed even when show is 0.
    const double fx = run_fit(A, b, B, beta, Y, Q, nullptr, false,
                              show != 0 ? spinner_progress : nullptr, accuracy, past,
                              max_iterations, [accuracy] { print_initializing(accuracy); })
                          .second;
    return {{"A", A}, {"b", b}, {"neg_loglik", fx}};
}

result_list AM_IRT_cpp2(arma::mat A, arma::vec b, arma::mat beta, arma::mat X, arma::mat Y,
                        arma::mat Q, int show, double accuracy, int past, int max_iterations)
{
    arma::mat B;
    // Both halves of the result are kept, as this driver prints the status. A null progress
    // callback silences only the progress line; the interrupt hint and the two closing lines are
    // printed regardless.
    const auto [status, fx] =
        run_fit(A, b, B, beta, Y, Q, &X, false, show != 0 ? detailed_progress : nullptr,
                accuracy, past, max_iterations, [] { Rprintf("Press Esc to interrupt\n\n"); });
    Rprintf("L-BFGS optimization terminated with status code = %d\n", status);
    Rprintf("objective function(negtive loglikelihood) fx = %f\n", fx);
    return {{"A", A}, {"b", b}, {"beta", beta}, {"neg_loglik", fx}};
}

result_list AM_IRT_cpp22(arma::mat A, arma::vec b, arma::mat B, arma::mat Y, arma::mat Q,
                         int show, double accuracy, int past, int max_iterations)
{
    arma::mat beta;
    // The factor flag makes run_fit refuse a Q with entries other than 0 and 1, and afterwards set
    // A to 0 where Q is 0 and B's diagonal to 1.
    const double fx = run_fit(A, b, B, beta, Y, Q, nullptr, true,
                              show != 0 ? spinner_progress : nullptr, accuracy, past,
                              max_iterations,
                              [show, accuracy] {
                                  // Here show = 0 silences the announcement too.
                                  if (show != 0) print_initializing(accuracy);
                              })
                          .second;
    return {{"A", A}, {"b", b}, {"B", B}, {"neg_loglik", fx}};
}

result_list AM_IRT_cpp4(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                        arma::mat Q, arma::mat X, int show, double accuracy, int past,
                        int max_iterations)
{
    // All four blocks are packed: with 10 ones in Q, 10 items, 3 factors and 2 covariates, 10 + 10
    // + 3 + 20 = 43 variables.
    const double fx = run_fit(A, b, B, beta, Y, Q, &X, true,
                              show != 0 ? spinner_progress : nullptr, accuracy, past,
                              max_iterations, [accuracy] { print_initializing(accuracy); })
                          .second;
    return {{"A", A}, {"b", b}, {"B", B}, {"beta", beta}, {"neg_loglik", fx}};
}
