#include "low_level/sampling/gibbs.h"

#include "interrupt_check.h"

#include <cmath>
#include <cstdint>

namespace {

// exp(eta) / (exp(eta) + 1); where exp(eta) overflows the quotient would be
// Inf/Inf, so its limit 1 is returned instead. A NaN eta stays NaN.
double response_probability(double eta)
{
    const double e = std::exp(eta);
    return std::isinf(e) ? 1.0 : e / (e + 1.0);
}

// A long run can be interrupted between two draws; a check every few
// thousand draws costs nothing measurable.
constexpr std::uint64_t draws_per_interrupt_check = 4096;

// The sampler shared by every model: covariate_term(s, j) is added to item
// j's predictor in sample s right after the diagonal term. The draw order
// (J coin flips, then one draw per item and sweep, sample after sample) fixes
// the result for a given state of R's generator.
template <typename CovariateTerm>
arma::mat gibbs_samples(const arma::mat& M, int n_samples, int n_sweeps,
                        CovariateTerm covariate_term)
{
    const arma::uword J = M.n_rows;
    // A negative count becomes a huge size, which the matrix library rejects.
    arma::mat R(static_cast<arma::uword>(n_samples), J, arma::fill::zeros);
    // Without items no draw is taken and the loops below would only count.
    if (J == 0) return R;
    std::uint64_t draws = 0;
    auto draw = [&draws](double p) {
        check_interrupt_every(draws_per_interrupt_check, draws);
        return R::rbinom(1.0, p);
    };
    arma::vec x(J);
    for (int s = 0; s < n_samples; ++s) {
        for (arma::uword k = 0; k < J; ++k) x(k) = draw(0.5);
        for (int sweep = 0; sweep < n_sweeps; ++sweep) {
            for (arma::uword j = 0; j < J; ++j) {
                double eta = 0.5 * M(j, j) + covariate_term(s, j);
                for (arma::uword k = 0; k < J; ++k)
                    if (k != j) eta += M(j, k) * x(k);
                x(j) = draw(response_probability(eta));
            }
        }
        R.row(static_cast<arma::uword>(s)) = x.t();
    }
    return R;
}

double no_covariates(int, arma::uword) { return 0.0; }

}  // namespace

arma::mat sample_flag_cpp(arma::mat A, arma::mat S, int n_samples, int n_sweeps)
{
    const arma::mat M = A * A.t() + S;
    return gibbs_samples(M, n_samples, n_sweeps, no_covariates);
}

arma::mat sample_flag_cpp1(arma::mat A, arma::mat S, arma::mat beta, arma::mat X,
                           int n_samples, int n_sweeps)
{
    const arma::mat M = A * A.t() + S;
    const arma::mat U = X * beta;
    // Sample s is person s: its covariate term is row s of X*beta.
    return gibbs_samples(M, n_samples, n_sweeps, [&U](int s, arma::uword j) {
        return U(static_cast<arma::uword>(s), j);
    });
}

arma::mat sample_flag_cpp22(arma::mat A, arma::mat S, arma::mat B, int n_samples,
                            int n_sweeps)
{
    const arma::mat M = A * B * A.t() + S;
    return gibbs_samples(M, n_samples, n_sweeps, no_covariates);
}
