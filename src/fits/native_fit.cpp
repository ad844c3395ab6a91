/*
 * Both entry points read their arguments into a fit problem and hand it to one shared routine,
 * which packs the start, minimises in place and unpacks the end point for the result list.
 */
#include "fits/native_fit.h"

#include "fits/minimise.h"
#include "model/problem.h"
#include "model/scale.h"

namespace {

result_list fit_of(const fit_problem& problem, setting_list& settings)
{
    const run_settings run = read_run_settings(settings, "show");
    settings.finish();

    const model_data& data = problem.data;
    std::vector<double> x = problem.packed_start();
    // Overwrites x, the start, with the end point, even when the run is interrupted.
    const run_outcome outcome = minimise(data, x, run);

    model_point end = unpack(data, x.data());
    // The outcome's gradient norm was taken before this conversion, so it belongs to the run's own
    // coordinates.
    problem.to_user(end);

    // The run's objective is per person: 12.4 with 500 persons is reported as 6200.
    return fit_result(data, end, objective_scale(data).summed(outcome.objective), outcome);
}

}  // namespace

result_list fit_model(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, response_table Y,
                      arma::mat Q, arma::mat X, int factor, setting_list settings)
{
    return fit_of(read_fit_problem(A, b, B, beta, std::move(Y), std::move(Q), std::move(X),
                                   factor != 0, problem_reading::of_a_fit()),
                  settings);
}

result_list fit_with_pairs(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, response_table Y,
                           arma::mat Q, arma::mat X, int factor, arma::mat pairs,
                           arma::vec interactions, setting_list settings)
{
    return fit_of(read_fit_problem(A, b, B, beta, std::move(Y), std::move(Q), std::move(X),
                                   factor != 0, pairs, interactions, problem_reading::of_a_fit()),
                  settings);
}
