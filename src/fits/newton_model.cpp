#include "fits/newton_model.h"

#include "kernels/path_sums.h"
#include "kernels/small_product.h"
#include "parallel/line_blocks.h"

#include <algorithm>
#include <cstdint>

using arma::uword;

namespace {

// The model's person passes write only their own persons, so their blocks
// may follow the thread count without changing a number: two blocks per
// thread, of at least 64 persons, share a pass out evenly.
template <typename Pass>
void over_person_blocks(uword N, int threads, Pass pass)
{
    const uword shares = 2 * static_cast<uword>(std::max(1, threads));
    const uword per_block = std::max<uword>(64, (N + shares - 1) / shares);
    const std::size_t blocks = (N + per_block - 1) / per_block;
    run_blocks(blocks, threads, [&](std::size_t block, std::size_t) {
        const uword begin = static_cast<uword>(block) * per_block;
        pass(begin, std::min(N, begin + per_block));
    });
}

double soft_threshold(double x, double t)
{
    return x > t ? x - t : (x < -t ? x + t : 0.0);
}

}  // namespace

newton_model::newton_model(const model_data& data, const item_endorsers& endorsers,
                           const model_point& at, const arma::mat& residuals, bool exact,
                           int threads)
    : data(data), endorsers(endorsers), N(data.persons()), J(data.items()),
      K(data.dimensions()), P(data.covariate_count()), at(at), threads(threads),
      terms(std::make_shared<person_terms>()), w(terms->w), own_coefficient(terms->own_coefficient)
{
    // The weights and the residuals with rows padded, for the sums over
    // persons.
    arma::mat wt(endorsers.stride(), N), padded_rt(endorsers.stride(), N);
    u.set_size(N, J);
    w.set_size(N, J);
    person_pass(residuals, wt, padded_rt);
    start_step(residuals);
    form_curvature(padded_rt, wt, exact);
}

newton_model::newton_model(const newton_model& earlier, const model_data& data,
                           const model_point& at, const model_gradient& gradient,
                           const arma::mat& residuals)
    : data(data), endorsers(earlier.endorsers), N(earlier.N), J(earlier.J),
      K(earlier.K), P(earlier.P), at(at), threads(earlier.threads), terms(earlier.terms),
      w(terms->w), own_coefficient(terms->own_coefficient),
      item_weight(earlier.item_weight), Hw(earlier.Hw), C(earlier.C),
      exact_model(earlier.exact_model),
      loadings(earlier.loadings), directions(earlier.directions),
      block_factor(earlier.block_factor),
      block_ready(earlier.block_ready), block_curvature(earlier.block_curvature),
      block_hessian(earlier.block_hessian),
      covariate_curvature(earlier.covariate_curvature),
      covariate_weight(earlier.covariate_weight), pair_coupling(earlier.coupling_for(data)),
      factored_pairs(earlier.factored_pairs), joint_factor(earlier.joint_factor)
{
    W = earlier.W;
    Z = earlier.Z;
    u.set_size(N, J);
    over_person_blocks(N, threads_for(N * J), [&](uword begin, uword end) {
        for (uword i = begin; i < end; ++i) start_person(i, residuals.colptr(i));
    });
    start_step(residuals);
    const arma::vec quadratic_gradient = block_gradient();
    loading_shift.set_size(loadings.size());
    for (uword c = 0; c < loadings.size(); ++c)
        loading_shift(c) =
            static_cast<double>(N) * gradient.A(loadings[c].first, loadings[c].second) -
            quadratic_gradient(c);
}

// Person i's state at the step's start from its residuals ri: u(i, .) =
// -r.
void newton_model::start_person(uword i, const double* ri)
{
    for (uword l = 0; l < J; ++l) u.at(i, l) = -ri[l];
}

// Person by person from the residuals at `at` (rt, J x N): Z, the
// start's u, the weights w (and transposed in wt), G, and rt in
// padded_rt (wt and padded_rt: rows past J zeroed here, on the threads,
// not the whole matrices beforehand on one).
void newton_model::person_pass(const arma::mat& rt, arma::mat& wt, arma::mat& padded_rt)
{
    W = data.factor ? small_product(at.A, at.B) : at.A;
    Z.zeros(N, K);
    G.zeros(N, K * K);
    over_person_blocks(N, threads, [&](uword begin, uword end) {
        for (uword i = begin; i < end; ++i) {
            const std::uint8_t* y = data.responses->person(i);
            for (uword k = 0; k < K; ++k) {
                double z = 0.0;
                for (uword j = 0; j < J; ++j) z += W.at(j, k) * y[j];
                Z.at(i, k) = z;
            }
            const double* ri = rt.colptr(i);
            double* wi = wt.colptr(i);
            double* padded_ri = padded_rt.colptr(i);
            std::copy(ri, ri + J, padded_ri);
            std::fill(padded_ri + J, padded_ri + wt.n_rows, 0.0);
            std::fill(wi + J, wi + wt.n_rows, 0.0);
            start_person(i, ri);
            for (uword j = 0; j < J; ++j) {
                const double pi = y[j] - ri[j];
                const double wij = pi * (1.0 - pi);
                wi[j] = wij;
                w.at(i, j) = wij;
                for (uword k = 0; k < K; ++k)
                    for (uword c = 0; c < K; ++c)
                        G.at(i, k * K + c) += wij * W.at(j, k) * W.at(j, c);
            }
        }
    });
}

// The sums over persons of the model's curvature at `at`, from the
// residuals there and the weights, transposed with rows padded (padded_rt
// and wt).
void newton_model::form_curvature(const arma::mat& padded_rt, const arma::mat& wt, bool exact)
{
    // Item by item, each sum over its persons in their order.
    const uword stride = endorsers.stride();
    line_blocks Hw_t(J, stride), Ry_t(J, stride);
    over_items(J, threads, [&](uword k) {
        chosen_path_kernels().add_rows(endorsers.begin(k), endorsers.end(k), wt.memptr(),
                           padded_rt.memptr(), stride, Hw_t.block(k), Ry_t.block(k));
    });
    Hw.set_size(J, J);
    arma::mat Ry(J, J);
    for (uword k = 0; k < J; ++k)
        for (uword l = 0; l < J; ++l) {
            Hw(k, l) = Hw_t.block(k)[l];
            Ry(k, l) = Ry_t.block(k)[l];
        }
    item_weight = arma::sum(w, 0).t();
    C.zeros(J, J);
    if (exact) {
        // U = -(the sums of r) at the step's start.
        for (uword l = 0; l < J; ++l) {
            C(l, l) = U(l);
            for (uword j = 0; j < l; ++j) C(l, j) = C(j, l) = -(Ry(j, l) + Ry(l, j));
        }
    }
    form_own_coefficient();
    exact_model = exact;
    if (!block_curvatures(wt, threads)) {
        C.zeros();  // the exact model is not convex in the block: Gauss-Newton
        exact_model = false;
        block_curvatures(wt, threads);
    }
    if (P > 0) {
        covariate_curvature.set_size(P * J);
        covariate_weight.set_size(P * J);
        for (uword m = 0; m < P; ++m) {
            const double* x = data.X.colptr(m);
            for (uword j = 0; j < J; ++j) {
                const double* wj = w.colptr(j);
                double h = 0.0, s = 0.0;
                for (uword i = 0; i < N; ++i) {
                    s += wj[i] * x[i];
                    h += wj[i] * x[i] * x[i];
                }
                covariate_curvature(m * J + j) = h;
                covariate_weight(m * J + j) = s;
            }
        }
    }
}

void newton_model::form_own_coefficient()
{
    own_coefficient.set_size(N, J * K);
    over_items(J, threads, [&](uword l) {
        for (uword m = 0; m < K; ++m) {
            double* a = own_coefficient.colptr(l * K + m);
            const double* z = Z.colptr(m);
            for (uword i = 0; i < N; ++i)
                a[i] = z[i] + (1.0 - 2.0 * data.responses->at(i, l)) * W.at(l, m);
        }
    });
}

// The step at 0 from the residuals at `at` (rt, J x N), whose
// transpose u = -r the person passes have formed.
void newton_model::start_step(const arma::mat& rt)
{
    step = at;
    step.A.zeros();
    step.b.zeros();
    step.B.zeros();
    step.beta.zeros();
    step.interactions.zeros();
    dW.zeros(J, K);
    arma::vec residual_sum(J, arma::fill::zeros);
    double* sum = residual_sum.memptr();
    for (uword i = 0; i < N; ++i) {
        const double* ri = rt.colptr(i);
#pragma omp simd
        for (uword l = 0; l < J; ++l) sum[l] += ri[l];
    }
    db.zeros(J);
    U = -residual_sum;
}

// The curvature of the model over the block. In W, with
// a(i, l) = z_i + (1 - 2*y(i, l))*W_l, row j moves eta(i, l) by
// y(i, j)*W_l + [l = j]*a(i, l) per unit, so that its (j, j') part is
//   sum_i y(i, j)*y(i, j')*G_i + T(j, j') + T(j', j)' + [j = j']*D_j
//   + C(j, j')*I,
// T(j, j')(m, n) = W(j', m)*sum over j's endorsers of w(i, j')*a(i, j', n),
// D_j = sum_i w(i, j)*a(i, j)*a(i, j)'. Returns false when it is not
// positive definite (only possible with C).
bool newton_model::block_curvatures(const arma::mat& wt, int threads)
{
    const uword JK = J * K;
    // own_sum: sum_i w(i, j)*a(i, j), for the intercepts.
    arma::mat shared(JK, JK), crossed(JK, JK), own(K, JK), own_sum(K, J);
    const uword stride = endorsers.stride();
    std::vector<double> padded_W(stride, 0.0);
    if (K == 1) std::copy(W.begin(), W.end(), padded_W.begin());
    over_items(J, threads, [&](uword j) {
        std::vector<double> column(std::max(JK * K, stride), 0.0), cross(column.size(), 0.0);
        if (K == 1)
            chosen_path_kernels().add_block_terms(endorsers.begin(j), endorsers.end(j), G.memptr(),
                                      Z.memptr(), wt.memptr(), endorsers.rows(),
                                      padded_W.data(), stride, column.data(), cross.data());
        for (const std::uint32_t* p = endorsers.begin(j); K > 1 && p != endorsers.end(j); ++p) {
            const uword i = *p;
            const std::uint8_t* y = data.responses->person(i);
            const double* wi = wt.colptr(i);
            for (uword l = 0; l < J; ++l) {
                const double wil = wi[l];
                for (uword n = 0; n < K; ++n) {
                    const double q = wil * (Z.at(i, n) + (1.0 - 2.0 * y[l]) * W.at(l, n));
                    for (uword m = 0; m < K; ++m) {
                        column[m * JK + l * K + n] += y[l] * G.at(i, m * K + n);
                        cross[m * JK + l * K + n] += W.at(l, m) * q;
                    }
                }
            }
        }
        for (uword m = 0; m < K; ++m)
            for (uword row = 0; row < JK; ++row) {
                shared(row, j * K + m) = column[m * JK + row];
                crossed(row, j * K + m) = cross[m * JK + row];
            }
        const double* wj = w.colptr(j);
        for (uword m = 0; m < K; ++m)
            for (uword n = 0; n < K; ++n) {
                const double *am = own_coefficient.colptr(j * K + m),
                             *an = own_coefficient.colptr(j * K + n);
                double sum = 0.0;
                for (uword i = 0; i < N; ++i) sum += wj[i] * am[i] * an[i];
                own(n, j * K + m) = sum;
            }
        for (uword m = 0; m < K; ++m) {
            const double* a = own_coefficient.colptr(j * K + m);
            double sum = 0.0;
            for (uword i = 0; i < N; ++i) sum += wj[i] * a[i];
            own_sum(m, j) = sum;
        }
    });
    arma::mat HW = shared + crossed + crossed.t();
    for (uword j = 0; j < J; ++j)
        for (uword m = 0; m < K; ++m) {
            for (uword n = 0; n < K; ++n) HW(j * K + n, j * K + m) += own(n, j * K + m);
            for (uword l = 0; l < J; ++l) HW(l * K + m, j * K + m) += C(l, j);
        }

    loadings.clear();
    for (uword j = 0; j < J; ++j)
        for (uword k = 0; k < K; ++k)
            if (data.Q(j, k) == 1) loadings.emplace_back(j, k);
    const uword n_load = loadings.size(), n = n_load + J;
    directions.zeros(K, n_load);
    for (uword c = 0; c < n_load; ++c)
        for (uword m = 0; m < K; ++m)
            directions(m, c) = data.factor ? at.B(loadings[c].second, m)
                                           : (m == loadings[c].second ? 1.0 : 0.0);
    arma::mat H(n, n, arma::fill::zeros);
    for (uword c = 0; c < n_load; ++c) {
        const uword j = loadings[c].first;
        for (uword d = 0; d < n_load; ++d) {
            const uword l = loadings[d].first;
            double sum = 0.0;
            for (uword m = 0; m < K; ++m)
                for (uword q = 0; q < K; ++q)
                    sum += directions(m, c) * HW(j * K + m, l * K + q) * directions(q, d);
            H(c, d) = sum;
        }
        // With intercept b(l): eta(., l) moves by 1/2 per unit.
        for (uword l = 0; l < J; ++l) {
            double sum = 0.0;
            for (uword m = 0; m < K; ++m)
                sum += directions(m, c) * (W(l, m) * Hw(j, l) + (l == j ? own_sum(m, j) : 0.0));
            H(c, n_load + l) = H(n_load + l, c) = 0.5 * sum;
        }
    }
    for (uword l = 0; l < J; ++l) H(n_load + l, n_load + l) = 0.25 * item_weight(l);
    block_curvature = H.diag();
    // Items no one endorses or everyone does leave zero rows: a unit
    // curvature there keeps the factor defined and their step 0. The
    // rotations of free loadings (K > 1) leave eta as it is, a null
    // direction of the Gauss-Newton curvature: a ridge far below the
    // curvature's scale keeps the factor defined there.
    const double ridge = 1e-9 * (n > 0 ? block_curvature.max() : 0.0);
    for (uword c = 0; c < n; ++c) H(c, c) = H(c, c) > 0.0 ? H(c, c) + ridge : 1.0;
    block_hessian = H;
    block_ready = factor_lower(chosen_path_kernels(), H, block_factor);
    return block_ready;
}

// The model's gradient over the block (the free loadings, then the
// intercepts) at the current step: row j of W from every item.
arma::vec newton_model::block_gradient()
{
    form_V();
    const uword n_load = loadings.size();
    arma::mat gW(K, J, arma::fill::zeros);
    for (uword j = 0; j < J; ++j) {
        const double* wj = w.colptr(j);
        const double half_db = 0.5 * db(j);
        for (uword m = 0; m < K; ++m) {
            double sum = sum_shifted_products(N, u.colptr(j), wj, half_db,
                                              own_coefficient.colptr(j * K + m));
            sum += sum_listed(endorsers.begin(j), endorsers.end(j), V.colptr(m));
            for (uword l = 0; l < J; ++l)
                sum += W(l, m) * 0.5 * db(l) * Hw(j, l) + C(j, l) * dW(l, m);
            gW(m, j) = sum;
        }
    }
    arma::vec g(n_load + J);
    for (uword c = 0; c < n_load; ++c) {
        double sum = loading_shift.is_empty() ? 0.0 : loading_shift(c);
        for (uword m = 0; m < K; ++m) sum += directions(m, c) * gW(m, loadings[c].first);
        g(c) = sum;
    }
    for (uword l = 0; l < J; ++l) g(n_load + l) = 0.5 * U(l);
    return g;
}

// Forms V where the step has moved u since it was formed, person by
// person over the threads.
void newton_model::form_V()
{
    if (V_current) return;
    V.set_size(N, K);
    over_person_blocks(N, threads_for(N * J * K), [&](uword begin, uword end) {
        for (uword m = 0; m < K; ++m) {
            double* Vm = V.colptr(m);
            for (uword i = begin; i < end; ++i) Vm[i] = 0.0;
            for (uword l = 0; l < J; ++l) {
                const double Wl = W.at(l, m), *ul = u.colptr(l);
                for (uword i = begin; i < end; ++i) Vm[i] += Wl * ul[i];
            }
        }
    });
    V_current = true;
}

// The pairs' sums of this model for the pairs of `other`.
std::vector<newton_model::pair_sums> newton_model::coupling_for(const model_data& other) const
{
    if (&other == &data || pair_coupling.empty()) return pair_coupling;
    std::vector<uword> position(J * J, data.pairs.size());
    for (uword p = 0; p < data.pairs.size(); ++p)
        position[data.pairs[p].first * J + data.pairs[p].second] = p;
    std::vector<pair_sums> sums(other.pairs.size());
    for (uword p = 0; p < other.pairs.size(); ++p) {
        const uword q = position[other.pairs[p].first * J + other.pairs[p].second];
        if (q < data.pairs.size()) sums[p] = pair_coupling[q];
    }
    return sums;
}

// Forms the sums of the given pairs not formed yet, pair by pair over
// the threads.
void newton_model::form_coupling(const std::vector<uword>& pairs)
{
    if (pair_coupling.empty()) pair_coupling.resize(data.pairs.size());
    std::vector<uword> missing;
    for (const uword p : pairs)
        if (!pair_coupling[p].ready) missing.push_back(p);
    run_blocks(missing.size(), threads, [&](std::size_t q, std::size_t) {
        form_pair_sums(missing[q]);
    });
}

void newton_model::form_pair_sums(uword p)
{
    pair_sums& sums = pair_coupling[p];
    const auto [j, k] = data.pairs[p];
    const auto over = [&](uword of, uword l, arma::vec& from, arma::vec& own) {
        from.zeros(endorsers.stride());
        own.zeros(K);
        const double* wl = w.colptr(l);
        // With one trait the kernel sums w*a too.
        chosen_path_kernels().add_weighted_rows(endorsers.begin(of), endorsers.end(of), wl,
                                    endorsers.rows(), endorsers.stride(), from.memptr(),
                                    K == 1 ? own_coefficient.colptr(l) : nullptr, own.memptr());
        for (const std::uint32_t* q = endorsers.begin(of); K > 1 && q != endorsers.end(of); ++q)
            for (uword m = 0; m < K; ++m)
                own(m) += wl[*q] * own_coefficient.at(*q, l * K + m);
    };
    over(k, j, sums.from_j, sums.own_j);
    over(j, k, sums.from_k, sums.own_k);
    sums.ready = true;
}

// sum over item `of`'s endorsers of u(., l) without db(l).
double newton_model::endorsers_u(uword of, uword l) const
{
    return sum_listed(endorsers.begin(of), endorsers.end(of), u.colptr(l));
}

// The model's gradient in pair p's interaction at the current step.
double newton_model::pair_gradient(uword p) const
{
    const auto [j, k] = data.pairs[p];
    return endorsers_u(k, j) + 0.5 * db(j) * Hw(k, j) + endorsers_u(j, k) +
           0.5 * db(k) * Hw(j, k);
}

// The gradients of the listed pairs, in groups of pairs over the
// threads.
std::vector<double> newton_model::pair_gradients(const std::vector<uword>& listed) const
{
    constexpr std::size_t group = 8;
    std::vector<double> gradients(listed.size());
    uword read = 0;
    for (const uword p : listed)
        read += endorsers.count(data.pairs[p].first) + endorsers.count(data.pairs[p].second);
    const std::size_t groups = (listed.size() + group - 1) / group;
    run_blocks(groups, threads_for(read), [&](std::size_t g, std::size_t) {
        for (std::size_t q = g * group; q < std::min(listed.size(), (g + 1) * group); ++q)
            gradients[q] = pair_gradient(listed[q]);
    });
    return gradients;
}

void newton_model::release_step_state()
{
    u.reset();
    V.reset();
    V_current = false;
    G.reset();
}

// The model's minimiser along one coordinate whose curvature is h and
// gradient g: the Newton step, soft-thresholded at `penalty` (summed over
// persons) for an interaction whose value under the step is x.
double newton_model::coordinate_step(double g, double h, double x, double penalty)
{
    if (!(h > 0.0)) return 0.0;
    if (penalty < 0.0) return -g / h;
    return soft_threshold(h * x - g, penalty) / h - x;
}
