// The Newton models of the lasso path's solver (pair_solver.h): the
// Gauss-Newton model of -l (summed over persons) at one point, and the step
// being built on it by coordinate descent.
//
// The predictor is eta(i, l) = 0.5*b(l) + |W_l|^2*(0.5 - y(i, l)) + W_l.z_i
// + (X*beta)(i, l) + sum over pairs, z_i = sum_j W_j*y(i, j). Linearised in
// a change dW of W, with dz_i = sum_j dW_j*y(i, j), it moves by
//   dW_l.(z_i + (1 - 2*y(i, l))*W_l) + W_l.dz_i,
// and by the changes of b, beta and the interactions, which are linear. The
// model's gradient in a coordinate is a sum of u = w*(change of eta) - r over
// the responses it moves, with r = y - pi and w = pi*(1 - pi).
//
// u is kept without the intercepts' part, w(i, l)*db(l)/2, which is never
// spread over the persons, so that a move touches only the persons it
// moves: a pair's move changes u(., j) on the persons with y(i, k) = 1 and
// u(., k) on those with y(i, j) = 1 and nothing else; an intercept's is
// O(1). What the moves need of the other coordinates is kept beside: U(l),
// the sum of the whole u(., l) over persons, and V_i = sum_l W_l*u(i, l),
// without db. Sums over persons of w and r on each item's endorsers (Hw, and
// C) are formed once per model.
//
// Formed, with its gradients and its pairs' sums, in newton_model.cpp; its
// rounds (the factor's and the covariates' coordinates, the pairs that join,
// the coupled quadratic solved and its step taken on the state over the
// persons) in newton_rounds.cpp; the coupled quadratic over the block and
// the joined pairs, with its sweeps and joint steps, in
// coupled_quadratic.cpp.
#ifndef POKAV_FITS_NEWTON_MODEL_H
#define POKAV_FITS_NEWTON_MODEL_H

#include "fits/grouped_lists.h"
#include "model/endorsers.h"
#include "model/model.h"
#include "parallel/thread_team.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// How far a pair with interaction s and smooth derivative g (of its L1
// weight `penalty`) is from its subgradient condition: |g + penalty*sign(s)|
// where s != 0, |g| - penalty (or 0) where s = 0.
inline double pair_condition_distance(double s, double g, double penalty)
{
    return s > 0.0   ? std::abs(g + penalty)
           : s < 0.0 ? std::abs(g - penalty)
                     : std::max(0.0, std::abs(g) - penalty);
}

class newton_model {
    using uword = arma::uword;

public:
    // `residuals`: y - pi at `at`, J x N.
    newton_model(const model_data& data, const item_endorsers& endorsers, const model_point& at,
                 const arma::mat& residuals, bool exact, int threads);

    // The quadratic model of `earlier` (its curvature, every sum over persons
    // formed from its w, its linearisation in the loadings) with the
    // gradient of -l at `at`, `gradient` (of -l/N, as evaluate() gives): a
    // simplified Newton step, which costs one pass over the persons in place
    // of the model's O(N J^2) sums. The residuals at `at` give the gradient
    // in the coordinates that move eta linearly; the loadings' is shifted to
    // the true one. Not for the factor, whose coordinates the model forms
    // from the point. `data` may hold other pairs than the earlier model's
    // (the same model otherwise): the sums of the pairs of both carry over.
    newton_model(const newton_model& earlier, const model_data& data, const model_point& at,
                 const model_gradient& gradient, const arma::mat& residuals);

    // One round, then (with the factor's or the covariates' coordinates,
    // which rounds settle linearly) the round along its line.
    double sweep(double penalty, bool joint, double precision, int max_sweeps, int& sweeps);

    // The step the rounds have built, a change of the point the model was
    // formed at.
    const model_point& direction() const { return step; }

    // Whether the exact model turned out not convex (found_not_convex).
    bool not_convex() const { return found_not_convex; }

    // Lets go of what only this model's own step reads (a model kept for
    // its curvature is taken up by newton_model(earlier, ...), which forms
    // its step state anew).
    void release_step_state();

private:
    // The weights w = pi*(1 - pi) (N x J) and the coefficients
    // a(i, l) = z_i + (1 - 2*y(i, l))*W_l (N x J*K, column l*K + m) at the
    // point the model was formed at: the largest of its sums over persons,
    // which a model that takes up its curvature shares in place of a copy.
    struct person_terms {
        arma::mat w, own_coefficient;
    };

    // The sums over persons that couple a pair (j, k) with the block and
    // with the other pairs, formed once per model when first needed: over
    // the endorsers of k, of w(i, j)*y(i, m) for every item m and of
    // w(i, j)*a(i, j) (and the same with j and k swapped).
    struct pair_sums {
        bool ready = false;
        arma::vec from_j, from_k;  // J each (and the rows' padding)
        arma::vec own_j, own_k;    // K each
    };

    // What a round changes, to go further along its line.
    struct state {
        arma::mat u, dW;
        arma::vec U, db;
        model_point step;
    };

    // The coupled quadratic: the model over the block and the pairs solved
    // with it (`coupled`), the other coordinates as they are. Its curvature
    // is the block's, each pair's coupling with the block (dense) and with
    // the pairs that share an item with it (sparse); its gradient `grad`
    // follows the step `delta` taken on it, so that a coordinate step costs
    // O(block + neighbours), not a pass over the persons.
    struct coupled_quadratic {
        uword nb = 0;                // block coordinates, then one per pair
        arma::mat block_coupling;    // nb x pairs, a column per pair
        arma::vec pair_curvature;    // the diagonal over the pairs
        grouped_lists<std::pair<uword, double>> neighbours;  // by pair
        arma::vec value;             // each pair's interaction at the start
        arma::vec grad, delta;
        std::vector<uword> pairs;    // their positions in the model's pairs
    };

    // The largest number of non-zero pairs solved jointly with the block:
    // the joint factor's memory grows with the square of its pairs and its
    // time with the cube, while without joint steps the sweeps take hundreds
    // of passes per Newton step (bench/lasso-designs-results.md).
    static constexpr uword joint_pairs = 1200;

    const model_data& data;
    const item_endorsers& endorsers;
    const uword N, J, K, P;
    const model_point& at;
    const int threads;  // of the model's passes
    std::shared_ptr<person_terms> terms;
    arma::mat &w, &own_coefficient;
    arma::mat W, Z, G;  // G: N x K*K, sum_l w(i, l)*W_l*W_l'
    arma::vec item_weight;    // sum over persons of w(., l)
    // Hw(k, l) = sum over persons with y(i, k) = 1 of w(i, l).
    arma::mat Hw;
    // The curvature of eta itself, which the Gauss-Newton part leaves out:
    // d2(-l) / dW_l.dW_j = C(l, j) * I, C(l, j) = -sum_i r(i, l)*y(i, j) +
    // r(i, j)*y(i, l) for l != j, C(l, l) = -sum_i r(i, l).
    arma::mat C;
    // Whether C is in the model (the exact model), and whether the exact
    // model turned out not convex over the block and the non-zero pairs
    // together: it has no minimiser there, and its step is not worth taking.
    bool exact_model = false, found_not_convex = false;
    // The block of the loadings and intercepts, solved exactly in each
    // sweep: its coordinates are the free loadings (j, k), each moving row j
    // of W by a direction v (e_k, or with the factor the k-th row of B), then
    // the J intercepts; `block_factor` is the Cholesky factor of the
    // model's curvature over them.
    std::vector<std::pair<uword, uword>> loadings;
    arma::mat directions;  // K x loadings
    // Added to the model's gradient in the loadings (empty: none).
    arma::vec loading_shift;
    arma::mat block_factor;
    bool block_ready = false;  // false: not positive definite, the block stays put
    arma::vec block_curvature;  // its diagonal
    arma::mat block_hessian;    // the curvature itself
    // Per covariate coefficient beta(m, j), entry m*J + j: the sums over
    // persons of w(., j)*X(., m)^2 and of w(., j)*X(., m).
    arma::vec covariate_curvature, covariate_weight;
    // The step, in the parameters and in what the coordinate steps keep.
    model_point step;
    arma::mat dW, u;  // u: N x J
    arma::vec db, U;
    // V_i = sum_l W_l*u(i, l) (N x K), for the block's gradient: formed
    // when it is read after the step has moved.
    arma::mat V;
    bool V_current = false;
    std::vector<pair_sums> pair_coupling;
    // The factor of the last joint step's curvature and its pairs (j*J + k
    // each, in the step's order): the model's curvature does not change with
    // its step, so a joint step over the same pairs, in a later round or in
    // a model that takes up this one's curvature, has the same factor.
    std::vector<uword> factored_pairs;
    arma::mat joint_factor;
    // The pairs solved with the block: those non-zero under the step and
    // those whose model gradient breaks their L1 condition; they join as
    // the step moves and stay for the model.
    std::vector<uword> coupled;
    std::vector<bool> is_coupled;
    // Whether the coupled quadratic has been solved in this model.
    bool solved = false;

    // The threads for a pass that reads or writes `elements` entries of the
    // persons' state and does little else with each: below about 256 KB,
    // the cost of moving the state between the cores' caches outweighs the
    // work shared out, and one thread does it (bench/lasso-designs-results.md).
    int threads_for(uword elements) const { return elements >= (uword{1} << 15) ? threads : 1; }

    state saved() const { return state{u, dW, U, db, step}; }

    // Whether a round moves coordinates outside the coupled quadratic.
    bool has_outer_coordinates() const { return P > 0 || (data.factor && K > 1); }

    template <typename Pass>
    static void over_items(uword J, int threads, Pass pass)
    {
        run_blocks(J, threads, [&](std::size_t j, std::size_t) { pass(static_cast<uword>(j)); });
    }

    // Forming the model, its gradients and its pairs' sums, and its
    // minimiser along one coordinate (newton_model.cpp).
    void start_person(uword i, const double* ri);
    void person_pass(const arma::mat& rt, arma::mat& wt, arma::mat& padded_rt);
    void form_curvature(const arma::mat& padded_rt, const arma::mat& wt, bool exact);
    void form_own_coefficient();
    void start_step(const arma::mat& rt);
    bool block_curvatures(const arma::mat& wt, int threads);
    arma::vec block_gradient();
    void form_V();
    std::vector<pair_sums> coupling_for(const model_data& other) const;
    void form_coupling(const std::vector<uword>& pairs);
    void form_pair_sums(uword p);
    double endorsers_u(uword of, uword l) const;
    double pair_gradient(uword p) const;
    std::vector<double> pair_gradients(const std::vector<uword>& listed) const;

    static double coordinate_step(double g, double h, double x, double penalty);

    // The rounds and the moves of the step (newton_rounds.cpp).
    void take_step(const arma::vec& delta, const std::vector<uword>& pairs,
                   const arma::vec& pair_delta);
    double move_block_column(uword l, const arma::mat& moveW, const arma::mat& move_z);
    double factor_step(uword row, uword col);
    double covariate_step(uword m, uword j);
    void extrapolate(const state& start, double penalty);
    double join_pairs(double penalty);
    double round(double penalty, bool joint, double precision, int max_sweeps, int& sweeps);
    double solve_coupled(const std::vector<uword>& coupled, double penalty, bool joint,
                         double precision, int max_sweeps, int& sweeps);

    // The coupled quadratic, its sweeps and joint steps (coupled_quadratic.cpp).
    static void solve_factored(const arma::mat& L, arma::vec& x);
    coupled_quadratic coupled_system(const std::vector<uword>& coupled);
    void quadratic_block_move(coupled_quadratic& q, const arma::vec& move) const;
    static void quadratic_pair_move(coupled_quadratic& q, uword a, double d);
    double quadratic_sweep(coupled_quadratic& q, double penalty) const;
    uword order_as_factored(const coupled_quadratic& q, std::vector<uword>& moving) const;
    bool joint_step(coupled_quadratic& q, double penalty);
    static double quadratic_violation(const coupled_quadratic& q, double penalty);
};

#endif
