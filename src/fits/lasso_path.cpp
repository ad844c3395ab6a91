#include "fits/lasso_path.h"

#include "fits/minimise.h"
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

// The model of the path, with every pair. A point of the path carries the
// interaction of every pair; a run fits A, b and the chosen pairs, the others
// held at 0 by leaving them out of the run's model.
struct pair_model {
    const model_data data;
    int threads = 1;

    arma::uword pair_count() const { return data.pairs.size(); }

    // Minimises from `point` over A, b and the chosen pairs (positions in
    // the path's pairs, increasing) with the L1 weight `lambda` per person on
    // each S(j, k), j != k; leaves the end point in `point`.
    run_outcome fit(model_point& point, const arma::uvec& chosen, double lambda,
                    run_settings settings) const
    {
        std::vector<item_pair> pairs;
        for (const arma::uword p : chosen) pairs.push_back(data.pairs[p]);
        const model_data run = with_pairs(data, std::move(pairs));
        model_point part = point;
        part.interactions = point.interactions.elem(chosen);
        std::vector<double> x(packed_size(run));
        pack(run, part, x.data());
        settings.l1_weight =
            chosen.is_empty() ? 0.0 : objective_scale(run).pair_weight_per_response(lambda);
        settings.l1_start = x.size() - chosen.n_elem;
        const run_outcome outcome = minimise(run, x, settings);
        part = unpack(run, x.data());
        point.A = part.A;
        point.b = part.b;
        point.interactions.zeros();
        point.interactions.elem(chosen) = part.interactions;
        return outcome;
    }

    // -l/N at `point` and, in `gradient`, 2 * D(j, k) for every pair.
    double evaluate(const model_point& point, arma::vec& gradient) const
    {
        model_gradient g;
        const double f = evaluate_model_fused(data, point, g, threads);
        gradient = std::move(g.interactions);
        return f;
    }
};

// What the fit of one lambda added up to: the outcome of its last run, the
// iterations and evaluations of all its runs and checks, and the number of
// pairs fitted in the end.
struct lambda_fit {
    run_outcome outcome;
    int iterations = 0;
    int evaluations = 0;
    arma::uword active = 0;
};

// Fits one lambda from the previous solution in `point`, whose gradient in
// every pair (2 * D(j, k)) is `gradient`. With `screen`, glmnet's sequential
// strong rule picks the pairs to fit: those already non-zero and those with
// |D(j, k)| >= 2 * lambda - previous. Then every pair left out is checked
// against the optimality condition |D(j, k)| <= lambda at the solution; the
// violators join and the fit repeats. Without `screen` every pair is fitted.
// Leaves the solution in `point` and its gradient in `gradient`.
lambda_fit fit_lambda(const pair_model& model, model_point& point, arma::vec& gradient, double lambda,
                      double previous, bool screen, const run_settings& settings)
{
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
        fit.outcome = model.fit(point, arma::uvec(active), lambda, settings);
        fit.iterations += fit.outcome.iterations;
        fit.evaluations += fit.outcome.evaluations;
        if (fit.outcome.interrupted || !screen) break;
        model.evaluate(point, gradient);
        ++fit.evaluations;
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
    arma::mat A, b, interactions;
    arma::vec neg_loglik, iterations, evaluations, status, gradient_norm, converged;
    std::vector<std::string> status_name;

    run_columns(arma::uword J, arma::uword K, arma::uword pairs, arma::uword L)
        : A(J * K, L, arma::fill::value(arma::datum::nan)),
          b(J, L, arma::fill::value(arma::datum::nan)),
          interactions(pairs, L, arma::fill::value(arma::datum::nan)),
          neg_loglik(L, arma::fill::value(arma::datum::nan)), iterations(L, arma::fill::zeros),
          evaluations(L, arma::fill::zeros), status(L, arma::fill::value(arma::datum::nan)),
          gradient_norm(L, arma::fill::value(arma::datum::nan)), converged(L, arma::fill::zeros),
          status_name(L, "not run")
    {
    }

    void record(arma::uword l, const model_point& point, const run_outcome& outcome,
                int iterations_all, int evaluations_all, const objective_scale& scale)
    {
        A.col(l) = arma::vectorise(point.A);
        b.col(l) = point.b;
        interactions.col(l) = point.interactions;
        neg_loglik(l) = scale.summed(outcome.objective);
        iterations(l) = iterations_all;
        evaluations(l) = evaluations_all;
        status(l) = outcome.status;
        gradient_norm(l) = outcome.gradient_norm;
        converged(l) = outcome.converged ? 1.0 : 0.0;
        status_name[l] = outcome.status_name;
    }

    // Column l as column l - 1, with no iterations or evaluations of its own.
    void repeat_previous(arma::uword l)
    {
        A.col(l) = A.col(l - 1);
        b.col(l) = b.col(l - 1);
        interactions.col(l) = interactions.col(l - 1);
        neg_loglik(l) = neg_loglik(l - 1);
        status(l) = status(l - 1);
        gradient_norm(l) = gradient_norm(l - 1);
        converged(l) = converged(l - 1);
        status_name[l] = status_name[l - 1];
    }

    void append(result_list& result, const std::string& prefix, arma::uword reached) const
    {
        const auto first = [reached](const arma::mat& M) -> arma::mat { return M.head_cols(reached); };
        const auto head = [reached](const arma::vec& v) -> arma::mat { return v.head(reached); };
        result.insert(result.end(),
                      {{prefix + "A", first(A)},
                       {prefix + "b", first(b)},
                       {prefix + "interactions", first(interactions)},
                       {prefix + "neg_loglik", head(neg_loglik)},
                       {prefix + "iterations", head(iterations)},
                       {prefix + "evaluations", head(evaluations)},
                       {prefix + "status", head(status)},
                       {prefix + "status_name",
                        std::vector<std::string>(status_name.begin(),
                                                 status_name.begin() + reached)},
                       {prefix + "gradient_norm", head(gradient_norm)},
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

result_list lasso_path(arma::mat A, arma::vec b, arma::mat Y, arma::mat Q, arma::vec lambda,
                       setting_list settings)
{
    const arma::uword J = Y.n_cols, K = A.n_cols;
    fit_problem problem =
        read_fit_problem(A, b, arma::mat(), arma::mat(), std::move(Y), std::move(Q), arma::mat(),
                         false, problem_reading::with_pairs(every_pair(J)));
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
    const run_settings run = read_run_settings(settings, "progress");
    const bool progress = run.show;
    settings.finish();
    run_settings quiet = run;
    quiet.show = false;

    const pair_model model{std::move(problem.data), run.threads};
    const arma::uword pairs = model.pair_count();
    const objective_scale scale(model.data);

    model_point point = std::move(problem.start);
    point.A %= model.data.Q;

    arma::vec gradient;
    const double start_objective = model.evaluate(point, gradient);
    if (!std::isfinite(start_objective) || !gradient.is_finite())
        throw std::invalid_argument("the pseudo-likelihood or its gradient is not finite at the "
                                    "start (A, b)");
    const double lambda_max = pairs > 0 ? 0.5 * arma::abs(gradient).max() : 0.0;
    if (lambda.is_empty())
        lambda = geometric_sequence(lambda_max, lambda_min_ratio, nlambda);

    const arma::uword L = lambda.n_elem;
    run_columns fitted(J, K, pairs, L), refitted(J, K, pairs, L);
    arma::vec objective(L, arma::fill::value(arma::datum::nan)), nonzero(L, arma::fill::zeros),
        active(L, arma::fill::zeros);
    arma::uvec refitted_support;
    bool interrupted = false;
    arma::uword reached = 0;
    if (progress) draw_bar(0, L);

    for (arma::uword l = 0; l < L && !interrupted; ++l) {
        if (user_interrupted()) {
            interrupted = true;
            break;
        }
        const lambda_fit fit = fit_lambda(model, point, gradient, lambda(l),
                                          l > 0 ? lambda(l - 1) : lambda_max, screen, quiet);
        fitted.record(l, point, fit.outcome, fit.iterations, fit.evaluations, scale);
        const arma::uvec support = arma::find(point.interactions != 0.0);
        objective(l) = scale.penalised_sum(fit.outcome.objective, lambda(l),
                                           arma::accu(arma::abs(point.interactions)));
        nonzero(l) = support.n_elem;
        active(l) = fit.active;
        interrupted = fit.outcome.interrupted;
        reached = l + 1;

        if (refit && !interrupted) {
            // The same support is the same problem: its refit stands.
            if (l > 0 && std::equal(support.begin(), support.end(), refitted_support.begin(),
                                    refitted_support.end())) {
                refitted.repeat_previous(l);
            } else {
                model_point refit_point = point;
                const run_outcome again = model.fit(refit_point, support, 0.0, quiet);
                refitted.record(l, refit_point, again, again.iterations, again.evaluations,
                                scale);
                interrupted = again.interrupted;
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
    result.insert(result.end(), {{"lambda_max", lambda_max}, {"interrupted", interrupted}});
    return result;
}
