#include "fits/inference.h"

#include "model/checks.h"
#include "model/model.h"
#include "interrupt_check.h"
#include "kernels/model_pieces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void require_finite(const arma::mat& M, const std::string& name)
{
    if (!M.is_finite()) throw std::invalid_argument(name + " must have only finite entries");
}

// The point's entries in the packed order, each replaced by label(block, row,
// column) with block 1 A, 2 b, 3 B, 4 beta and 0-based positions.
template <typename Label>
std::vector<double> packed_labels(const model_data& data, Label label)
{
    model_point point = zero_point(data);
    for (arma::uword k = 0; k < point.A.n_cols; ++k)
        for (arma::uword j = 0; j < point.A.n_rows; ++j) point.A(j, k) = label(1, j, k);
    for (arma::uword j = 0; j < point.b.n_elem; ++j) point.b(j) = label(2, j, 0);
    for (arma::uword c = 0; c < point.B.n_cols; ++c)
        for (arma::uword r = 0; r < point.B.n_rows; ++r) point.B(r, c) = label(3, r, c);
    for (arma::uword j = 0; j < point.beta.n_cols; ++j)
        for (arma::uword m = 0; m < point.beta.n_rows; ++m) point.beta(m, j) = label(4, m, j);
    std::vector<double> packed(packed_size(data));
    pack(data, point, packed.data());
    return packed;
}

// The packed positions of the estimated entries: all of them but, in the
// models without B, the loadings where Q is 0 (packed there, with a masked
// gradient).
std::vector<arma::uword> estimated_positions(const model_data& data)
{
    const std::vector<double> estimated = packed_labels(
        data, [&data](int block, arma::uword r, arma::uword c) {
            return block == 1 ? data.Q(r, c) : 1.0;
        });
    std::vector<arma::uword> positions;
    for (arma::uword p = 0; p < estimated.size(); ++p)
        if (estimated[p] != 0.0) positions.push_back(p);
    return positions;
}

arma::vec at_positions(const std::vector<double>& packed, const std::vector<arma::uword>& positions)
{
    arma::vec out(positions.size());
    for (arma::uword a = 0; a < positions.size(); ++a) out(a) = packed[positions[a]];
    return out;
}

// The gradient of the negative pseudo-log-likelihood summed over persons, by
// the fused pass of the fits.
std::vector<double> summed_gradient(const model_data& data, const std::vector<double>& x,
                                    int threads)
{
    model_gradient gradient;
    evaluate_model_fused(data, unpack(data, x.data()), gradient, threads);
    std::vector<double> g(x.size());
    pack_gradient(data, gradient, g.data());
    const double persons = static_cast<double>(data.persons());
    for (double& v : g) v *= persons;
    return g;
}

// V = sum of s_i s_i' and the sum of the s_i. Each person is a model of one
// person (its column of Y' and row of X), so evaluate_model's gradient is the
// person's score; the scores of a block of persons are the columns of S, and
// V grows by S S' once per block.
void accumulate_scores(const model_data& data, const model_point& point,
                       const std::vector<arma::uword>& positions, arma::uword block_persons,
                       arma::mat& V, arma::vec& total)
{
    const arma::uword n = positions.size(), N = data.persons(), J = data.items();
    model_data person{arma::mat(J, 1), data.Q, data.covariates ? arma::mat(1, data.X.n_cols) : arma::mat(),
                      data.factor, data.covariates, {}};
    V.zeros(n, n);
    total.zeros(n);
    arma::mat S(n, std::min(block_persons, N));
    std::vector<double> g(packed_size(data));
    model_gradient gradient;
    model_workspace workspace;
    std::uint64_t work = 0;
    arma::uword filled = 0;
    for (arma::uword i = 0; i < N; ++i) {
        check_interrupt_every(1024, work);
        person.Yt.col(0) = data.Yt.col(i);
        if (data.covariates) person.X.row(0) = data.X.row(i);
        evaluate_model(person, point, gradient, workspace);
        pack_gradient(person, gradient, g.data());
        for (arma::uword a = 0; a < n; ++a) S(a, filled) = g[positions[a]];
        total += S.col(filled);
        if (++filled == S.n_cols || i + 1 == N) {
            const arma::mat scores = S.head_cols(filled);
            V += scores * scores.t();
            filled = 0;
        }
    }
}

// Central differences of the summed gradient, entry by entry, with steps of
// about 1e-5 of each entry's own unit sqrt(N / V(a, a)) (the change that
// moves a person's pseudo-log-likelihood by about one), which keeps the
// truncation and the rounding error near 1e-10 whatever the scale of the
// covariates. The differences are divided by the steps actually taken.
arma::mat central_hessian(const model_data& data, const std::vector<double>& x,
                          const std::vector<arma::uword>& positions, const arma::mat& V,
                          int threads)
{
    const arma::uword n = positions.size();
    const double N = static_cast<double>(data.persons());
    arma::mat H(n, n);
    std::uint64_t work = 0;
    for (arma::uword a = 0; a < n; ++a) {
        check_interrupt_every(1, work);
        const arma::uword p = positions[a];
        const double unit = V(a, a) > 0.0 ? std::sqrt(N / V(a, a)) : std::max(1.0, std::abs(x[p]));
        const double h = 1e-5 * unit;
        std::vector<double> up = x, down = x;
        up[p] = x[p] + h;
        down[p] = x[p] - h;
        H.col(a) = (at_positions(summed_gradient(data, up, threads), positions) -
                    at_positions(summed_gradient(data, down, threads), positions)) /
                   (up[p] - down[p]);
    }
    return 0.5 * (H + H.t());
}

}  // namespace

result_list sandwich_parts(arma::mat A, arma::vec b, arma::mat B, arma::mat beta, arma::mat Y,
                           arma::mat Q, arma::mat X, int factor, int block_persons, int threads)
{
    const arma::uword N = Y.n_rows, J = Y.n_cols, K = A.n_cols, P = X.n_cols;
    const bool with_factor = factor != 0, with_covariates = P > 0;
    require_shape(A, J, K, "A");
    require_length(b, J, "b");
    require_shape(Q, J, K, "Q");
    for (arma::uword i = 0; i < Q.n_elem; ++i) {
        if (Q(i) != 0 && Q(i) != 1) throw std::invalid_argument("Q must contain only 0 and 1");
        if (Q(i) == 0 && A(i) != 0) throw std::invalid_argument("A must be 0 where Q is 0");
    }
    if (with_factor) {
        require_shape(B, K, K, "B");
        for (arma::uword c = 0; c < K; ++c)
            for (arma::uword r = 0; r <= c; ++r)
                if (B(r, c) != (r == c ? 1.0 : 0.0))
                    throw std::invalid_argument("B must be unit lower triangular");
    }
    require_shape(X, N, P, "X");
    if (with_covariates) require_shape(beta, P, J, "beta");
    if (threads < 1)
        throw std::invalid_argument("threads must be a whole number >= 1, not " +
                                    std::to_string(threads));
    if (block_persons < 0)
        throw std::invalid_argument("block_persons must be a whole number >= 0, not " +
                                    std::to_string(block_persons));
    require_finite(A, "A");
    require_finite(b, "b");
    require_finite(B, "B");
    require_finite(beta, "beta");
    require_finite(Y, "Y");
    require_finite(X, "X");
    if (N == 0 || J == 0)
        throw std::invalid_argument("Y must have at least one person and one item, not " +
                                    std::to_string(N) + " x " + std::to_string(J));

    if (!with_covariates) X.reset();
    model_data data{by_person(Y), std::move(Q), std::move(X), with_factor, with_covariates, {}};
    Y.reset();
    model_point point = point_at(data, A, b, B, beta);
    std::vector<double> x(packed_size(data));
    pack(data, point, x.data());
    const std::vector<arma::uword> positions = estimated_positions(data);

    const arma::uword n = positions.size();
    arma::uword block = static_cast<arma::uword>(block_persons);
    if (block == 0) block = std::max<arma::uword>(1, (arma::uword(1) << 20) / std::max<arma::uword>(n, 1));
    arma::mat V;
    arma::vec total;
    accumulate_scores(data, point, positions, block, V, total);
    const arma::mat H = central_hessian(data, x, positions, V, threads);

    auto labels = [&](auto label) { return arma::mat(at_positions(packed_labels(data, label), positions)); };
    return {{"score_products", V},
            {"hessian", H},
            {"gradient", arma::mat(total)},
            {"block", labels([](int block, arma::uword, arma::uword) { return double(block); })},
            {"row", labels([](int, arma::uword r, arma::uword) { return double(r + 1); })},
            {"column", labels([](int, arma::uword, arma::uword c) { return double(c + 1); })}};
}
