// One reader of a fit problem for every entry of the package's own fits: it
// checks the shapes of what the entry was handed, puts the responses in the
// layout the evaluation reads, takes Q and X (centred and scaled when asked)
// and builds the start point, packed and labelled.
#ifndef POKAV_MODEL_PROBLEM_H
#define POKAV_MODEL_PROBLEM_H

#include "model/model.h"

#include <utility>
#include <vector>

// Z = (X - centre) / scale; centre 0 and scale 1 for covariates as given.
struct covariate_scale {
    arma::rowvec centre;
    arma::rowvec scale;
};

struct problem_reading {
    // Covariates centred and scaled inside the fit (the intercepts absorb the
    // centres, beta takes the scales), or used as given.
    bool standardise_covariates = false;
    // The point is an estimate of the model, not a start: A is 0 where Q is
    // 0, B unit lower triangular, and the point and the data are finite.
    bool at_estimate = false;
    // Missing responses taken (by the fits of incomplete responses), not refused.
    bool with_missing = false;
    // The pairs of items whose interaction the model fits, 0-based.
    std::vector<std::pair<arma::uword, arma::uword>> pairs;

    static problem_reading of_a_fit()
    {
        problem_reading reading;
        reading.standardise_covariates = true;
        return reading;
    }
    static problem_reading of_an_estimate()
    {
        problem_reading reading;
        reading.at_estimate = true;
        return reading;
    }
    static problem_reading with_pairs(std::vector<std::pair<arma::uword, arma::uword>> pairs)
    {
        problem_reading reading;
        reading.pairs = std::move(pairs);
        return reading;
    }
};

struct fit_problem {
    model_data data;
    covariate_scale covariates;
    model_point start;

    std::vector<double> packed_start() const;
    // A point of the internal scale on the user's: beta and b back to the
    // scale of X as given.
    void to_user(model_point& point) const;
};

// Pairs of items given from R, one row per pair of 1-based item numbers (no
// rows: none), 0-based; read_fit_problem checks their range.
std::vector<std::pair<arma::uword, arma::uword>> read_item_pairs(const arma::mat& pairs);

// A (J x K), b (J), B (K x K; read with factor), beta (P x J, P = cols(X);
// read with covariates), Y (N persons x J items, complete: these fits refuse
// missing responses), Q (J x K, 0/1), X (N x P; P = 0 without covariates).
fit_problem read_fit_problem(const arma::mat& A, const arma::vec& b, const arma::mat& B,
                             const arma::mat& beta, response_table Y, arma::mat Q, arma::mat X,
                             bool factor, problem_reading reading);

// The same with the pairs given from R (read_item_pairs) and their
// interactions at the start, one per pair.
fit_problem read_fit_problem(const arma::mat& A, const arma::vec& b, const arma::mat& B,
                             const arma::mat& beta, response_table Y, arma::mat Q, arma::mat X,
                             bool factor, const arma::mat& pairs, const arma::vec& interactions,
                             problem_reading reading);

#endif
