#include "fits/newton_model.h"

#include "fits/grouped_lists.h"
#include "kernels/path_sums.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using arma::uword;

// Solves L*L'*x = b in place. Both passes read L by columns; each entry
// of x takes its terms in the order of k, first to last.
void newton_model::solve_factored(const arma::mat& L, arma::vec& x)
{
    const uword n = L.n_rows;
    if (L.n_cols != n || x.n_elem != n)
        throw std::logic_error("a factor and a vector that do not fit");
    double* xs = x.memptr();
    for (uword k = 0; k < n; ++k) {
        const double* lk = L.colptr(k);
        const double xk = xs[k] / lk[k];
        xs[k] = xk;
#pragma omp simd
        for (uword i = k + 1; i < n; ++i) xs[i] -= lk[i] * xk;
    }
    for (uword i = n; i-- > 0;) {
        const double* li = L.colptr(i);
        double s = xs[i];
        for (uword k = i + 1; k < n; ++k) s -= li[k] * xs[k];
        xs[i] = s / li[i];
    }
}

newton_model::coupled_quadratic newton_model::coupled_system(const std::vector<uword>& coupled)
{
    form_coupling(coupled);
    coupled_quadratic q;
    const uword n_load = loadings.size(), nb = n_load + J, n_pairs = coupled.size();
    q.nb = nb;
    q.pairs = coupled;
    q.block_coupling.zeros(nb, n_pairs);
    q.pair_curvature.set_size(n_pairs);
    q.value.set_size(n_pairs);
    q.grad.set_size(nb + n_pairs);
    q.grad.head(nb) = block_gradient();
    q.delta.zeros(nb + n_pairs);
    const std::vector<double> gradients = pair_gradients(coupled);
    grouped_lists<uword> on_item(J);
    for (const uword p : coupled) {
        on_item.note(data.pairs[p].first);
        on_item.note(data.pairs[p].second);
    }
    on_item.make_room();
    for (uword a = 0; a < n_pairs; ++a) {
        const uword p = coupled[a];
        const auto [j, k] = data.pairs[p];
        on_item.put(j, a);
        on_item.put(k, a);
        const pair_sums& sums = pair_coupling[p];
        const double hj = Hw(k, j), hk = Hw(j, k);
        q.value(a) = at.interactions(p) + step.interactions(p);
        q.grad(nb + a) = gradients[a];
        for (uword c = 0; c < n_load; ++c) {
            const uword m = loadings[c].first;
            double sum = 0.0;
            for (uword d = 0; d < K; ++d) {
                const double v = directions(d, c);
                sum += v * (W(j, d) * sums.from_j(m) + W(k, d) * sums.from_k(m));
                if (m == j) sum += v * sums.own_j(d);
                if (m == k) sum += v * sums.own_k(d);
            }
            q.block_coupling(c, a) = sum;
        }
        q.block_coupling(n_load + j, a) = 0.5 * hj;
        q.block_coupling(n_load + k, a) = 0.5 * hk;
        q.pair_curvature(a) = hj + hk;
    }
    // Pairs that share an item move the same responses: (j, k) and
    // (j, m) both move eta(., j), on the endorsers of k and of m.
    q.neighbours = grouped_lists<std::pair<uword, double>>(n_pairs);
    for (uword a = 0; a < n_pairs; ++a) {
        const auto [j, k] = data.pairs[coupled[a]];
        q.neighbours.note(a, on_item.length_of(j) + on_item.length_of(k) - 2);
    }
    q.neighbours.make_room();
    for (uword a = 0; a < n_pairs; ++a) {
        const auto [j, k] = data.pairs[coupled[a]];
        const pair_sums& sums = pair_coupling[coupled[a]];
        for (const uword item : {j, k})
            for (auto entry = on_item.start_of(item); entry != on_item.stop_of(item); ++entry) {
                const uword b = *entry;
                if (b == a) continue;
                const auto [j2, k2] = data.pairs[coupled[b]];
                double sum = 0.0;
                if (j2 == j) sum += sums.from_j(k2);
                if (k2 == j) sum += sums.from_j(j2);
                if (j2 == k) sum += sums.from_k(k2);
                if (k2 == k) sum += sums.from_k(j2);
                q.neighbours.put(a, {b, sum});
            }
    }
    return q;
}

// The block moved by `move` on the coupled quadratic.
void newton_model::quadratic_block_move(coupled_quadratic& q, const arma::vec& move) const
{
    const uword nb = q.nb, n_pairs = q.pair_curvature.n_elem;
    if (move.n_elem != nb) throw std::logic_error("a block move of the wrong size");
    double* grad = q.grad.memptr();
    const double* by = move.memptr();
    for (uword c = 0; c < nb; ++c) {
        const double d = by[c];
        if (d == 0.0) continue;
        q.delta(c) += d;
        const double* h = block_hessian.colptr(c);
#pragma omp simd
        for (uword e = 0; e < nb; ++e) grad[e] += d * h[e];
    }
    for (uword a = 0; a < n_pairs; ++a) {
        const double* coupling = q.block_coupling.colptr(a);
        double sum = 0.0;
        for (uword c = 0; c < nb; ++c) sum += coupling[c] * by[c];
        grad[nb + a] += sum;
    }
}

// Pair a of the coupled quadratic moved by d.
void newton_model::quadratic_pair_move(coupled_quadratic& q, uword a, double d)
{
    const uword nb = q.nb;
    q.delta(nb + a) += d;
    double* grad = q.grad.memptr();
    const double* coupling = q.block_coupling.colptr(a);
#pragma omp simd
    for (uword c = 0; c < nb; ++c) grad[c] += d * coupling[c];
    grad[nb + a] += d * q.pair_curvature(a);
    for (auto entry = q.neighbours.start_of(a); entry != q.neighbours.stop_of(a); ++entry)
        grad[nb + entry->first] += d * entry->second;
}

// One sweep over the coupled quadratic: the block exactly (one solve
// with its factor), then each pair soft-thresholded at `penalty`.
// Returns the largest |h*delta|.
double newton_model::quadratic_sweep(coupled_quadratic& q, double penalty) const
{
    double largest = 0.0;
    if (block_ready) {
        arma::vec move = -q.grad.head(q.nb);
        solve_factored(block_factor, move);
        for (uword c = 0; c < q.nb; ++c)
            largest = std::max(largest, std::abs(block_curvature(c) * move(c)));
        if (!std::isfinite(largest)) return largest;
        quadratic_block_move(q, move);
    }
    for (uword a = 0; a < q.pair_curvature.n_elem; ++a) {
        const double h = q.pair_curvature(a);
        const double d =
            coordinate_step(q.grad(q.nb + a), h, q.value(a) + q.delta(q.nb + a), penalty);
        if (d == 0.0) continue;
        largest = std::max(largest, std::abs(h * d));
        quadratic_pair_move(q, a, d);
    }
    return largest;
}

// Puts the moving pairs (positions in q) in the order of the last joint
// factor: its pairs still moving in its order, then the others in
// theirs, so that a pair that joins adds rows to the factor in place of
// a new one. Returns how many of the factor's leading pairs are still
// moving, the rows that keep their factor.
uword newton_model::order_as_factored(const coupled_quadratic& q, std::vector<uword>& moving) const
{
    if (factored_pairs.empty()) return 0;
    std::vector<uword> position(J * J, moving.size());
    for (uword s = 0; s < moving.size(); ++s) {
        const auto [j, k] = data.pairs[q.pairs[moving[s]]];
        position[j * J + k] = s;
    }
    std::vector<uword> ordered;
    std::vector<bool> placed(moving.size(), false);
    uword leading = 0;
    bool unbroken = true;
    for (const uword key : factored_pairs) {
        const uword s = position[key];
        unbroken = unbroken && s < moving.size();
        if (s == moving.size()) continue;
        ordered.push_back(moving[s]);
        placed[s] = true;
        if (unbroken) ++leading;
    }
    for (uword s = 0; s < moving.size(); ++s)
        if (!placed[s]) ordered.push_back(moving[s]);
    moving = std::move(ordered);
    return leading;
}

// The coupled quadratic's exact minimiser over the block and its
// non-zero pairs together, their signs held (the L1 term is linear
// there): one linear solve. Sweeps converge slowly where pairs that
// share an item move nearly the same responses as each other and as
// the loadings; this step does not. It stops where the first pair would
// cross 0. Returns false where the exact model is not convex there.
bool newton_model::joint_step(coupled_quadratic& q, double penalty)
{
    if (!block_ready) return true;
    const uword nb = q.nb;
    std::vector<uword> moving;
    for (uword a = 0; a < q.pair_curvature.n_elem; ++a)
        if (q.value(a) + q.delta(nb + a) != 0.0) moving.push_back(a);
    if (moving.empty() || moving.size() > joint_pairs) return true;
    const uword kept_rows = nb + order_as_factored(q, moving);
    const uword n = nb + moving.size();
    arma::vec g(n);
    g.head(nb) = q.grad.head(nb);
    for (uword s = 0; s < moving.size(); ++s) {
        const uword a = moving[s];
        const double x = q.value(a) + q.delta(nb + a);
        g(nb + s) = q.grad(nb + a) + penalty * (x > 0.0 ? 1.0 : -1.0);
    }
    std::vector<uword> moving_pairs(moving.size());
    for (uword s = 0; s < moving.size(); ++s) {
        const auto [j, k] = data.pairs[q.pairs[moving[s]]];
        moving_pairs[s] = j * J + k;
    }
    if (moving_pairs != factored_pairs) {
        std::vector<uword> slot(q.pair_curvature.n_elem, n);
        for (uword s = 0; s < moving.size(); ++s) slot[moving[s]] = nb + s;
        arma::mat H(n, n, arma::fill::zeros);
        H.submat(0, 0, nb - 1, nb - 1) = block_hessian;
        for (uword s = 0; s < moving.size(); ++s) {
            const uword a = moving[s], r = nb + s;
            for (uword c = 0; c < nb; ++c) H(r, c) = H(c, r) = q.block_coupling(c, a);
            H(r, r) = q.pair_curvature(a);
            for (auto entry = q.neighbours.start_of(a); entry != q.neighbours.stop_of(a); ++entry)
                if (slot[entry->first] < n) H(r, slot[entry->first]) = entry->second;
        }
        // The rows of the block and of the pairs kept from the last
        // factor (the same curvature) keep their factor.
        const uword start = factored_pairs.empty() ? 0 : kept_rows;
        factored_pairs.clear();
        arma::mat L;
        // The Gauss-Newton curvature is never indefinite: it fails here
        // only where it is singular, and the sweeps go on.
        if (!factor_lower(chosen_path_kernels(), H, L, joint_factor, start)) return !exact_model;
        joint_factor = std::move(L);
        factored_pairs = std::move(moving_pairs);
    }
    arma::vec move = -g;
    solve_factored(joint_factor, move);
    double reach = 1.0;
    for (uword s = 0; s < moving.size(); ++s) {
        const uword a = moving[s];
        const double x = q.value(a) + q.delta(nb + a), d = move(nb + s);
        if ((x > 0.0) != (d > 0.0) && std::abs(d) > std::abs(x)) reach = std::min(reach, x / -d);
    }
    move *= reach;
    if (!move.is_finite() || !(reach > 0.0)) return true;
    quadratic_block_move(q, move.head(nb));
    for (uword s = 0; s < moving.size(); ++s)
        if (move(nb + s) != 0.0) quadratic_pair_move(q, moving[s], move(nb + s));
    return true;
}

// How far the coupled quadratic is from its optimum at its step: the
// largest block gradient entry and each pair's distance from its
// subgradient condition.
double newton_model::quadratic_violation(const coupled_quadratic& q, double penalty)
{
    double largest = 0.0;
    for (uword c = 0; c < q.nb; ++c) largest = std::max(largest, std::abs(q.grad(c)));
    for (uword a = 0; a < q.pair_curvature.n_elem; ++a)
        largest = std::max(largest, pair_condition_distance(q.value(a) + q.delta(q.nb + a),
                                                            q.grad(q.nb + a), penalty));
    return largest;
}

