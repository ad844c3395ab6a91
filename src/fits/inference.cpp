#include "fits/inference.h"

#include "interrupt_check.h"
#include "model/model.h"
#include "model/problem.h"
#include "model/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The packed positions of the estimated entries: all of them but, in the
// models without B, the loadings where Q is 0 (packed there, with a masked
// gradient).
std::vector<arma::uword> estimated_positions(const model_data& data,
                                             const std::vector<entry_label>& labels)
{
    std::vector<arma::uword> positions;
    for (arma::uword p = 0; p < labels.size(); ++p) {
        const entry_label& label = labels[p];
        if (label.block != entry_block::loadings || data.Q(label.row, label.column) != 0)
            positions.push_back(p);
    }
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
    pack(data, gradient, g.data());
    const objective_scale scale(data);
    for (double& v : g) v = scale.summed(v);
    return g;
}

// V = sum of s_i s_i', the sum of the s_i and sum of s_i d_i'; the scores of
// a block of persons are the columns of S, and V grows by S S' (and the
// directions' products by S D) once per block.
void accumulate_scores(const sandwich_model& model, const std::vector<arma::uword>& positions,
                       arma::uword block_persons, const arma::mat& directions, arma::mat& V,
                       arma::vec& total, arma::mat& by_directions)
{
    const arma::uword n = positions.size(), N = model.persons;
    V.zeros(n, n);
    total.zeros(n);
    by_directions.zeros(n, directions.n_cols);
    arma::mat S(n, std::min(block_persons, N));
    std::vector<double> g(packed_size(model.layout));
    std::uint64_t work = 0;
    arma::uword filled = 0;
    for (arma::uword i = 0; i < N; ++i) {
        check_interrupt_every(1024, work);
        model.person_score(i, g.data());
        for (arma::uword a = 0; a < n; ++a) S(a, filled) = g[positions[a]];
        total += S.col(filled);
        if (++filled == S.n_cols || i + 1 == N) {
            const arma::mat scores = S.head_cols(filled);
            V += scores * scores.t();
            if (directions.n_cols > 0) by_directions += scores * directions.rows(i + 1 - filled, i);
            filled = 0;
        }
    }
}

// Central differences of the summed gradient, entry by entry, with steps of
// about 1e-5 of each entry's own unit sqrt(N / V(a, a)) (the change that
// moves a person's pseudo-log-likelihood by about one), which keeps the
// truncation and the rounding error near 1e-10 whatever the scale of the
// covariates. The differences are divided by the steps actually taken.
arma::mat central_hessian(const sandwich_model& model, const std::vector<double>& x,
                          const std::vector<arma::uword>& positions, const arma::mat& V)
{
    const arma::uword n = positions.size();
    const double N = static_cast<double>(model.persons);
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
        H.col(a) = (at_positions(model.summed_gradient(up), positions) -
                    at_positions(model.summed_gradient(down), positions)) /
                   (up[p] - down[p]);
    }
    return 0.5 * (H + H.t());
}

}  // namespace

result_list sandwich_parts(response_table Y, model_list model, arma::mat X, arma::mat directions,
                           setting_list settings)
{
    const fit_problem problem = read_fit_problem(std::move(model), std::move(Y), std::move(X),
                                                 problem_reading::of_an_estimate());
    const int block_persons = settings.whole("block_persons", 0);
    const int threads = settings.whole("threads", 1);
    const bool curvature = settings.flag("curvature");
    settings.finish();

    const model_data& data = problem.data;
    // Each person is a model of one person (its responses and row of X), so
    // evaluate_model's gradient is the person's score.
    const arma::uword J = data.items();
    model_data person{arma::mat(J, 1), data.Q,
                      data.covariates ? arma::mat(1, data.X.n_cols) : arma::mat(), data.factor,
                      data.covariates, data.pairs};
    model_gradient gradient;
    model_workspace workspace;
    const sandwich_model sandwich{
        data, data.persons(),
        [&](arma::uword i, double* score) {
            const std::uint8_t* responses = data.responses->person(i);
            for (arma::uword j = 0; j < J; ++j) person.Yt(j, 0) = responses[j];
            if (data.covariates) person.X.row(0) = data.X.row(i);
            evaluate_model(person, problem.start, gradient, workspace);
            pack(person, gradient, score);
        },
        [&](const std::vector<double>& x) { return summed_gradient(data, x, threads); }};
    return sandwich_of(sandwich, problem.packed_start(), block_persons, directions, curvature);
}

result_list sandwich_of(const sandwich_model& model, const std::vector<double>& x,
                        int block_persons, const arma::mat& directions, bool curvature)
{
    if (directions.n_cols > 0 && directions.n_rows != model.persons)
        throw std::invalid_argument("'directions' must have one row per person, " +
                                    std::to_string(model.persons) + ", not " +
                                    std::to_string(directions.n_rows));
    const std::vector<entry_label> labels = packed_labels(model.layout);
    const std::vector<arma::uword> positions = estimated_positions(model.layout, labels);

    const arma::uword n = positions.size();
    arma::uword block = static_cast<arma::uword>(block_persons);
    if (block == 0) block = std::max<arma::uword>(1, (arma::uword(1) << 20) / std::max<arma::uword>(n, 1));
    arma::mat V, by_directions;
    arma::vec total;
    accumulate_scores(model, positions, block, directions, V, total, by_directions);

    arma::mat block_of(n, 1), row(n, 1), column(n, 1);
    for (arma::uword a = 0; a < n; ++a) {
        const entry_label& label = labels[positions[a]];
        block_of(a) = static_cast<double>(label.block);
        row(a) = static_cast<double>(label.row + 1);
        column(a) = static_cast<double>(label.column + 1);
    }
    result_list result{{"score_products", V},
                       {"gradient", arma::mat(total)},
                       {"score_directions", by_directions},
                       {"block", block_of},
                       {"row", row},
                       {"column", column}};
    if (curvature) result.emplace_back("hessian", central_hessian(model, x, positions, V));
    return result;
}
