#include "fits/response_summary.h"

#include "model/checks.h"

#include <algorithm>
#include <limits>
#include <vector>

result_list response_summary(response_matrix Y, int with_pairs)
{
    const response_scan scan = scan_responses(Y);
    arma::mat bad;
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

arma::mat response_margins(arma::mat W, arma::vec b, arma::mat beta, response_table Y, arma::mat X)
{
    const arma::uword N = Y.persons, J = Y.items, K = W.n_cols, P = X.n_cols;
    require_shape(W, J, K, "W");
    require_length(b, J, "b");
    require_shape(X, N, P, "X");
    require_shape(beta, P, J, "beta");
    const arma::vec norms = arma::sum(arma::square(W), 1);
    const arma::vec base = 0.5 * (norms + b);
    arma::vec margins(J);
    margins.fill(std::numeric_limits<double>::infinity());
    // Person by person in scratch of their own: eta = base + W W'y - |W_j|^2 y_j
    // (+ beta'x), with no temporaries per person.
    std::vector<double> y(J), z(K), eta(J);
    for (arma::uword i = 0; i < N; ++i) {
        const std::uint8_t* responses = Y.person(i);
        for (arma::uword j = 0; j < J; ++j) y[j] = responses[j] == missing_response ? 0.0 : responses[j];
        for (arma::uword k = 0; k < K; ++k) {
            const double* Wk = W.colptr(k);
            double sum = 0.0;
            for (arma::uword j = 0; j < J; ++j) sum += Wk[j] * y[j];
            z[k] = sum;
        }
        for (arma::uword j = 0; j < J; ++j) eta[j] = base(j) - norms(j) * y[j];
        for (arma::uword k = 0; k < K; ++k) {
            const double* Wk = W.colptr(k);
            for (arma::uword j = 0; j < J; ++j) eta[j] += Wk[j] * z[k];
        }
        for (arma::uword m = 0; m < P; ++m) {
            const double x = X(i, m);
            for (arma::uword j = 0; j < J; ++j) eta[j] += beta(m, j) * x;
        }
        for (arma::uword j = 0; j < J; ++j)
            if (responses[j] != missing_response)
                margins(j) = std::min(margins(j), (2.0 * y[j] - 1.0) * eta[j]);
    }
    return margins;
}
