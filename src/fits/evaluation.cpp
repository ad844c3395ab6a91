/*
 * Runs one evaluation or one set of numerical kernels on given input and returns the results under
 * names, so that different code paths can be compared on the same numbers. The model evaluation
 * reads the problem once, prepares what the chosen route needs, and only then starts the clock.
 * The two table functions call the same probes with a flag that selects baseline or wide code.
 */
#include "fits/evaluation.h"

#include "fits/path_probes.h"
#include "kernels/fused_pass.h"
#include "kernels/model_pieces.h"
#include "model/model.h"
#include "model/problem.h"
#include "parallel/wide_code.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

result_list model_evaluation(response_table Y, model_list model, arma::mat X, setting_list settings)
{
    const fit_problem problem = read_fit_problem(std::move(model), std::move(Y), std::move(X), problem_reading{});
    const model_data& data = problem.data;
    const int threads = settings.whole("threads", 1);
    const int route = settings.whole("route", 0);
    settings.finish();
    if (route > 2) throw std::invalid_argument("route must be 0, 1 or 2");

    const model_point& point = problem.start;
    model_gradient gradient;
    model_workspace workspace;
    // The dense routes read Y' as doubles.
    model_data dense = with_pairs(data, data.pairs);
    // Done before the clock starts, so the conversion is not part of "seconds"; route 1 reads
    // `data` directly and skips it.
    if (route != 1) dense.Yt = responses_by_person(*data.responses);
    // This untimed run leaves the workspace already used when the timed one begins.
    if (route == 2) evaluate_model(dense, point, gradient, workspace);
    const auto start = std::chrono::steady_clock::now();
    const double f = route == 1 ? evaluate_model_fused(data, point, gradient, threads)
                                : evaluate_model(dense, point, gradient, workspace);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    result_list result{{"objective", f}, {"A", gradient.A}, {"b", arma::mat(gradient.b)}};
    if (data.factor) result.emplace_back("B", gradient.B);
    if (data.covariates) result.emplace_back("beta", gradient.beta);
    result.emplace_back("interactions", arma::mat(gradient.interactions));
    result.emplace_back("seconds", seconds.count());
    return result;
}

result_list link_term_tables(arma::vec x)
{
    result_list tables{{"baseline", link_terms(x, false)}};
    // Where the processor lacks the wide code the entry is absent, not empty, so a reader must
    // test for the name.
    if (wide_code_available()) tables.emplace_back("wide", link_terms(x, true));
    return tables;
}

result_list path_kernel_tables(response_table Y, arma::vec weights, arma::vec W, arma::mat H)
{
    // A single missing response rejects the whole table before any kernel runs.
    for (const std::uint8_t y : Y.values)
        if (y == missing_response) throw std::invalid_argument("the responses must be complete");
    // The factor also extended from the leading half of H's rows.
    const arma::uword half = H.n_rows / 2;
    // With 5 rows `half` is 2, so the extended factor keeps 2 leading rows and adds 3; with 1 row
    // it is 0.
    result_list tables{{"sums", path_kernel_sums(Y, weights, W, false)},
                       {"factor", path_kernel_factor(H, false)},
                       {"extended_factor", path_kernel_factor(H, false, half)}};
    if (wide_code_available()) {
        tables.emplace_back("wide_sums", path_kernel_sums(Y, weights, W, true));
        tables.emplace_back("wide_factor", path_kernel_factor(H, true));
        tables.emplace_back("wide_extended_factor", path_kernel_factor(H, true, half));
    }
    return tables;
}
