#include "low_level/proximal/steps.h"

#include "interrupt_check.h"
#include "low_level/kernels/base.h"
#include "low_level/kernels/factor.h"
#include "low_level/proximal/utilities.h"
#include "number_text.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The search ends because t shrinks towards zero, which needs a finite
// positive start and a factor strictly between 0 and 1.
void check_step_settings(double t0, double rho)
{
    if (!(std::isfinite(t0) && t0 > 0))
        throw std::invalid_argument("t0 must be a finite number above 0, not " +
                                    r_number_text(t0));
    if (!(rho > 0 && rho < 1))
        throw std::invalid_argument("rho must be a number in (0, 1), not " +
                                    r_number_text(rho));
}

using step_result = std::pair<arma::mat, double>;
// The objective of a candidate built with step t, and the bound it must not
// exceed.
using candidate_test = std::function<std::pair<double, double>(const arma::mat&, double)>;

// Tries t = t0, rho*t0, rho^2*t0, ..., each candidate built afresh from the
// input, until a candidate's objective is not above its bound; equality and
// a NaN on either side accept. Once t can shrink no further (it reaches zero,
// or in the subnormal range rho*t rounds back to t) every step was rejected,
// and the input comes back unchanged with step 0. With rho near 1 that can
// take very many shrinks, so the search checks for a user interrupt every
// thousand of them.
step_result backtrack(const arma::mat& input, double t0, double rho,
                      const std::function<arma::mat(double)>& candidate_at,
                      const candidate_test& test)
{
    constexpr std::uint64_t shrinks_per_interrupt_check = 1000;
    std::uint64_t shrinks = 0;
    double t = t0;
    for (;;) {
        arma::mat candidate = candidate_at(t);
        const std::pair<double, double> objective_and_bound = test(candidate, t);
        if (!(objective_and_bound.first > objective_and_bound.second))
            return {std::move(candidate), t};
        const double shrunk = rho * t;
        if (shrunk == 0 || shrunk == t) return {input, 0.0};
        t = shrunk;
        check_interrupt_every(shrinks_per_interrupt_check, shrinks);
    }
}

// Gradient step X - t*G, accepted when the objective does not increase.
step_result descent_step(const arma::mat& X, const arma::mat& G,
                         const std::function<double(const arma::mat&)>& objective, double t0,
                         double rho)
{
    const double reference = objective(X);
    return backtrack(
        X, t0, rho, [&](double t) { return arma::mat(X - t * G); },
        [&](const arma::mat& candidate, double) {
            return std::make_pair(objective(candidate), reference);
        });
}

// The settings checked first, then the gradient step from X along the
// gradient at X, accepted when the objective does not increase.
template <typename Gradient, typename Objective>
step_result checked_descent(const arma::mat& X, double t0, double rho, Gradient gradient,
                            Objective objective)
{
    check_step_settings(t0, rho);
    const arma::mat G = gradient();
    return descent_step(X, G, objective, t0, rho);
}

// f0 + <G, S_new - S> + |S_new - S|^2 / (2t), summed row by row.
double quadratic_model(const arma::mat& S_new, const arma::mat& S, const arma::mat& G,
                       double f0, double t)
{
    const arma::mat delta = S_new - S;
    double total = f0;
    for (arma::uword i = 0; i < delta.n_rows; ++i)
        for (arma::uword j = 0; j < delta.n_cols; ++j)
            total = (G(i, j) * delta(i, j) + delta(i, j) * delta(i, j) / (t + t)) + total;
    return total;
}

result_list unnamed(const step_result& step) { return {{"", step.first}, {"", step.second}}; }

}  // namespace

double obj_cpp(arma::mat A, arma::mat S, arma::mat Y, double lambda)
{
    const double f = neg_loglik_cpp(A, S, Y);
    S.diag().zeros();
    return f + lambda * arma::accu(arma::abs(S));
}

double fhat_cpp(arma::mat S_new, arma::mat S, arma::mat A, arma::mat Y, double t)
{
    const arma::mat G = grad_S_cpp(A, S, Y);
    const double f0 = neg_loglik_cpp(A, S, Y);
    return quadratic_model(S_new, S, G, f0, t);
}

result_list Update_A_cpp(arma::mat A, arma::mat S, arma::mat Q, arma::mat Y, double t0,
                         double rho)
{
    return unnamed(checked_descent(
        A, t0, rho, [&] { return grad_A_cpp(A, S, Q, Y); },
        [&](const arma::mat& A_new) { return neg_loglik_cpp(A_new, S, Y); }));
}

result_list Update_S_cpp(arma::mat A, arma::mat S, double lambda, arma::mat Y, double t0,
                         double rho)
{
    check_step_settings(t0, rho);
    // Neither depends on t, so the quadratic model of every trial shares them.
    const arma::mat G = grad_S_cpp(A, S, Y);
    const double f0 = neg_loglik_cpp(A, S, Y);
    return unnamed(backtrack(
        S, t0, rho,
        [&](double t) {
            const arma::mat V = S - t * G;
            arma::mat S_new = soft_thre_cpp(V, lambda * t);
            // The diagonal is not penalised: it keeps the plain gradient step.
            S_new.diag() = V.diag();
            return S_new;
        },
        [&](const arma::mat& S_new, double t) {
            return std::make_pair(neg_loglik_cpp(A, S_new, Y),
                                  quadratic_model(S_new, S, G, f0, t));
        }));
}

result_list Update_S_supp_cpp(arma::mat A, arma::mat S, arma::mat Z, arma::mat Y, double t0,
                              double rho)
{
    return unnamed(checked_descent(
        S, t0, rho, [&] { return grad_S_supp_cpp(A, S, Z, Y); },
        [&](const arma::mat& S_new) { return neg_loglik_cpp(A, S_new, Y); }));
}

result_list Update_S_supp_cpp22(arma::mat A, arma::mat S, arma::mat B, arma::mat Z,
                                arma::mat Y, double t0, double rho)
{
    const step_result step = checked_descent(
        S, t0, rho, [&] { return grad_S_supp_cpp22(A, S, B, Z, Y); },
        [&](const arma::mat& S_new) { return neg_loglik_cpp22(A, S_new, B, Y); });
    return {{"S", step.first}, {"step", step.second}};
}
