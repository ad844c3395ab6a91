#include "low_level/curvature/curvature.h"

#include "interrupt_check.h"
#include "model/problem.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace {

// The curvature is with respect to the loadings on and below A's diagonal:
// a model whose mask frees others has a curvature of other parameters.
void require_lower_mask(const arma::mat& Q)
{
    for (arma::uword k = 0; k < Q.n_cols; ++k)
        for (arma::uword j = 0; j < Q.n_rows; ++j)
            if (Q(j, k) != (k <= j ? 1.0 : 0.0))
                throw std::invalid_argument(
                    "the curvature is of the loadings on and below A's diagonal: Q must be the "
                    "lower-triangular mask");
}

// Person i's responses as a column of numbers, from the byte table: one
// person's copy at a time, never the N x J matrix.
arma::vec person_responses(const response_table& Y, arma::uword i)
{
    arma::vec out(Y.items);
    const std::uint8_t* responses = Y.person(i);
    for (arma::uword j = 0; j < Y.items; ++j) out(j) = responses[j];
    return out;
}

}  // namespace

arma::mat summed_curvature(response_table Y, model_list model, arma::mat X)
{
    // The covariate model's curvature: a model with B or pairs is refused by
    // name, as parts it does not take.
    problem_reading reading;
    reading.pairs_from_model = false;
    reading.factor_from_model = false;
    const fit_problem problem =
        read_fit_problem(std::move(model), std::move(Y), std::move(X), reading);
    const model_data& data = problem.data;
    if (!data.covariates)
        throw std::invalid_argument("the curvature is of the covariate model: X must have columns");
    require_lower_mask(data.Q);
    const model_point& point = problem.start;
    const response_table& responses = *data.responses;
    arma::mat H = calcu_2dev_cpp(point.A, point.b, point.beta, person_responses(responses, 0),
                                 data.X.row(0).t());
    std::uint64_t work = 0;
    for (arma::uword i = 1; i < data.persons(); ++i) {
        check_interrupt_every(64, work);
        H += calcu_2dev_cpp(point.A, point.b, point.beta, person_responses(responses, i),
                            data.X.row(i).t());
    }
    return H;
}
