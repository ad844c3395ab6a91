#include "fits/lasso_path.h"

#include "fits/pair_solver.h"
#include "interrupt_check.h"
#include "model/model.h"
#include "model/problem.h"
#include "model/scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using item_pair = std::pair<arma::uword, arma::uword>;

// Every pair j < k, k outer and j inner: the order of R's upper.tri(). The
// optimiser counts its parameters in an int, so a path with more pairs than
// that is refused before any of them is stored.
std::vector<item_pair> every_pair(arma::uword J)
{
    const arma::uword count = J > 1 ? J * (J - 1) / 2 : 0;
    if (count > static_cast<arma::uword>(INT_MAX))
        throw std::length_error("the path has " + std::to_string(count) +
                                " pairs of items; the optimiser takes at most " +
                                std::to_string(INT_MAX) + " parameters");
    std::vector<item_pair> pairs;
    pairs.reserve(count);
    for (arma::uword k = 1; k < J; ++k)
        for (arma::uword j = 0; j < k; ++j) pairs.emplace_back(j, k);
    return pairs;
}

// The model of the path, with every pair, and its solver. A point of the
// path carries the interaction of every pair; a run fits the smooth entries
// and the chosen pairs, the others held at 0.
struct pair_model {
    const model_data data;
    const pair_solver solver;
    solver_settings settings;
    double tolerance;  // relative to lambda (to lambda_max for the fits without penalty)
    double lambda_max = 0.0;

    pair_model(model_data model, const solver_settings& run, double relative)
        : data(std::move(model)), solver(data), settings(run), tolerance(relative)
    {
    }

    arma::uword pair_count() const { return data.pairs.size(); }

    // Minimises from `point` over the smooth entries and the chosen pairs
    // (positions in the path's pairs, increasing) with the L1 weight `lambda`
    // per person on each S(j, k), j != k; leaves the end point in `point`.
    // `known`, when given, is the evaluation at `point`; the fit takes its
    // residuals.
    // `memory` passes the last Newton model of each fit to the next;
    // `reached` receives the evaluation at the end point, every pair's
    // gradient in it.
    solver_outcome fit(model_point& point, const arma::uvec& chosen, double lambda,
                       point_evaluation* known = nullptr, solver_memory* memory = nullptr,
                       point_evaluation* reached = nullptr) const
    {
        solver_settings run = settings;
        run.tolerance = tolerance * (lambda > 0.0 ? lambda : lambda_max);
        return solver.solve(point, std::vector<arma::uword>(chosen.begin(), chosen.end()), lambda,
                            run, known, memory, reached);
    }

    // -l/N at `point` and its gradient, whose interactions are 2 * D(j, k)
    // for every pair.
    point_evaluation evaluate(const model_point& point) const
    {
        return solver.evaluate(point, settings.threads);
    }
};

// What the fit of one lambda added up to: the outcome of its last run, the
// iterations and evaluations of all its runs and checks, and the number of
// pairs fitted in the end.
struct lambda_fit {
    solver_outcome outcome;
    int iterations = 0;
    int evaluations = 0;
    int sweeps = 0;
    arma::uword active = 0;
};

// Fits one lambda from the previous solution in `point`, evaluated there in
// `at_point` (the gradient in every pair is 2 * D(j, k)). With `screen`, glmnet's sequential
// strong rule picks the pairs to fit: those already non-zero and those with
// |D(j, k)| >= 2 * lambda - previous. Then every pair left out is checked
// against the optimality condition |D(j, k)| <= lambda at the solution; the
// violators join and the fit repeats. Without `screen` every pair is fitted.
// Leaves the solution in `point` and, with `screen`, its evaluation in
// `at_point`.
lambda_fit fit_lambda(const pair_model& model, model_point& point, point_evaluation& at_point,
                      double lambda, double previous, bool screen, solver_memory& memory)
{
    const arma::vec& gradient = at_point.gradient.interactions;
    const arma::uword pairs = model.pair_count();
    const double strong = 2.0 * (2.0 * lambda - previous), kept = 2.0 * lambda;
    std::vector<bool> chosen(pairs, true);
    if (screen)
        for (arma::uword p = 0; p < pairs; ++p)
            chosen[p] = point.interactions(p) != 0.0 || std::abs(gradient(p)) >= strong;

    lambda_fit fit;
    for (;;) {
        std::vector<arma::uword> active;
        for (arma::uword p = 0; p < pairs; ++p)
            if (chosen[p]) active.push_back(p);
        fit.active = active.size();
        // Without screening the point has moved since its evaluation.
        point_evaluation reached;
        fit.outcome = model.fit(point, arma::uvec(active), lambda, screen ? &at_point : nullptr,
                                &memory, &reached);
        fit.iterations += fit.outcome.iterations;
        fit.evaluations += fit.outcome.evaluations;
        fit.sweeps += fit.outcome.sweeps;
        if (fit.outcome.interrupted() || !screen) break;
        at_point = std::move(reached);
        bool added = false;
        for (arma::uword p = 0; p < pairs; ++p) {
            if (!chosen[p] && std::abs(gradient(p)) > kept) {
                chosen[p] = true;
                added = true;
            }
        }
        if (!added) break;
    }
    return fit;
}

// What a kind of run (the penalised fit or the refit) reports per lambda,
// one column each, filled as the path goes.
struct run_columns {
    arma::mat A, b, B, beta, interactions;
    arma::vec neg_loglik, iterations, evaluations, sweeps, status, violation, converged;
    std::vector<std::string> status_name;

    run_columns(const model_data& data, arma::uword L)
        : run_columns(data.items(), data.dimensions(), data.covariate_count(), data.pairs.size(), L)
    {
    }

    run_columns(arma::uword J, arma::uword K, arma::uword P, arma::uword pairs, arma::uword L)
        : A(J * K, L, arma::fill::value(arma::datum::nan)),
          b(J, L, arma::fill::value(arma::datum::nan)),
          B(K * K, L, arma::fill::value(arma::datum::nan)),
          beta(P * J, L, arma::fill::value(arma::datum::nan)),
          interactions(pairs, L, arma::fill::value(arma::datum::nan)),
          neg_loglik(L, arma::fill::value(arma::datum::nan)), iterations(L, arma::fill::zeros),
          evaluations(L, arma::fill::zeros), sweeps(L, arma::fill::zeros),
          status(L, arma::fill::value(arma::datum::nan)),
          violation(L, arma::fill::value(arma::datum::nan)), converged(L, arma::fill::zeros),
          status_name(L, "not run")
    {
    }

    // The point on the user's scale (`problem` takes beta and b there).
    void record(arma::uword l, model_point point, const fit_problem& problem,
                const solver_outcome& outcome, int iterations_all, int evaluations_all,
                int sweeps_all, const objective_scale& scale)
    {
        problem.to_user(point);
        A.col(l) = arma::vectorise(point.A);
        b.col(l) = point.b;
        if (!B.is_empty()) B.col(l) = arma::vectorise(point.B);
        if (!beta.is_empty()) beta.col(l) = arma::vectorise(point.beta);
        interactions.col(l) = point.interactions;
        neg_loglik(l) = scale.summed(outcome.objective);
        iterations(l) = iterations_all;
        evaluations(l) = evaluations_all;
        sweeps(l) = sweeps_all;
        status(l) = static_cast<double>(outcome.status);
        violation(l) = outcome.violation;
        converged(l) = outcome.converged() ? 1.0 : 0.0;
        status_name[l] = solver_status_name(outcome.status);
    }

    // Column l as column l - 1, with no iterations or evaluations of its own.
    void repeat_previous(arma::uword l)
    {
        A.col(l) = A.col(l - 1);
        b.col(l) = b.col(l - 1);
        if (!B.is_empty()) B.col(l) = B.col(l - 1);
        if (!beta.is_empty()) beta.col(l) = beta.col(l - 1);
        interactions.col(l) = interactions.col(l - 1);
        neg_loglik(l) = neg_loglik(l - 1);
        status(l) = status(l - 1);
        violation(l) = violation(l - 1);
        converged(l) = converged(l - 1);
        status_name[l] = status_name[l - 1];
    }

    void append(result_list& result, const std::string& prefix, arma::uword reached) const
    {
        const auto first = [reached](const arma::mat& M) -> arma::mat { return M.head_cols(reached); };
        const auto head = [reached](const arma::vec& v) -> arma::mat { return v.head(reached); };
        if (!B.is_empty()) result.emplace_back(prefix + "B", first(B));
        if (!beta.is_empty()) result.emplace_back(prefix + "beta", first(beta));
        result.insert(result.end(),
                      {{prefix + "A", first(A)},
                       {prefix + "b", first(b)},
                       {prefix + "interactions", first(interactions)},
                       {prefix + "neg_loglik", head(neg_loglik)},
                       {prefix + "iterations", head(iterations)},
                       {prefix + "evaluations", head(evaluations)},
                       {prefix + "sweeps", head(sweeps)},
                       {prefix + "status", head(status)},
                       {prefix + "status_name",
                        std::vector<std::string>(status_name.begin(),
                                                 status_name.begin() + reached)},
                       {prefix + "violation", head(violation)},
                       {prefix + "converged", head(converged)}});
    }
};

// A bar over the lambdas, drawn here: RcppProgress allows one monitor at a
// time, and user_interrupted() makes its own for every check.
void draw_bar(arma::uword done, arma::uword total)
{
    constexpr arma::uword width = 40;
    const arma::uword filled = total > 0 ? width * done / total : width;
    const arma::uword percent = total > 0 ? 100 * done / total : 100;
    Rprintf("\r  |%s%s| %3d%%", std::string(filled, '=').c_str(),
            std::string(width - filled, ' ').c_str(), static_cast<int>(percent));
}

// lambda_max * ratio^(i / (n - 1)), i = 0 ... n-1.
arma::vec geometric_sequence(double lambda_max, double ratio, int n)
{
    arma::vec lambda(static_cast<arma::uword>(n));
    const double step = n > 1 ? std::log(ratio) / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i) lambda(i) = lambda_max * std::exp(i * step);
    return lambda;
}

void check_penalties(const arma::vec& lambda)
{
    for (arma::uword l = 0; l < lambda.n_elem; ++l) {
        if (!std::isfinite(lambda(l)) || lambda(l) < 0.0)
            throw std::invalid_argument("lambda must hold finite numbers >= 0; entry " +
                                        std::to_string(l + 1) + " is " + std::to_string(lambda(l)));
        if (l > 0 && lambda(l) > lambda(l - 1))
            throw std::invalid_argument("lambda must be non-increasing; entry " +
                                        std::to_string(l + 1) + " exceeds the one before");
    }
}

}  // namespace

result_list lasso_path(response_table Y, model_list start_model, arma::mat X, arma::vec lambda,
                       setting_list settings)
{
    const arma::uword J = Y.items;
    problem_reading reading = problem_reading::of_a_fit();
    reading.pairs = every_pair(J);
    reading.pairs_from_model = false;
    fit_problem problem =
        read_fit_problem(std::move(start_model), std::move(Y), std::move(X), std::move(reading));
    check_penalties(lambda);
    // The sequence's settings count only when the path makes the sequence.
    int nlambda = 0;
    double lambda_min_ratio = 0.0;
    if (lambda.is_empty()) {
        nlambda = settings.whole("nlambda", 1);
        // The path keeps a solution per value (as pokav_lasso() states it).
        constexpr int largest_nlambda = 10000;
        if (nlambda > largest_nlambda)
            throw std::invalid_argument("nlambda must be at most " + std::to_string(largest_nlambda) +
                                        " (the path keeps a solution per value), not " +
                                        std::to_string(nlambda));
        lambda_min_ratio = settings.number("lambda_min_ratio");
        if (!(lambda_min_ratio > 0.0 && lambda_min_ratio <= 1.0))
            throw std::invalid_argument("lambda_min_ratio must be in (0, 1], not " +
                                        std::to_string(lambda_min_ratio));
    } else {
        settings.ignore("nlambda");
        settings.ignore("lambda_min_ratio");
    }
    const bool refit = settings.flag("refit");
    const bool screen = settings.flag("screen");
    const bool progress = settings.flag("progress");
    solver_settings run;
    run.max_iterations = settings.whole("max_iterations", 0);
    run.threads = settings.whole("threads", 1);
    const double relative = settings.number("kkt_tol");
    if (!(relative > 0.0) || !std::isfinite(relative))
        throw std::invalid_argument("kkt_tol must be a positive number, not " +
                                    std::to_string(relative));
    settings.finish();

    model_point point = std::move(problem.start);
    point.A %= problem.data.Q;
    pair_model model(std::move(problem.data), run, relative);
    const arma::uword pairs = model.pair_count();
    const objective_scale scale(model.data);

    point_evaluation at_point = model.evaluate(point);
    if (!std::isfinite(at_point.objective) || !at_point.gradient.interactions.is_finite())
        throw std::invalid_argument("the pseudo-likelihood or its gradient is not finite at the "
                                    "start");
    // The path starts from the model without interactions at its optimum:
    // the start is taken there to the tolerance of the largest penalty.
    model.lambda_max = pairs > 0 ? 0.5 * arma::abs(at_point.gradient.interactions).max() : 0.0;
    // Each fit along the path starts on the curvature the fit before ended on.
    solver_memory memory;
    point_evaluation at_base;
    const solver_outcome base = model.fit(point, arma::uvec(), 0.0, &at_point, &memory, &at_base);
    // Kept for the user: the fit that tests of the path's pairs compare with.
    run_columns base_fit(model.data, 1);
    base_fit.record(0, point, problem, base, base.iterations, base.evaluations, base.sweeps, scale);
    at_point = std::move(at_base);
    const double lambda_max =
        pairs > 0 ? 0.5 * arma::abs(at_point.gradient.interactions).max() : 0.0;
    model.lambda_max = lambda_max;
    if (lambda.is_empty())
        lambda = geometric_sequence(lambda_max, lambda_min_ratio, nlambda);

    const arma::uword L = lambda.n_elem;
    run_columns fitted(model.data, L), refitted(model.data, L);
    arma::vec objective(L, arma::fill::value(arma::datum::nan)), nonzero(L, arma::fill::zeros),
        active(L, arma::fill::zeros);
    arma::uvec refitted_support;
    bool interrupted = base.interrupted();
    arma::uword reached = 0;
    if (progress) draw_bar(0, L);

    for (arma::uword l = 0; l < L && !interrupted; ++l) {
        if (user_interrupted()) {
            interrupted = true;
            break;
        }
        const lambda_fit fit = fit_lambda(model, point, at_point, lambda(l),
                                          l > 0 ? lambda(l - 1) : lambda_max, screen, memory);
        fitted.record(l, point, problem, fit.outcome, fit.iterations, fit.evaluations, fit.sweeps,
                      scale);
        const arma::uvec support = arma::find(point.interactions != 0.0);
        objective(l) = scale.penalised_sum(fit.outcome.objective, lambda(l),
                                           arma::accu(arma::abs(point.interactions)));
        nonzero(l) = support.n_elem;
        active(l) = fit.active;
        interrupted = fit.outcome.interrupted();
        reached = l + 1;

        if (refit && !interrupted) {
            // The same support is the same problem: its refit stands.
            if (l > 0 && std::equal(support.begin(), support.end(), refitted_support.begin(),
                                    refitted_support.end())) {
                refitted.repeat_previous(l);
            } else {
                model_point refit_point = point;
                const solver_outcome again = model.fit(refit_point, support, 0.0);
                refitted.record(l, refit_point, problem, again, again.iterations,
                                again.evaluations, again.sweeps, scale);
                interrupted = again.interrupted();
                refitted_support = support;
            }
        }
        if (progress) draw_bar(l + 1, L);
    }
    if (progress) Rprintf("\n");

    result_list result{{"lambda", arma::mat(lambda.head(reached))},
                       {"objective", arma::mat(objective.head(reached))},
                       {"nonzero", arma::mat(nonzero.head(reached))},
                       {"active", arma::mat(active.head(reached))}};
    fitted.append(result, "", reached);
    if (refit) refitted.append(result, "refit_", reached);
    base_fit.append(result, "base_fit_", 1);
    result.insert(result.end(),
                  {{"lambda_max", lambda_max},
                   {"base_iterations", static_cast<double>(base.iterations)},
                   {"base_converged", base.converged()},
                   {"interrupted", interrupted}});
    return result;
}
