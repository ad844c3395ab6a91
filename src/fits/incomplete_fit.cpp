/*
 * Fits and evaluates models on responses with gaps by splitting the persons into complete rows,
 * kept in the model's own data, and incomplete rows, kept apart with their covariates. The
 * objective and gradient are computed from the two parts together, while per-person values come
 * from a third, unsplit copy in the order of the input. Each entry point reads and splits the
 * problem first, then sets the exact limit, then closes the settings. The fit restarts its
 * minimiser from the point reached when a line search gives up; the other two work at the model's
 * given point.
 */
#include "fits/incomplete_fit.h"

#include "fits/inference.h"
#include "fits/minimise.h"
#include "model/checks.h"
#include "model/incomplete.h"
#include "model/problem.h"
#include "optim/lbfgs.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using arma::uword;

// The problem of one entry: the fit problem of the package's reader with the
// complete rows in its model_data, the others as compact responses, every
// row as compact responses too (for the per-person values), and where each
// row came from.
struct incomplete_problem {
    // After read_problem its data holds the complete rows only, so a count of all persons has to
    // come from `all.responses.persons`.
    fit_problem fit;
    incomplete_rows incomplete;
    incomplete_rows all;
    std::vector<uword> complete_index;
    std::vector<uword> incomplete_index;
};

// Reads the problem as the fits do (covariates centred and scaled with
// standardise), then splits the rows of the byte table the frame read.
incomplete_problem read_problem(model_list model, response_table Y, arma::mat X, bool standardise)
{
    problem_reading reading;
    reading.standardise_covariates = standardise;
    reading.with_missing = true;
    // Direct interactions couple missing responses beyond the traits.
    reading.pairs_from_model = false;
    incomplete_problem problem;
    problem.fit = read_fit_problem(std::move(model), std::move(Y), std::move(X), reading);
    model_data& data = problem.fit.data;
    // Taken while the data still holds every row; the table is replaced by the complete rows at
    // the end.
    const uword N = data.persons(), J = data.items();

    // A copy, because the loop below reads its rows and it must outlast the replacement of
    // data.responses.
    problem.all.responses = *data.responses;
    const std::vector<std::uint8_t>& all = problem.all.responses.values;
    std::vector<std::uint8_t>& incomplete = problem.incomplete.responses.values;
    response_table complete_rows;
    complete_rows.items = J;
    for (uword i = 0; i < N; ++i) {
        const auto row = all.begin() + i * J;
        // The search returns the row's end only when nothing is missing. With J = 3, a gap at the
        // second item stops it at row + 1, and the row goes to the incomplete part.
        if (std::find(row, row + J, missing_response) == row + J) {
            complete_rows.values.insert(complete_rows.values.end(), row, row + J);
            problem.complete_index.push_back(i);
        } else {
            problem.incomplete_index.push_back(i);
            incomplete.insert(incomplete.end(), row, row + J);
        }
    }
    problem.incomplete.responses.persons = problem.incomplete_index.size();
    problem.incomplete.responses.items = J;

    const arma::uvec complete_at = arma::conv_to<arma::uvec>::from(problem.complete_index);
    const arma::uvec incomplete_at = arma::conv_to<arma::uvec>::from(problem.incomplete_index);
    if (data.covariates) {
        // The full covariates are copied, and the incomplete rows taken, before data.X is cut down
        // to the complete rows; in another order those persons' covariates would be lost.
        problem.all.X = data.X;
        problem.incomplete.X = data.X.rows(incomplete_at);
        data.X = arma::mat(data.X.rows(complete_at));
    }
    complete_rows.persons = problem.complete_index.size();
    data.responses = std::make_shared<const response_table>(std::move(complete_rows));
    return problem;
}

// The setting "exact_limit": -1 (every incomplete person by the expansion)
// or the most missing responses of a person summed out exactly.
void read_exact_limit(setting_list& settings, incomplete_problem& problem)
{
    const int limit = settings.whole("exact_limit", -1);
    if (limit < -1 || limit > 30)
        throw std::invalid_argument("exact_limit must be -1 or from 0 to 30");
    // Both copies get the same limit, so that the per-person values treat a person as the
    // objective does.
    problem.incomplete.exact_limit = limit;
    problem.all.exact_limit = limit;
}

// The returned function holds `problem` by reference, so the problem must outlive it and stay in
// place; `threads` is copied.
objective_evaluator evaluation_of(const incomplete_problem& problem, int threads)
{
    return [&problem, threads](const model_point& point, model_gradient& gradient) {
        return evaluate_model_incomplete(problem.fit.data, problem.incomplete, point, gradient,
                                         threads);
    };
}

// The first run counts too, so at most 19 restarts follow it.
constexpr int most_runs = 20;

// Only these statuses lead to a restart; a run that stopped for another reason, such as its
// iteration limit, is left as it ended.
bool line_search_ended(int status)
{
    return status == LBFGSERR_ROUNDING_ERROR || status == LBFGSERR_MINIMUMSTEP ||
           status == LBFGSERR_MAXIMUMSTEP || status == LBFGSERR_MAXIMUMLINESEARCH ||
           status == LBFGSERR_WIDTHTOOSMALL;
}

}  // namespace

result_list fit_incomplete(response_table Y, model_list model, arma::mat X, setting_list settings)
{
    incomplete_problem problem = read_problem(std::move(model), std::move(Y), std::move(X), true);
    read_exact_limit(settings, problem);
    const run_settings run = read_run_settings(settings, "show");
    settings.finish();
    const model_data& data = problem.fit.data;

    std::vector<double> x = problem.fit.packed_start();
    const objective_evaluator evaluate = evaluation_of(problem, run.threads);
    // Scaled by all persons, not by the complete rows that `data` holds.
    const objective_scale scale(problem.all.responses.persons, data.items());
    run_outcome outcome = minimise(data, x, run, evaluate, scale);
    // Where a person's posterior has two modes the objective jumps as the
    // mode found changes, and a line search can end there short of the
    // optimum; a fresh run from the point reached goes on while it gains.
    int runs = 1, iterations = outcome.iterations, evaluations = outcome.evaluations;
    while (!outcome.converged && !outcome.interrupted && runs < most_runs &&
           line_search_ended(outcome.status)) {
        const double before = outcome.objective;
        // minimise moves x in place, so the point is kept in case the next run does not improve on
        // it.
        const std::vector<double> reached = x;
        run_outcome next = minimise(data, x, run, evaluate, scale);
        ++runs;
        iterations += next.iterations;
        evaluations += next.evaluations;
        // Written as a negated comparison so that a NaN objective also counts as no gain. If the
        // objective was 2.5 and the new run ends at 2.5 unconverged, x goes back and the earlier
        // outcome stands; had it converged there, it would be accepted and end the loop.
        if (!(next.objective < before) && !next.converged) {
            x = reached;
            break;
        }
        outcome = next;
    }
    // The totals cover every run, including one whose point was discarded.
    outcome.iterations = iterations;
    outcome.evaluations = evaluations;
    model_point end = unpack(data, x.data());
    // Evaluated before to_user changes `end`, since the covariates in `problem.all` are still the
    // standardised ones that the fitted point belongs to.
    const incomplete_persons persons =
        evaluate_incomplete_persons(data, problem.all, end, run.threads);
    problem.fit.to_user(end);

    result_list result = fit_result(data, end, scale.summed(outcome.objective), outcome);
    result.insert(result.end(), {{"runs", static_cast<double>(runs)},
                                 {"per_person", arma::mat(persons.loglik)},
                                 {"T", arma::mat(persons.T.t())}});
    return result;
}

result_list incomplete_evaluation(response_table Y, model_list model, arma::mat X, arma::mat T,
                                  setting_list settings)
{
    const int threads = settings.whole("threads", 1);
    // Read before Y is moved into read_problem.
    const uword N = Y.persons;
    incomplete_problem problem = read_problem(std::move(model), std::move(Y), std::move(X), false);
    read_exact_limit(settings, problem);
    settings.finish();
    const model_data& data = problem.fit.data;
    // An empty T leaves both parts without one. Otherwise it comes with a row per person and is
    // stored with a column per person; if persons 1 and 4 are incomplete, columns 1 and 4 become
    // columns 0 and 1 of the incomplete part, matching its rows.
    if (T.n_rows > 0) {
        require_shape(T, N, data.dimensions(), "T");
        problem.all.T = T.t();
        problem.incomplete.T =
            problem.all.T.cols(arma::conv_to<arma::uvec>::from(problem.incomplete_index));
    }
    const model_point& point = problem.fit.start;
    model_gradient gradient;
    // The objective uses the split parts, whereas the per-person values below use the unsplit copy
    // and so need no reordering.
    const double objective =
        evaluate_model_incomplete(data, problem.incomplete, point, gradient, threads);
    const incomplete_persons persons =
        evaluate_incomplete_persons(data, problem.all, point, threads);

    result_list result{{"objective", objective}, {"A", gradient.A}, {"b", arma::mat(gradient.b)}};
    if (data.factor) result.emplace_back("B", gradient.B);
    if (data.covariates) result.emplace_back("beta", gradient.beta);
    result.emplace_back("per_person", arma::mat(persons.loglik));
    result.emplace_back("T", arma::mat(persons.T.t()));
    result.emplace_back("covariance", arma::mat(persons.covariance.t()));
    result.emplace_back("logits", arma::mat(persons.logits.t()));
    return result;
}

result_list incomplete_sandwich_parts(response_table Y, model_list model, arma::mat X,
                                      arma::mat directions, setting_list settings)
{
    const int block_persons = settings.whole("block_persons", 0);
    const int threads = settings.whole("threads", 1);
    const bool curvature = settings.flag("curvature");
    // Covariates are left as given, so the model's point applies to them without conversion.
    incomplete_problem problem = read_problem(std::move(model), std::move(Y), std::move(X), false);
    read_exact_limit(settings, problem);
    settings.finish();
    const model_data& data = problem.fit.data;
    const model_point& point = problem.fit.start;
    // The point is an estimate; the data need not be finite there (the
    // reader's check of an estimate would ask it).
    require_masked(point.A, data.Q);
    if (data.factor) require_unit_lower_triangular(point.B);
    const arma::uword N = problem.all.responses.persons;
    const sandwich_model sandwich{
        data, N,
        [&](arma::uword i, double* score) {
            // `i` indexes the unsplit copy, so it is the person's row in the input whether or not
            // that row is complete.
            incomplete_person_score(data, problem.all, point, i, score);
            for (arma::uword k = 0, n = packed_size(data); k < n; ++k) score[k] = -score[k];
        },
        [&](const std::vector<double>& x) {
            model_gradient gradient;
            evaluate_model_incomplete(data, problem.incomplete, unpack(data, x.data()), gradient,
                                      threads);
            std::vector<double> g(x.size());
            pack(data, gradient, g.data());
            const objective_scale scale(N, data.items());
            // Brings the gradient to the scale of a sum over all N persons, the complete ones
            // included.
            for (double& v : g) v = scale.summed(v);
            return g;
        }};
    // The callbacks refer to locals of this function, so they are valid only until it returns.
    return sandwich_of(sandwich, problem.fit.packed_start(), block_persons, directions, curvature);
}
