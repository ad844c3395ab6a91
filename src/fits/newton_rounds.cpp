#include "fits/newton_model.h"

#include "fits/grouped_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using arma::uword;

// Takes the coupled quadratic's step: the block by delta (the free
// loadings, then the intercepts), then each pair in `pairs` by its entry
// of pair_delta. Each item's column of u moves on the threads, by the
// block, then by the pairs with that item in their order (pair (j, k)
// moves u(., j) on k's endorsers and u(., k) on j's), as one move after
// another would; each item's sum of its move runs over the persons in
// their order.
void newton_model::take_step(const arma::vec& delta, const std::vector<uword>& pairs,
               const arma::vec& pair_delta)
{
    const uword n_load = loadings.size();
    arma::mat moveW(J, K, arma::fill::zeros);
    for (uword c = 0; c < n_load; ++c) {
        const auto [j, k] = loadings[c];
        for (uword m = 0; m < K; ++m) moveW(j, m) += delta(c) * directions(m, c);
        step.A(j, k) += delta(c);
    }
    const bool block_moves = arma::any(arma::vectorise(moveW) != 0.0);
    // move_z(i) = sum_j y(i, j)*moveW(j, .), the items in their order.
    arma::mat move_z;
    if (block_moves) {
        move_z.zeros(N, K);
        for (uword j = 0; j < J; ++j)
            for (uword m = 0; m < K; ++m) {
                const double d = moveW(j, m);
                if (d == 0.0) continue;
                double* mz = move_z.colptr(m);
                for (const std::uint32_t* p = endorsers.begin(j); p != endorsers.end(j); ++p)
                    mz[*p] += d;
            }
    }
    // By item: the partner whose endorsers it moves on, and by how much.
    grouped_lists<std::pair<uword, double>> pair_moves(J);
    uword moved = block_moves ? N * J : 0;
    for (uword a = 0; a < pairs.size(); ++a) {
        if (pair_delta(a) == 0.0) continue;
        const auto [j, k] = data.pairs[pairs[a]];
        pair_moves.note(j);
        pair_moves.note(k);
        moved += endorsers.count(j) + endorsers.count(k);
    }
    pair_moves.make_room();
    for (uword a = 0; a < pairs.size(); ++a) {
        const double d = pair_delta(a);
        if (d == 0.0) continue;
        const auto [j, k] = data.pairs[pairs[a]];
        pair_moves.put(j, {k, d});
        pair_moves.put(k, {j, d});
    }
    arma::vec moved_sums(J, arma::fill::zeros);
    over_items(J, threads_for(moved), [&](uword l) {
        const double* wl = w.colptr(l);
        double* ul = u.colptr(l);
        if (block_moves) moved_sums(l) = move_block_column(l, moveW, move_z);
        for (auto move = pair_moves.start_of(l); move != pair_moves.stop_of(l); ++move) {
            const auto [of, d] = *move;
            for (const std::uint32_t* p = endorsers.begin(of); p != endorsers.end(of); ++p)
                ul[*p] += d * wl[*p];
        }
    });
    for (uword l = 0; l < J; ++l)
        U(l) += moved_sums(l) + 0.5 * delta(n_load + l) * item_weight(l);
    for (uword a = 0; a < pairs.size(); ++a) {
        const double d = pair_delta(a);
        if (d == 0.0) continue;
        const auto [j, k] = data.pairs[pairs[a]];
        U(j) += d * Hw(k, j);
        U(k) += d * Hw(j, k);
        step.interactions(pairs[a]) += d;
    }
    dW += moveW;
    for (uword l = 0; l < J; ++l) {
        db(l) += delta(n_load + l);
        step.b(l) += delta(n_load + l);
    }
    V_current = false;
}

// Item l's column of u after the block's move, W by moveW (the
// intercepts' move leaves it); returns the sum of its change.
double newton_model::move_block_column(uword l, const arma::mat& moveW, const arma::mat& move_z)
{
    const double* wl = w.colptr(l);
    double* ul = u.colptr(l);
    double moved_sum = 0.0;
    if (K == 1) {
        const double d = moveW(l, 0), Wl = W(l, 0), *a = own_coefficient.colptr(l),
                     *mz = move_z.colptr(0);
        for (uword i = 0; i < N; ++i) {
            const double moved = wl[i] * (d * a[i] + Wl * mz[i]);
            ul[i] += moved;
            moved_sum += moved;
        }
        return moved_sum;
    }
    for (uword i = 0; i < N; ++i) {
        double own = 0.0, shared = 0.0;
        for (uword m = 0; m < K; ++m) {
            own += moveW(l, m) * own_coefficient.at(i, l * K + m);
            shared += W(l, m) * move_z.at(i, m);
        }
        const double moved = wl[i] * (own + shared);
        ul[i] += moved;
        moved_sum += moved;
    }
    return moved_sum;
}

// B(row, col) of the factor: column col of W moves by delta*A(., row).
// eta(i, l) moves by d_l*(z_i(col) + (1 - 2*y(i, l))*W(l, col)) +
// W(l, col)*zeta_i, d_l = A(l, row), zeta_i = sum_j d_j*y(i, j); a dense
// pass over every response.
double newton_model::factor_step(uword row, uword col)
{
    const auto moved = [&](uword i, uword l, const std::uint8_t* y, double zeta) {
        const double d = at.A(l, row);
        return d * (Z.at(i, col) + (1.0 - 2.0 * y[l]) * W.at(l, col)) + W.at(l, col) * zeta;
    };
    const auto zeta_of = [&](const std::uint8_t* y) {
        double zeta = 0.0;
        for (uword l = 0; l < J; ++l) zeta += at.A(l, row) * y[l];
        return zeta;
    };
    double g = 0.0, h = 0.0;
    for (uword i = 0; i < N; ++i) {
        const std::uint8_t* y = data.responses->person(i);
        const double zeta = zeta_of(y);
        for (uword l = 0; l < J; ++l) {
            const double a = moved(i, l, y, zeta);
            g += a * (u.at(i, l) + w.at(i, l) * 0.5 * db(l));
            h += w.at(i, l) * a * a;
        }
    }
    const double delta = coordinate_step(g, h, 0.0, -1.0);
    if (delta == 0.0) return 0.0;
    for (uword i = 0; i < N; ++i) {
        const std::uint8_t* y = data.responses->person(i);
        const double zeta = zeta_of(y);
        for (uword l = 0; l < J; ++l) {
            const double a = delta * moved(i, l, y, zeta);
            u.at(i, l) += w.at(i, l) * a;
            U(l) += w.at(i, l) * a;
        }
    }
    V_current = false;
    for (uword l = 0; l < J; ++l) dW(l, col) += delta * at.A(l, row);
    step.B(row, col) += delta;
    return std::abs(h * delta);
}

// beta(m, j): eta(., j) moves by delta*X(., m).
double newton_model::covariate_step(uword m, uword j)
{
    const double* x = data.X.colptr(m);
    const double* wj = w.colptr(j);
    double g = 0.5 * db(j) * covariate_weight(m * J + j);
    const double* uj = u.colptr(j);
    for (uword i = 0; i < N; ++i) g += x[i] * uj[i];
    const double h = covariate_curvature(m * J + j);
    const double delta = coordinate_step(g, h, 0.0, -1.0);
    if (delta == 0.0) return 0.0;
    double* uj_moved = u.colptr(j);
    for (uword i = 0; i < N; ++i) uj_moved[i] += delta * wj[i] * x[i];
    V_current = false;
    U(j) += delta * covariate_weight(m * J + j);
    step.beta(m, j) += delta;
    return std::abs(h * delta);
}

// Rounds converge linearly where the factor's or the covariates'
// coordinates are coupled with the rest; the model along the line
// through the round's start and end has its minimum further on, at
// t* > 1, found in closed form: the model is quadratic along the line,
// and so is the L1 term as long as no interaction crosses 0 (t stays
// before any would). Every kept quantity is affine in the step, so the
// point at t* is start + t*(end - start).
void newton_model::extrapolate(const state& start, double penalty)
{
    double t_max = 10.0, slope = 0.0, curvature = 0.0;
    for (uword p = 0; p < data.pairs.size(); ++p) {
        const double before = at.interactions(p) + start.step.interactions(p);
        const double after = at.interactions(p) + step.interactions(p), d = after - before;
        if (d == 0.0) continue;
        if (after == 0.0 || (before != 0.0 && (before > 0.0) != (after > 0.0))) return;
        if (before != 0.0 && std::abs(after) < std::abs(before))
            t_max = std::min(t_max, before / -d);
        slope += penalty * (after > 0.0 ? d : -d);
    }
    for (uword l = 0; l < J; ++l) {
        const double *w_l = w.colptr(l), *u0 = start.u.colptr(l), *u1 = u.colptr(l);
        const double half0 = 0.5 * start.db(l), half_d = 0.5 * (db(l) - start.db(l));
        for (uword i = 0; i < N; ++i) {
            if (!(w_l[i] > 0.0)) continue;
            // w times the change of eta along the line, per unit of t.
            const double moved = u1[i] - u0[i] + w_l[i] * half_d;
            slope += (u0[i] + w_l[i] * half0) * moved / w_l[i];
            curvature += moved * moved / w_l[i];
        }
    }
    for (uword c = 0; c < loading_shift.n_elem; ++c) {
        const auto [j, k] = loadings[c];
        slope += loading_shift(c) * (step.A(j, k) - start.step.A(j, k));
    }
    const arma::mat dW_move = dW - start.dW;
    for (uword k = 0; k < K; ++k) {
        const arma::vec Cd = C * dW_move.col(k);
        slope += arma::dot(Cd, start.dW.col(k));
        curvature += arma::dot(Cd, dW_move.col(k));
    }
    if (!(curvature > 0.0)) return;
    const double t = std::min(t_max, -slope / curvature);
    if (!(t > 1.0)) return;
    const auto further = [t](auto& now, const auto& before) { now = before + t * (now - before); };
    further(u, start.u);
    V_current = false;
    further(dW, start.dW);
    further(U, start.U);
    further(db, start.db);
    further(step.A, start.step.A);
    further(step.b, start.step.b);
    further(step.B, start.step.B);
    further(step.beta, start.step.beta);
    further(step.interactions, start.step.interactions);
}

// Lets join the coupled set the pairs non-zero at the current step or
// breaking their condition there; returns the largest amount by which a
// joining pair breaks it (infinite for a non-zero one).
double newton_model::join_pairs(double penalty)
{
    if (is_coupled.empty()) is_coupled.assign(data.pairs.size(), false);
    const std::size_t before = coupled.size();
    std::vector<uword> outside;
    for (uword p = 0; p < data.pairs.size(); ++p)
        if (!is_coupled[p] && at.interactions(p) + step.interactions(p) == 0.0)
            outside.push_back(p);
    const std::vector<double> gradients = pair_gradients(outside);
    std::vector<double> gradient_of(data.pairs.size(), 0.0);
    for (uword q = 0; q < outside.size(); ++q) gradient_of[outside[q]] = gradients[q];
    double largest = 0.0;
    for (uword p = 0; p < data.pairs.size(); ++p) {
        if (is_coupled[p]) continue;
        const double off = at.interactions(p) + step.interactions(p) != 0.0
                               ? arma::datum::inf
                               : std::abs(gradient_of[p]) - penalty;
        if (!(off > 0.0)) continue;
        coupled.push_back(p);
        is_coupled[p] = true;
        largest = std::max(largest, off);
    }
    if (coupled.size() > before) std::sort(coupled.begin(), coupled.end());
    return largest;
}

// The factor's and the covariates' coordinates (by passes over the
// persons), then the pairs that join, then the coupled quadratic.
// Returns the largest |h*delta| (or violation of a joining pair).
double newton_model::round(double penalty, bool joint, double precision, int max_sweeps,
                           int& sweeps)
{
    double largest = 0.0;
    if (data.factor)
        for (uword row = 1; row < K; ++row)
            for (uword col = 0; col < row; ++col)
                largest = std::max(largest, factor_step(row, col));
    for (uword m = 0; m < P; ++m)
        for (uword j = 0; j < J; ++j) largest = std::max(largest, covariate_step(m, j));
    const std::size_t before = coupled.size();
    const double joining = join_pairs(penalty);
    // Where nothing else moved and no pair joined, the coupled quadratic
    // is solved already.
    if (coupled.size() == before && largest <= precision && solved) return largest;
    if (std::isfinite(joining)) largest = std::max(largest, joining);
    const double change = solve_coupled(coupled, penalty, joint, precision, max_sweeps, sweeps);
    solved = true;
    return std::max(largest, change);
}

double newton_model::sweep(double penalty, bool joint, double precision, int max_sweeps,
                           int& sweeps)
{
    if (!has_outer_coordinates()) return round(penalty, joint, precision, max_sweeps, sweeps);
    const state start = saved();
    const double largest = round(penalty, joint, precision, max_sweeps, sweeps);
    if (std::isfinite(largest)) extrapolate(start, penalty);
    return largest;
}

// Solves the coupled quadratic to `precision` in its optimality
// violation (sweeps, with joint steps where `joint` and a sweep has not
// settled it), then takes its step on the model's state. Returns the
// violation it started from and counts the sweeps in `sweeps`.
double newton_model::solve_coupled(const std::vector<uword>& coupled, double penalty, bool joint,
                     double precision, int max_sweeps, int& sweeps)
{
    coupled_quadratic q = coupled_system(coupled);
    const double first = quadratic_violation(q, penalty);
    if (!std::isfinite(first)) return first;
    for (int s = 0; s < max_sweeps && quadratic_violation(q, penalty) > precision; ++s) {
        ++sweeps;
        if (!std::isfinite(quadratic_sweep(q, penalty))) return arma::datum::inf;
        if (joint && s >= 1 && quadratic_violation(q, penalty) > precision) {
            if (!joint_step(q, penalty)) {
                found_not_convex = true;
                return arma::datum::inf;
            }
        }
    }
    take_step(q.delta.head(q.nb), coupled, q.delta.tail(coupled.size()));
    return first;
}
