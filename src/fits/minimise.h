// The package's own fits: L-BFGS on one consistent objective, the mean
// negative pseudo-log-likelihood per response (-l / (N J)) with its own
// gradient, so that the line search and the stopping tests see a matched
// pair on a scale that does not grow with N or J. The run reports what
// ended it as data; it prints only with `show`, and it always listens for
// an interrupt, keeping the point reached.
#ifndef POKAV_FITS_MINIMISE_H
#define POKAV_FITS_MINIMISE_H

#include "model/model.h"
#include "model/scale.h"
#include "setting_list.h"
#include "result_list.h"

#include <functional>
#include <string>
#include <vector>

// The bounds of the settings that size the run's memory (as pokav_control()
// states them).
constexpr int largest_memory = 1000;
constexpr int largest_past = 10000;

// A run ended by the decrease test is converged only where the gradient
// per response is at most max(epsilon, this): small in absolute terms.
constexpr double settled_gradient_floor = 1e-6;

struct run_settings {
    double epsilon = 1e-7;   // gradient test: |g| <= epsilon per response, in absolute terms
    double delta = 1e-11;    // decrease test: fall per response over `past` iterations
    int past = 10;           // 0 turns the decrease test off
    int max_iterations = 2000;  // 0 means no limit
    int memory = 10;         // correction pairs
    bool show = false;       // one overwriting status line per iteration
    // Threads of each evaluation (evaluate_model_fused); the results do not
    // depend on it.
    int threads = 1;
};

struct run_outcome {
    int status = 0;
    std::string status_name;
    int iterations = 0;
    int evaluations = 0;
    double objective = 0.0;      // -l/N at the returned point
    double gradient_norm = 0.0;  // Euclidean norm of the gradient of -l/N there
    bool interrupted = false;
    // Ended by the gradient test, the decrease test or a line search that
    // could make no more progress, at a finite point whose gradient is at
    // most settled_gradient().
    bool converged = false;
    // Of a run that did not converge, the packed entries that kept growing
    // in size along its last iterations (see growth_record).
    std::vector<std::size_t> growing;
};

// The per-person objective -l/N at a point, filling its gradient.
using objective_evaluator = std::function<double(const model_point&, model_gradient&)>;

// Minimises from x (packed as in model.h) and leaves the end point in x.
// Every evaluation is evaluate_model_fused's, or `evaluate`'s on `scale`.
run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings);
run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings,
                     const objective_evaluator& evaluate, const objective_scale& scale);

// A fit's result list: the end point's blocks ("A", "b", with the factor
// "B", with covariates "beta"), "neg_loglik" (-l summed over persons) and
// the run's outcome, with "growing" (its entries by block, row, column).
result_list fit_result(const model_data& data, const model_point& end, double neg_loglik,
                       const run_outcome& outcome);

// The largest gradient norm per response at which a run counts as converged.
double settled_gradient(const run_settings& settings);

// Refuses settings that would make the optimiser stop at once, and settings
// beyond their bounds.
void check_run_settings(const run_settings& settings);

// The settings of the optimiser and its run, read from an entry's settings
// by the names of pokav_control() ("gradient_tol", "decrease_tol", "past",
// "max_iterations", "memory"), "threads" and the console switch `show_name`,
// checked.
run_settings read_run_settings(setting_list& settings, const std::string& show_name);

#endif
