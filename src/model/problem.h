// One reader of a fit problem for every entry of the package's own fits: it
// checks the shapes of what the entry was handed, puts the responses in the
// layout the evaluation reads, takes Q and X (centred and scaled when asked)
// and builds the start point, packed and labelled.
#ifndef POKAV_MODEL_PROBLEM_H
#define POKAV_MODEL_PROBLEM_H

#include "model/model.h"
#include "model_list.h"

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
    // The pairs of items whose interaction the model fits, 0-based, given by
    // the entry (the lasso path's every pair); with `pairs_from_model`, the
    // model's own "pairs" and "interactions" parts are read instead.
    std::vector<std::pair<arma::uword, arma::uword>> pairs;
    bool pairs_from_model = true;
    // The model's "B" read as the factor; without it, a model with B is
    // refused by name as a part the entry does not take.
    bool factor_from_model = true;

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

// The model's parts: "A" (J x K), "b" (J), "Q" (J x K, 0/1), "B" (K x K;
// given, the model has the factor), "beta" (P x J; given exactly when X has
// columns), and where the reading takes the model's pairs, "pairs" (one row
// per pair of 1-based item numbers) with "interactions" (one per pair, the
// start). Y holds N persons x J items (complete unless the reading takes
// missing responses), X is N x P (P = 0 without covariates). A part the
// reading does not take is refused by name.
fit_problem read_fit_problem(model_list model, response_table Y, arma::mat X,
                             problem_reading reading);

#endif
