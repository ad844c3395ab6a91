// The second-order solver of the lasso path: for one penalty lambda it
// minimises F = -l/N + 2 * lambda * sum over the fitted pairs of |S(j, k)|
// over the smooth entries (A, b, B with the factor, beta with covariates) and
// the interactions of the chosen pairs, the other interactions held at 0.
//
// Each step builds a quadratic model of -l at the current point: the
// Gauss-Newton model in the predictor, whose curvature is the diagonal of
// pi * (1 - pi) over the responses, with the predictor linearised in the
// loadings (and, where that keeps it convex, the predictor's own curvature
// in them). It minimises that model plus the L1 term in rounds. A round moves
// the factor's and the covariates' coordinates by passes over the persons
// (then goes on along its line to the model's minimum there), lets join the
// pairs that are non-zero under the step or break their condition there,
// and solves the model over the loadings and intercepts (the block) and the
// joined pairs exactly enough: on that quadratic, whose curvature (the
// block's, each pair's coupling with it and with the pairs that share an
// item) is formed once per model from sums over the endorsers of the pairs'
// items, sweeps cost O(block + neighbours) per coordinate, not a pass over
// the persons. A change d in S(j, k) moves eta(i, j) by d*y(i, k) and
// eta(i, k) by d*y(i, j), so a pair's sums run over the endorsers of k and
// of j. The sweeps solve the block with a Cholesky factor formed once per
// model and soft-threshold each pair; they converge linearly where the pairs
// can stand in for the loadings or for each other, so once one has not
// settled the quadratic, joint steps solve it exactly over the block and
// the non-zero pairs, their signs held. The step then moves the residuals
// over the persons, on which the pairs left out are checked.
// After a full step that cut the violation threefold, the next step first
// keeps that model's curvature and sums with the gradient at the new point
// (a simplified Newton step: one pass over the persons in place of the
// model's O(N J^2) sums).
// The step is searched on the true objective, evaluated by
// evaluate_model_fused.
//
// The passes that form a model split by persons, items or pairs, each sum
// in one fixed order; the sweeps run on one thread.
// A run ends on its own optimality test: every gradient entry of a smooth
// parameter and every pair's distance from its subgradient condition (in
// units of dF/dS(j, k) per person) at most `tolerance`. The numbers are the
// same for any thread count.
#ifndef POKAV_FITS_PAIR_SOLVER_H
#define POKAV_FITS_PAIR_SOLVER_H

#include "model/endorsers.h"
#include "model/model.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct solver_settings {
    double tolerance = 1e-7;   // the largest optimality violation accepted
    int max_iterations = 200;  // Newton steps per run
    int max_sweeps = 500;      // coordinate sweeps per step
    int threads = 1;           // of the evaluations and the model's passes
};

enum class solver_status { converged = 0, iteration_limit = 1, no_descent = 2, interrupted = 3 };

struct solver_outcome {
    solver_status status = solver_status::converged;
    int iterations = 0;   // Newton steps taken
    int sweeps = 0;       // coordinate sweeps over all steps
    int evaluations = 0;  // of the true objective (evaluate_model_fused)
    double objective = 0.0;  // -l/N at the end point, without the penalty
    double violation = 0.0;  // the optimality violation there
    bool converged() const { return status == solver_status::converged; }
    bool interrupted() const { return status == solver_status::interrupted; }
};

// "converged", "iteration_limit", "no_descent", "interrupted".
std::string solver_status_name(solver_status status);

// -l/N at a point, its gradient and the residuals y - pi there (J x N).
struct point_evaluation {
    double objective = 0.0;
    model_gradient gradient;
    arma::mat residuals;
};

// What one run of a solver leaves for its next run: the curvature of its
// last Newton model formed in full, which the next run's first step takes
// with the gradient at its start. Along a path the next lambda starts where
// the last one ended, near that model's point, and saves forming a model.
// Belongs to one solver.
class solver_memory {
public:
    solver_memory();
    ~solver_memory();
    solver_memory(const solver_memory&) = delete;
    solver_memory& operator=(const solver_memory&) = delete;

private:
    friend class pair_solver;
    struct kept_model;
    std::unique_ptr<kept_model> kept_;
};

class pair_solver {
public:
    // The model and its candidate pairs (data.pairs; point.interactions has
    // one entry per candidate). Keeps each item's endorsing persons.
    explicit pair_solver(const model_data& data);

    // Minimises from `point` over the smooth entries and the candidates at
    // positions `active` (increasing) with the L1 weight `lambda` per person
    // on each S(j, k), j != k; the other interactions are set to 0. Leaves
    // the end point in `point`.
    // `known`, when given, is the evaluation at `point` with every candidate
    // (-l/N and its gradient, as evaluate() gives), which the run then takes
    // in place of its first; it takes its residuals, leaving `known` without
    // them. `memory`, when given, passes a model from each
    // run to the next. `reached`, when given, receives the evaluation at the
    // end point with every candidate (the candidates left out take their
    // gradient from the residuals there), which saves an evaluate().
    solver_outcome solve(model_point& point, const std::vector<arma::uword>& active, double lambda,
                         const solver_settings& settings, point_evaluation* known = nullptr,
                         solver_memory* memory = nullptr,
                         point_evaluation* reached = nullptr) const;

    // -l/N at `point`, the gradient of every smooth block and, in
    // gradient.interactions, dF/dS(j, k) + dF/dS(k, j) for every candidate.
    point_evaluation evaluate(const model_point& point, int threads) const;


private:
    const model_data& data_;
    item_endorsers endorsers_;
};

// The optimality violation at a point of `data` (its pairs all fitted with
// the L1 weight lambda) with the gradient of -l/N there: the largest of the
// smooth gradient entries' sizes and, per pair, of |g / 2 + lambda * sign(s)|
// where s != 0 and |g| / 2 - lambda (or 0) where s = 0.
double optimality_violation(const model_data& data, const model_point& point,
                            const model_gradient& gradient, double lambda);

#endif
