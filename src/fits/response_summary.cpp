/*
 * Describes a response matrix and measures how firmly a model predicts each item. The summary puts
 * the results of one scan, and pair counts on request, into a named list. The margins read the
 * model into a fit problem, then pass once over the persons, keeping a running minimum per item.
 */
#include "fits/response_summary.h"

#include "model/checks.h"
#include "model/problem.h"

#include <algorithm>
#include <limits>
#include <vector>

result_list response_summary(response_matrix Y, int with_pairs)
{
    const response_scan scan = scan_responses(Y);
    arma::mat bad;
    // The scan found a bad entry only if bad_row is a real row; otherwise bad stays empty.
    if (scan.bad_row < Y.persons)
        bad = {static_cast<double>(scan.bad_row + 1), static_cast<double>(scan.bad_column + 1),
               scan.bad_value};
    result_list summary{{"bad", bad},
                        {"missing", static_cast<double>(scan.missing)},
                        {"ones", arma::mat(scan.ones)},
                        {"observed", arma::mat(scan.observed)},
                        {"copy_of", arma::mat(scan.copy_of)},
                        {"opposite_of", arma::mat(scan.opposite_of)}};
    if (with_pairs) {
        const std::vector<double> counts = pair_counts(Y);
        summary.emplace_back("pairs", arma::mat(counts.data(), Y.items, Y.items));
    }
    return summary;
}

arma::mat response_margins(response_table Y, model_list model, arma::mat X)
{
    problem_reading reading;
    reading.with_missing = true;
    reading.pairs_from_model = false;
    const fit_problem problem =
        read_fit_problem(std::move(model), std::move(Y), std::move(X), reading);
    const model_data& data = problem.data;
    const model_point& point = problem.start;
    const response_table& responses_of = *data.responses;
    const arma::mat W = data.factor ? arma::mat(point.A * point.B) : point.A;
    const arma::uword N = data.persons(), J = data.items(), K = W.n_cols,
                      P = data.covariates ? data.X.n_cols : 0;
    const arma::vec norms = arma::sum(arma::square(W), 1);
    const arma::vec base = 0.5 * (norms + point.b);
    arma::vec margins(J);
    // An item with no observed response keeps infinity.
    margins.fill(std::numeric_limits<double>::infinity());
    // Person by person in scratch of their own: eta = base + W W'y - |W_j|^2 y_j
    // (+ beta'x), with no temporaries per person.
    std::vector<double> y(J), z(K), eta(J);
    for (arma::uword i = 0; i < N; ++i) {
        const std::uint8_t* responses = responses_of.person(i);
        // A missing response adds nothing to W'y, and the last loop skips its margin.
        for (arma::uword j = 0; j < J; ++j) y[j] = responses[j] == missing_response ? 0.0 : responses[j];
        for (arma::uword k = 0; k < K; ++k) {
            const double* Wk = W.colptr(k);
            double sum = 0.0;
            for (arma::uword j = 0; j < J; ++j) sum += Wk[j] * y[j];
            z[k] = sum;
        }
        // Takes out beforehand the item's own part of W_j (W'y). With K = 1, W = (1, 2), b = 0 and
        // y = (1, 1), z is 3 and eta[0] = 0.5 - 1 + 3 = 2.5, that is 0.5 plus 2 from the other
        // item.
        for (arma::uword j = 0; j < J; ++j) eta[j] = base(j) - norms(j) * y[j];
        for (arma::uword k = 0; k < K; ++k) {
            const double* Wk = W.colptr(k);
            for (arma::uword j = 0; j < J; ++j) eta[j] += Wk[j] * z[k];
        }
        for (arma::uword m = 0; m < P; ++m) {
            const double x = data.X(i, m);
            for (arma::uword j = 0; j < J; ++j) eta[j] += point.beta(m, j) * x;
        }
        // The sign is 1 for a response of 1 and -1 for 0, so a negative margin means some response
        // went against its logit.
        for (arma::uword j = 0; j < J; ++j)
            if (responses[j] != missing_response)
                margins(j) = std::min(margins(j), (2.0 * y[j] - 1.0) * eta[j]);
    }
    return margins;
}
