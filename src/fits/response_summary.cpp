#include "fits/response_summary.h"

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
