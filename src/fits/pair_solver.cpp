#include "fits/pair_solver.h"

#include "fits/newton_model.h"
#include "interrupt_check.h"
#include "parallel/line_blocks.h"
#include "parallel/thread_team.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

using arma::uword;

namespace {

// -l/N at `point`, its gradient and the residuals, as the path evaluates
// them: in about 32 blocks of at least 1024 responses (the fits take at
// least 4096), as its evaluations are many and small, and smaller blocks
// share them out more evenly over the threads. The blocks follow from the
// sizes alone, so the path stays the same for any thread count.
double evaluate_on_path(const model_data& data, const model_point& point,
                        model_gradient& gradient, int threads, arma::mat& residuals)
{
    const uword block_responses = std::max<uword>(1024, data.persons() * data.items() / 32);
    return evaluate_model_fused(data, point, gradient, threads, &residuals, block_responses);
}

double l1_norm(const arma::vec& interactions)
{
    double sum = 0.0;
    for (const double s : interactions) sum += std::abs(s);
    return sum;
}

// dF/dS(j, k) + dF/dS(k, j) of -l/N for every candidate (j, k) from the
// residuals r (J x N): -(sum over k's endorsers of r(j, .) + sum over j's
// endorsers of r(k, .)) / N, each sum over the persons in their order.
arma::vec candidate_gradient_of(const arma::mat& residuals, const model_data& data,
                                const item_endorsers& endorsers, int threads)
{
    const uword J = data.items();
    line_blocks sums(J, J);  // block k: over k's endorsers
    run_blocks(J, threads, [&](std::size_t k, std::size_t) {
        double* sum = sums.block(k);
        for (const std::uint32_t* p = endorsers.begin(k); p != endorsers.end(k); ++p) {
            const double* r = residuals.colptr(*p);
#pragma omp simd
            for (uword j = 0; j < J; ++j) sum[j] += r[j];
        }
    });
    const double N = static_cast<double>(data.persons());
    arma::vec gradient(data.pairs.size());
    for (uword p = 0; p < data.pairs.size(); ++p) {
        const auto [j, k] = data.pairs[p];
        gradient(p) = -(sums.block(k)[j] + sums.block(j)[k]) / N;
    }
    return gradient;
}

}  // namespace

std::string solver_status_name(solver_status status)
{
    switch (status) {
    case solver_status::converged: return "converged";
    case solver_status::iteration_limit: return "iteration_limit";
    case solver_status::no_descent: return "no_descent";
    case solver_status::interrupted: return "interrupted";
    }
    return "unknown";
}

double optimality_violation(const model_data& data, const model_point& point,
                            const model_gradient& gradient, double lambda)
{
    double largest = 0.0;
    const auto smooth = [&largest](const arma::mat& g) {
        if (!g.is_empty()) largest = std::max(largest, arma::abs(g).max());
    };
    smooth(gradient.A);  // zero where Q is 0
    smooth(gradient.b);
    smooth(gradient.beta);
    if (data.factor)
        for (uword r = 1; r < data.dimensions(); ++r)
            for (uword c = 0; c < r; ++c) largest = std::max(largest, std::abs(gradient.B(r, c)));
    for (uword p = 0; p < data.pairs.size(); ++p)
        largest = std::max(largest, pair_condition_distance(point.interactions(p),
                                                            0.5 * gradient.interactions(p), lambda));
    return largest;
}

// The model keeps a reference to its data, and to a point it no longer
// reads: a model taken up again reads only its own curvature and sums.
struct solver_memory::kept_model {
    std::shared_ptr<const model_data> data;
    newton_model model;
};

solver_memory::solver_memory() = default;
solver_memory::~solver_memory() = default;

pair_solver::pair_solver(const model_data& data) : data_(data), endorsers_(*data.responses) {}

point_evaluation pair_solver::evaluate(const model_point& point, int threads) const
{
    point_evaluation e;
    e.objective = evaluate_on_path(data_, point, e.gradient, threads, e.residuals);
    return e;
}

solver_outcome pair_solver::solve(model_point& point, const std::vector<arma::uword>& active,
                                  double lambda, const solver_settings& settings,
                                  point_evaluation* known, solver_memory* memory,
                                  point_evaluation* reached) const
{
    if (!(lambda >= 0.0) || !std::isfinite(lambda))
        throw std::invalid_argument("the penalty must be finite and >= 0");
    std::vector<std::pair<uword, uword>> pairs;
    for (const uword p : active) pairs.push_back(data_.pairs.at(p));
    // On the heap: a model formed here refers to it and may outlive the run.
    const auto work_kept = std::make_shared<const model_data>(with_pairs(data_, std::move(pairs)));
    const model_data& work = *work_kept;
    model_point current = point;
    current.interactions.set_size(active.size());
    for (uword q = 0; q < active.size(); ++q) current.interactions(q) = point.interactions(active[q]);

    const double N = static_cast<double>(data_.persons());
    const double weight = 2.0 * lambda;  // per pair, per person
    const uword n = packed_size(work);
    std::vector<double> x(n), direction(n), trial(n), g(n);
    pack(work, current, x.data());

    solver_outcome outcome;
    model_gradient gradient;
    double f = 0.0;
    // The residuals at the current point, which the next model takes in
    // place of its own pass over the persons.
    arma::mat residuals, candidate_residuals;
    if (known) {
        f = known->objective;
        gradient = known->gradient;
        gradient.interactions.set_size(active.size());
        for (uword q = 0; q < active.size(); ++q)
            gradient.interactions(q) = known->gradient.interactions(active[q]);
        residuals = std::move(known->residuals);
    } else {
        f = evaluate_on_path(work, current, gradient, settings.threads, residuals);
        ++outcome.evaluations;
    }
    outcome.violation = optimality_violation(work, current, gradient, lambda);
    // The last model formed in full (its step taken in full), here or in
    // the run before, with the data it refers to.
    std::unique_ptr<solver_memory::kept_model> formed;
    if (memory) formed = std::move(memory->kept_);

    for (;;) {
        if (!std::isfinite(f)) {
            outcome.status = solver_status::no_descent;
            break;
        }
        if (outcome.violation <= settings.tolerance) {
            outcome.status = solver_status::converged;
            break;
        }
        if (settings.max_iterations > 0 && outcome.iterations >= settings.max_iterations) {
            outcome.status = solver_status::iteration_limit;
            break;
        }
        if (user_interrupted()) {
            outcome.status = solver_status::interrupted;
            break;
        }

        // The model's minimiser, to a precision that follows the violation,
        // then a backtracking search on the true objective from the full
        // step. The exact model can be indefinite far from the optimum.
        const double inner = N * std::max(0.1 * settings.tolerance, 0.1 * outcome.violation);
        const double penalty = weight * l1_norm(current.interactions);
        bool accepted = false, descent = false;
        model_point candidate;
        model_gradient candidate_gradient;
        double candidate_f = 0.0;
        // A joint step can reach far along a direction the model barely
        // curves in, where the objective is not quadratic: a step it sends
        // off is taken again on the Gauss-Newton model, then by the sweeps
        // alone (exact, then Gauss-Newton). Only the last try searches down
        // to the shortest steps. An exact model found not convex over the
        // block and its non-zero pairs gives way to the next try at once.
        // After a full step on a model formed here, the next step first
        // takes that model's curvature with the gradient at the new point:
        // the step's change of the curvature is small, and forming it again
        // costs most of a step. If that step is not taken nearly in full, the
        // tries below form the model anew.
        struct model_try {
            bool exact, joint, last, reused;
        };
        std::vector<model_try> attempts{{true, true, false, false},
                                        {false, true, false, false},
                                        {true, false, false, false},
                                        {false, false, true, false}};
        if (formed) attempts.insert(attempts.begin(), model_try{true, true, false, true});
        // An exact model not convex at the last point is hardly convex here.
        bool skip_exact_joint = false;
        for (const model_try attempt : attempts) {
            if (skip_exact_joint && attempt.exact && attempt.joint && !attempt.reused) continue;
            newton_model model =
                attempt.reused
                    ? newton_model(formed->model, work, current, gradient, residuals)
                    : newton_model(work, endorsers_, current, residuals, attempt.exact,
                                   settings.threads);
            for (int rounds = 0; rounds < settings.max_sweeps; ++rounds) {
                const double change = model.sweep(N * weight, attempt.joint, inner,
                                                  settings.max_sweeps, outcome.sweeps);
                if (!std::isfinite(change)) break;  // a model sent off
                if (change <= inner) break;
            }
            if (model.not_convex()) {
                skip_exact_joint = attempt.reused;
                continue;
            }
            pack(work, model.direction(), direction.data());
            pack(work, gradient, g.data());
            double slope = 0.0;
            for (uword e = 0; e < n; ++e) slope += g[e] * direction[e];
            slope += weight * l1_norm(current.interactions + model.direction().interactions) - penalty;
            descent = slope < 0.0 && std::isfinite(slope);
            if (!descent) continue;
            const double shortest = attempt.last ? 1e-10 : attempt.reused ? 0.4 : 0.06;
            double t = 1.0;
            for (; t > shortest; t *= 0.5) {
                for (uword e = 0; e < n; ++e) trial[e] = x[e] + t * direction[e];
                candidate = unpack(work, trial.data());
                candidate_f = evaluate_on_path(work, candidate, candidate_gradient,
                                               settings.threads, candidate_residuals);
                ++outcome.evaluations;
                const double F = candidate_f + weight * l1_norm(candidate.interactions);
                if (std::isfinite(F) && F <= f + penalty + 1e-4 * t * slope) {
                    accepted = true;
                    break;
                }
            }
            if (accepted) {
                if (!attempt.reused && t == 1.0 && !work.factor) {
                    model.release_step_state();
                    formed = std::make_unique<solver_memory::kept_model>(
                        solver_memory::kept_model{work_kept, std::move(model)});
                } else {
                    formed.reset();
                }
                break;
            }
        }
        if (!accepted) {
            outcome.status = solver_status::no_descent;
            break;
        }
        ++outcome.iterations;
        x = trial;
        current = std::move(candidate);
        gradient = std::move(candidate_gradient);
        residuals = std::move(candidate_residuals);
        f = candidate_f;
        const double before = outcome.violation;
        outcome.violation = optimality_violation(work, current, gradient, lambda);
        // Far from the optimum the curvature moves with the step: it is
        // kept only where the step cut the violation threefold.
        if (formed && !(outcome.violation <= before / 3.0)) formed.reset();
    }
    if (memory) memory->kept_ = std::move(formed);

    if (reached) {
        reached->objective = f;
        reached->gradient = gradient;
        reached->gradient.interactions =
            candidate_gradient_of(residuals, data_, endorsers_, settings.threads);
        for (uword q = 0; q < active.size(); ++q)
            reached->gradient.interactions(active[q]) = gradient.interactions(q);
        reached->residuals = std::move(residuals);
    }

    outcome.objective = f;
    point.A = current.A;
    point.b = current.b;
    point.B = current.B;
    point.beta = current.beta;
    point.interactions.zeros();
    for (uword q = 0; q < active.size(); ++q) point.interactions(active[q]) = current.interactions(q);
    return outcome;
}

