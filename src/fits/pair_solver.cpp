#include "fits/pair_solver.h"

#include "interrupt_check.h"
#include "kernels/fused_pass.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

using arma::uword;

// Persons per block of the model's passes; each block is one thread's unit
// of work and writes only its own persons, so the numbers do not depend on
// the thread count.
constexpr uword model_block_persons = 512;

template <typename Pass>
void over_person_blocks(uword N, int threads, Pass pass)
{
    const long blocks = static_cast<long>((N + model_block_persons - 1) / model_block_persons);
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    for (long block = 0; block < blocks; ++block) {
        const uword begin = static_cast<uword>(block) * model_block_persons;
        pass(begin, std::min(N, begin + model_block_persons));
    }
    (void)threads;
}

double soft_threshold(double x, double t)
{
    return x > t ? x - t : (x < -t ? x + t : 0.0);
}

// The Gauss-Newton model of -l (summed over persons) at one point, and the
// step being built on it by coordinate descent.
//
// The predictor is eta(i, l) = 0.5*b(l) + |W_l|^2*(0.5 - y(i, l)) + W_l.z_i
// + (X*beta)(i, l) + sum over pairs, z_i = sum_j W_j*y(i, j). Linearised in
// a change dW of W, with dz_i = sum_j dW_j*y(i, j), it moves by
//   (1 - 2*y(i, l))*W_l.dW_l + dW_l.z_i + W_l.dz_i,
// and by the changes of b, beta and the interactions, which are linear and
// kept explicitly in E. The model's gradient in a coordinate is a sum of
// u = w*(change of eta) - r over the responses it moves, with r = y - pi and
// w = pi*(1 - pi); a loading's reaches every item of a person with
// y(i, j) = 1, summed through V_i = sum_l W_l*u(i, l) and the curvature
// G_i = sum_l w(i, l)*W_l*W_l', both K-sized per person.
struct newton_model {
    const model_data& data;
    const arma::mat& Y;  // N x J
    const uword N, J, K, P;
    const model_point& at;
    arma::mat W, Z, r, w, G;  // G: N x K*K
    // The curvature of eta itself, which the Gauss-Newton part leaves out:
    // d2(-l) / dW_l.dW_j = C(l, j) * I, C(l, j) = -sum_i r(i, l)*y(i, j) +
    // r(i, j)*y(i, l) for l != j, C(l, l) = -sum_i r(i, l).
    arma::mat C;
    // The step: in the parameters, in W, and what the passes need of it.
    model_point step;
    arma::mat dW, dZ, E, V;
    arma::vec W_dW;     // W_l.dW_l per item
    arma::vec item_weight;  // sum over persons of w(., l)
    arma::vec scratch, residual_j, residual_k;  // one value per person

    // exact: with the curvature of eta in the loadings (C); else C = 0, the
    // Gauss-Newton model, convex whatever the point.
    newton_model(const model_data& data, const arma::mat& Y, const model_point& at, bool exact,
                 int threads)
        : data(data), Y(Y), N(Y.n_rows), J(Y.n_cols), K(data.dimensions()),
          P(data.covariate_count()), at(at)
    {
        W = data.factor ? small_product(at.A, at.B) : at.A;
        Z.zeros(N, K);
        r.set_size(N, J);
        w.set_size(N, J);
        G.zeros(N, K * K);
        V.zeros(N, K);
        const arma::vec half_norm = 0.5 * arma::sum(arma::square(W), 1);
        over_person_blocks(N, threads, [&](uword begin, uword end) {
            for (uword j = 0; j < J; ++j)
                for (uword k = 0; k < K; ++k)
                    for (uword i = begin; i < end; ++i) Z.at(i, k) += W.at(j, k) * Y.at(i, j);
            for (uword j = 0; j < J; ++j) {
                for (uword i = begin; i < end; ++i) {
                    const double y = Y.at(i, j);
                    double eta = 0.5 * at.b(j) + 2.0 * half_norm(j) * (0.5 - y);
                    for (uword k = 0; k < K; ++k) eta += W.at(j, k) * Z.at(i, k);
                    for (uword m = 0; m < P; ++m) eta += data.X.at(i, m) * at.beta.at(m, j);
                    r.at(i, j) = eta;
                }
            }
            for (uword p = 0; p < data.pairs.size(); ++p) {
                const double s = at.interactions(p);
                if (s == 0.0) continue;
                const auto [j, k] = data.pairs[p];
                for (uword i = begin; i < end; ++i) {
                    r.at(i, j) += s * Y.at(i, k);
                    r.at(i, k) += s * Y.at(i, j);
                }
            }
            for (uword j = 0; j < J; ++j) {
                for (uword i = begin; i < end; ++i) {
                    const double pi = 1.0 / (1.0 + std::exp(-r.at(i, j)));
                    r.at(i, j) = Y.at(i, j) - pi;
                    w.at(i, j) = pi * (1.0 - pi);
                }
                for (uword k = 0; k < K; ++k) {
                    for (uword i = begin; i < end; ++i) V.at(i, k) -= W.at(j, k) * r.at(i, j);
                    for (uword c = 0; c < K; ++c)
                        for (uword i = begin; i < end; ++i)
                            G.at(i, k * K + c) += w.at(i, j) * W.at(j, k) * W.at(j, c);
                }
            }
        });
        C = exact ? eta_curvature(threads) : arma::mat(J, J, arma::fill::zeros);
        item_weight = arma::sum(w, 0).t();
        step = at;
        step.A.zeros();
        step.b.zeros();
        step.B.zeros();
        step.beta.zeros();
        step.interactions.zeros();
        dW.zeros(J, K);
        dZ.zeros(N, K);
        E.zeros(N, J);
        W_dW.zeros(J);
        scratch.set_size(N);
        residual_j.set_size(N);
        residual_k.set_size(N);
    }

    // C, summed block by block and the blocks in order.
    arma::mat eta_curvature(int threads) const
    {
        const uword blocks = (N + model_block_persons - 1) / model_block_persons;
        arma::cube partial(J, J, blocks, arma::fill::zeros);
        over_person_blocks(N, threads, [&](uword begin, uword end) {
            arma::mat& part = partial.slice(begin / model_block_persons);
            for (uword l = 0; l < J; ++l) {
                const double *rl = r.colptr(l), *yl = Y.colptr(l);
                double diagonal = 0.0;
                for (uword i = begin; i < end; ++i) diagonal -= rl[i];
                part(l, l) = diagonal;
                for (uword j = 0; j < l; ++j) {
                    const double *rj = r.colptr(j), *yj = Y.colptr(j);
                    double sum = 0.0;
                    for (uword i = begin; i < end; ++i) sum -= rl[i] * yj[i] + rj[i] * yl[i];
                    part(l, j) = part(j, l) = sum;
                }
            }
        });
        arma::mat total(J, J, arma::fill::zeros);
        for (uword block = 0; block < blocks; ++block) total += partial.slice(block);
        return total;
    }

    // u(., l) under the step so far, into u[0 ... N). The passes of a step
    // read their columns through plain pointers: every index is below N and
    // the columns are those of matrices of N rows.
    void model_residuals(uword l, double* u) const
    {
        const double *y = Y.colptr(l), *wl = w.colptr(l), *rl = r.colptr(l), *El = E.colptr(l);
        const double own = W_dW(l);
        for (uword i = 0; i < N; ++i) u[i] = El[i] + (1.0 - 2.0 * y[i]) * own;
        for (uword k = 0; k < K; ++k) {
            const double a = dW(l, k), c = W(l, k);
            const double *z = Z.colptr(k), *dz = dZ.colptr(k);
            for (uword i = 0; i < N; ++i) u[i] += a * z[i] + c * dz[i];
        }
        for (uword i = 0; i < N; ++i) u[i] = wl[i] * u[i] - rl[i];
    }

    // The model's minimiser along one coordinate whose curvature is h and
    // gradient g: the Newton step, soft-thresholded at `penalty` (summed over
    // persons) for an interaction whose value under the step is x.
    static double coordinate_step(double g, double h, double x, double penalty)
    {
        if (!(h > 0.0)) return 0.0;
        if (penalty < 0.0) return -g / h;
        return soft_threshold(h * x - g, penalty) / h - x;
    }

    // Row j of W moves by delta*v: loading (j, k) is v = e_k, or with the
    // factor the k-th row of B. The intercept b(j) moves with it by -2*m*delta,
    // m the w-weighted mean over persons of the change of eta(., j), so that
    // the coordinate is uncorrelated with b(j) in the model (an exact change
    // of variables: b is not penalised). Returns |h*delta|.
    double row_step(uword j, const double* v, double& coordinate)
    {
        double Wv = 0.0;
        for (uword k = 0; k < K; ++k) Wv += W(j, k) * v[k];
        double g = 0.0, h = 0.0, uc = 0.0, u_sum = 0.0, wc = 0.0;
        model_residuals(j, residual_j.memptr());
        for (uword i = 0; i < N; ++i) {
            const double y = Y.at(i, j), wij = w.at(i, j);
            double c = (1.0 - y) * Wv, vV = 0.0, vGv = 0.0;
            for (uword k = 0; k < K; ++k) {
                c += v[k] * Z.at(i, k);
                vV += v[k] * V.at(i, k);
                for (uword m = 0; m < K; ++m) vGv += v[k] * G.at(i, k * K + m) * v[m];
            }
            const double u = residual_j[i];
            scratch[i] = c;
            g += y * (vV - u * Wv);
            h += y * (vGv - wij * Wv * Wv) + wij * c * c;
            uc += u * c;
            u_sum += u;
            wc += wij * c;
        }
        const double mean = item_weight(j) > 0.0 ? wc / item_weight(j) : 0.0;
        g += uc - mean * u_sum;
        h -= mean * wc;
        // The curvature of eta: exact Newton in the loadings, as long as it
        // leaves at least half the Gauss-Newton curvature (far from the
        // optimum it can cancel it and send the step off).
        double vv = 0.0;
        for (uword k = 0; k < K; ++k) {
            vv += v[k] * v[k];
            for (uword l = 0; l < J; ++l) g += C(j, l) * dW(l, k) * v[k];
        }
        h = std::max(h + C(j, j) * vv, 0.5 * h);
        const double delta = coordinate_step(g, h, 0.0, -1.0);
        if (delta == 0.0) return 0.0;
        for (uword i = 0; i < N; ++i) {
            const double y = Y.at(i, j), wij = w.at(i, j), c = scratch[i] - mean;
            E.at(i, j) -= delta * mean;
            for (uword k = 0; k < K; ++k) {
                double Gv = 0.0;
                for (uword m = 0; m < K; ++m) Gv += G.at(i, k * K + m) * v[m];
                dZ.at(i, k) += delta * v[k] * y;
                V.at(i, k) += delta * (y * (Gv - wij * Wv * W.at(j, k)) + wij * c * W.at(j, k));
            }
        }
        for (uword k = 0; k < K; ++k) dW(j, k) += delta * v[k];
        W_dW(j) += delta * Wv;
        coordinate += delta;
        step.b(j) -= 2.0 * delta * mean;
        return std::abs(h * delta);
    }

    // B(row, col) of the factor: column col of W moves by delta*A(., row).
    double factor_step(uword row, uword col)
    {
        const auto coefficient = [&](uword i, uword l, double zeta) {
            return W.at(l, col) * zeta + at.A.at(l, row) * Z.at(i, col) +
                   at.A.at(l, row) * W.at(l, col) * (1.0 - 2.0 * Y.at(i, l));
        };
        double g = 0.0, h = 0.0;
        scratch.zeros();
        for (uword j = 0; j < J; ++j)
            for (uword i = 0; i < N; ++i) scratch[i] += at.A(j, row) * Y.at(i, j);
        for (uword l = 0; l < J; ++l) {
            model_residuals(l, residual_j.memptr());
            for (uword i = 0; i < N; ++i) {
                const double e = coefficient(i, l, scratch[i]);
                g += e * residual_j[i];
                h += w.at(i, l) * e * e;
            }
        }
        const double delta = coordinate_step(g, h, 0.0, -1.0);
        if (delta == 0.0) return 0.0;
        for (uword i = 0; i < N; ++i) {
            for (uword l = 0; l < J; ++l) {
                const double moved = delta * w.at(i, l) * coefficient(i, l, scratch[i]);
                for (uword k = 0; k < K; ++k) V.at(i, k) += moved * W.at(l, k);
            }
            dZ.at(i, col) += delta * scratch[i];
        }
        for (uword l = 0; l < J; ++l) {
            dW(l, col) += delta * at.A(l, row);
            W_dW(l) += delta * W(l, col) * at.A(l, row);
        }
        step.B(row, col) += delta;
        return std::abs(h * delta);
    }

    // A coordinate that moves eta(., j) by delta*a_i: b(j) with a = 1/2,
    // beta(m, j) with a = X(., m).
    template <typename Coefficient>
    double column_step(uword j, Coefficient a, double& coordinate)
    {
        double g = 0.0, h = 0.0;
        model_residuals(j, residual_j.memptr());
        const double* wj = w.colptr(j);
        for (uword i = 0; i < N; ++i) {
            g += a(i) * residual_j[i];
            h += a(i) * a(i) * wj[i];
        }
        const double delta = coordinate_step(g, h, 0.0, -1.0);
        if (delta == 0.0) return 0.0;
        double* Ej = E.colptr(j);
        for (uword i = 0; i < N; ++i) Ej[i] += delta * a(i);
        for (uword k = 0; k < K; ++k) {
            double* Vk = V.colptr(k);
            const double Wjk = W(j, k);
            for (uword i = 0; i < N; ++i) Vk[i] += delta * a(i) * wj[i] * Wjk;
        }
        coordinate += delta;
        return std::abs(h * delta);
    }

    // The interaction of pair p, penalised by `penalty` (summed over
    // persons), with the intercepts of its items moving as in row_step.
    double pair_step(uword p, double penalty)
    {
        const auto [j, k] = data.pairs[p];
        double uj_y = 0.0, uk_y = 0.0, uj = 0.0, uk = 0.0, wj_y = 0.0, wk_y = 0.0;
        model_residuals(j, residual_j.memptr());
        model_residuals(k, residual_k.memptr());
        const double *Yj = Y.colptr(j), *Yk = Y.colptr(k), *wj = w.colptr(j), *wk = w.colptr(k);
        const double *rj = residual_j.memptr(), *rk = residual_k.memptr();
        for (uword i = 0; i < N; ++i) {
            uj_y += Yk[i] * rj[i];
            uk_y += Yj[i] * rk[i];
            uj += rj[i];
            uk += rk[i];
            wj_y += Yk[i] * wj[i];
            wk_y += Yj[i] * wk[i];
        }
        const double mj = item_weight(j) > 0.0 ? wj_y / item_weight(j) : 0.0;
        const double mk = item_weight(k) > 0.0 ? wk_y / item_weight(k) : 0.0;
        const double g = uj_y - mj * uj + uk_y - mk * uk;
        const double h = wj_y * (1.0 - mj) + wk_y * (1.0 - mk);
        const double delta =
            coordinate_step(g, h, at.interactions(p) + step.interactions(p), penalty);
        if (delta == 0.0) return 0.0;
        double *Ej = E.colptr(j), *Ek = E.colptr(k);
        for (uword i = 0; i < N; ++i) {
            Ej[i] += delta * (Yk[i] - mj);
            Ek[i] += delta * (Yj[i] - mk);
        }
        for (uword m = 0; m < K; ++m) {
            double* Vm = V.colptr(m);
            const double a = W(j, m), c = W(k, m);
            for (uword i = 0; i < N; ++i)
                Vm[i] += delta * ((Yk[i] - mj) * wj[i] * a + (Yj[i] - mk) * wk[i] * c);
        }
        step.interactions(p) += delta;
        step.b(j) -= 2.0 * delta * mj;
        step.b(k) -= 2.0 * delta * mk;
        return std::abs(h * delta);
    }

    // One sweep over the smooth coordinates and the pairs (all of them, or
    // those non-zero under the step); returns the largest |h*delta|.
    double sweep(double penalty, bool every_pair)
    {
        double largest = 0.0;
        std::vector<double> v(K);
        for (uword j = 0; j < J; ++j) {
            for (uword k = 0; k < K; ++k) {
                if (data.Q(j, k) != 1) continue;
                for (uword m = 0; m < K; ++m)
                    v[m] = data.factor ? at.B(k, m) : (m == k ? 1.0 : 0.0);
                largest = std::max(largest, row_step(j, v.data(), step.A(j, k)));
            }
        }
        if (data.factor)
            for (uword row = 1; row < K; ++row)
                for (uword col = 0; col < row; ++col)
                    largest = std::max(largest, factor_step(row, col));
        for (uword j = 0; j < J; ++j)
            largest = std::max(largest, column_step(j, [](uword) { return 0.5; }, step.b(j)));
        for (uword m = 0; m < P; ++m)
            for (uword j = 0; j < J; ++j)
                largest = std::max(largest, column_step(j, [&](uword i) { return data.X.at(i, m); },
                                                        step.beta(m, j)));
        for (uword p = 0; p < data.pairs.size(); ++p)
            if (every_pair || at.interactions(p) + step.interactions(p) != 0.0)
                largest = std::max(largest, pair_step(p, penalty));
        return largest;
    }
};

double l1_norm(const arma::vec& interactions)
{
    double sum = 0.0;
    for (const double s : interactions) sum += std::abs(s);
    return sum;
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
    for (uword p = 0; p < data.pairs.size(); ++p) {
        const double s = point.interactions(p), g = 0.5 * gradient.interactions(p);
        const double off = s > 0.0   ? std::abs(g + lambda)
                           : s < 0.0 ? std::abs(g - lambda)
                                     : std::max(0.0, std::abs(g) - lambda);
        largest = std::max(largest, off);
    }
    return largest;
}

pair_solver::pair_solver(const model_data& data) : data_(data), responses_(data.Yt.t()) {}

double pair_solver::evaluate(const model_point& point, model_gradient& gradient, int threads) const
{
    return evaluate_model_fused(data_, point, gradient, threads);
}

solver_outcome pair_solver::solve(model_point& point, const std::vector<arma::uword>& active,
                                  double lambda, const solver_settings& settings) const
{
    if (!(lambda >= 0.0) || !std::isfinite(lambda))
        throw std::invalid_argument("the penalty must be finite and >= 0");
    std::vector<std::pair<uword, uword>> pairs;
    for (const uword p : active) pairs.push_back(data_.pairs.at(p));
    const model_data work = with_pairs(data_, std::move(pairs));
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
    double f = evaluate_model_fused(work, current, gradient, settings.threads);
    ++outcome.evaluations;
    outcome.violation = optimality_violation(work, current, gradient, lambda);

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
        // step. The exact model can be indefinite far from the optimum; a step
        // it sends off is taken again on the Gauss-Newton model.
        const double inner = N * std::max(0.1 * settings.tolerance, 0.1 * outcome.violation);
        const double penalty = weight * l1_norm(current.interactions);
        bool accepted = false, descent = false;
        model_point candidate;
        model_gradient candidate_gradient;
        double candidate_f = 0.0;
        for (const bool exact : {true, false}) {
            newton_model model(work, responses_, current, exact, settings.threads);
            bool every_pair = true;
            for (int sweeps = 0; sweeps < settings.max_sweeps; ++sweeps) {
                ++outcome.sweeps;
                const double change = model.sweep(N * weight, every_pair);
                if (!std::isfinite(change)) break;  // a model sent off
                if (change <= inner) {
                    if (every_pair) break;
                    every_pair = true;  // settled on the non-zero pairs: check them all
                } else {
                    every_pair = false;
                }
            }
            pack(work, model.step, direction.data());
            pack_gradient(work, gradient, g.data());
            double slope = 0.0;
            for (uword e = 0; e < n; ++e) slope += g[e] * direction[e];
            slope += weight * l1_norm(current.interactions + model.step.interactions) - penalty;
            descent = slope < 0.0 && std::isfinite(slope);
            if (!descent) continue;
            const double shortest = exact ? 0.06 : 1e-10;
            for (double t = 1.0; t > shortest; t *= 0.5) {
                for (uword e = 0; e < n; ++e) trial[e] = x[e] + t * direction[e];
                candidate = unpack(work, trial.data());
                candidate_f =
                    evaluate_model_fused(work, candidate, candidate_gradient, settings.threads);
                ++outcome.evaluations;
                const double F = candidate_f + weight * l1_norm(candidate.interactions);
                if (std::isfinite(F) && F <= f + penalty + 1e-4 * t * slope) {
                    accepted = true;
                    break;
                }
            }
            if (accepted) break;
        }
        if (!accepted) {
            outcome.status = solver_status::no_descent;
            break;
        }
        ++outcome.iterations;
        x = trial;
        current = std::move(candidate);
        gradient = std::move(candidate_gradient);
        f = candidate_f;
        outcome.violation = optimality_violation(work, current, gradient, lambda);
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
