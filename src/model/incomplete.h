// The models of model.h on responses of which some are missing: the
// pseudo-likelihood of the observed responses (kernels/incomplete_pass.h).
// The complete rows are evaluated as without missing responses (the fused
// pass); the persons with a missing response by the incomplete pass, each
// around its own expansion point.
#ifndef POKAV_MODEL_INCOMPLETE_H
#define POKAV_MODEL_INCOMPLETE_H

#include "model/model.h"
#include "model/responses.h"

// The persons with at least one missing response, beside the model_data
// that holds the complete rows (and the layout). X has their covariates,
// one row per person (no columns without covariates); T their expansion
// points, K x persons, or empty: each person's posterior mode of the traits
// at the point evaluated, which moves with it (kernels/incomplete_pass.h).
struct incomplete_rows {
    response_table responses;
    arma::mat X;
    arma::mat T;
    // The persons with at most this many missing responses take the exact
    // route (kernels/incomplete_pass.h); -1 for none.
    int exact_limit = -1;
};

// The per-person objective -l/N over all N persons, complete and
// incomplete, and its gradient, on at most `threads` threads (the same
// numbers for any count).
double evaluate_model_incomplete(const model_data& complete, const incomplete_rows& incomplete,
                                 const model_point& point, model_gradient& gradient, int threads);

// The persons' l_i at the point, the expansion points used (K x persons),
// the traits' covariances given the observed responses (K*K x persons) and
// the items' logits (J x persons), as kernels/incomplete_pass.h describes.
struct incomplete_persons {
    arma::vec loglik;
    arma::mat T;
    arma::mat covariance;
    arma::mat logits;
};
incomplete_persons evaluate_incomplete_persons(const model_data& complete,
                                               const incomplete_rows& incomplete,
                                               const model_point& point, int threads);

// The gradient of person p's l_i (of the incomplete rows) in the packed
// order of model.h, into score[0 ... packed_size).
double incomplete_person_score(const model_data& complete, const incomplete_rows& incomplete,
                               const model_point& point, arma::uword person, double* score);

#endif
