/*
 * Reads the problem, minimises over one packed parameter vector and unpacks the end point into
 * blocks on the user's scale.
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
    // Overwrites x with the point reached, even when interrupted.
    const run_outcome outcome = minimise(data, x, run);

    model_point end = unpack(data, x.data());
    problem.to_user(end);

    // The objective is per person: 0.5 over 200 persons is reported as 100.
    return fit_result(data, end, objective_scale(data).summed(outcome.objective), outcome);
}

}  // namespace

result_list fit_model(response_table Y, model_list model, arma::mat X, setting_list settings)
{
    return fit_of(read_fit_problem(std::move(model), std::move(Y), std::move(X),
                                   problem_reading::of_a_fit()),
                  settings);
}
