// The pseudo-log-likelihood of the observed responses of persons with some
// responses missing, and its gradients, in one pass over those persons.
//
// In the item-response reading of M = W*W' + S, person i's latent traits
// theta and responses y have density proportional to
//   exp(y'W theta + a_i'y - theta'theta / 2),   a_i = b / 2 + beta'x_i,
// so that the traits given every response are normal. A missing response m
// is summed out, which leaves the factor 1 + exp(r_m'theta + a_m) (r_m the
// row of W); its logarithm is expanded to second order around the person's
// point t. The traits are then normal again, with precision
//   H = I - sum over m of w_m r_m r_m',   w_m = pi_m (1 - pi_m),
// pi_m = logistic(r_m't + a_m), and each observed item's conditional given
// the other observed responses is logistic with logit
//   eta_o = r_o'H^-1 (v - y_o r_o) + r_o'H^-1 r_o / 2 + a_o,
//   v = sum over observed k of y_k r_k + sum over m of (pi_m - w_m r_m't) r_m.
// Without missing responses this is the complete-data conditional.
// The expansion needs H positive definite; a person whose H is not gives a
// NaN objective.
//
// The point t is either given, one per person for all of its observed items
// (the objective of the missing-data entry point presudo_lik_mis), or, for
// each observed item o, the person's posterior mode of theta given the
// other observed responses, the maximum of
//   h(theta) = sum over observed k != o of y_k r_k'theta
//              + sum over missing m of log(1 + exp(r_m'theta + a_m)) - theta'theta / 2,
// where H is positive semi-definite, the expansion is the Laplace
// approximation, and eta_o = r_o't + r_o'H^-1 r_o / 2 + a_o: the log of the
// normal approximation's moment generating function. A point that knew
// y_o would let the expansion predict y_o from y_o itself, which a fit
// exploits by inflating loadings; this one does not. At the modes t is a
// function of the parameters, and the gradient includes its derivative:
// with phi = grad h (zero at the mode), dt = H^-1 dphi, so d l = (partial
// in the parameters) + lambda' dphi with lambda = H^-1 (dl/dt). A mode is
// found by Newton steps (halved until h does not fall) where H is positive
// definite, else the monotone step
// theta + grad h (the maximum of the minorant with each soft-plus replaced
// by its tangent), from the mode given every observed response (itself
// from theta = 0; from theta = 0 again where that ends at a saddle), until the largest entry of grad h is at most 1e-12 (at
// most 200 steps), then one more Newton step: the same t for the same
// parameters, whatever came before. Where h has two maxima the one found
// can change as the parameters move, and the objective jumps there.
//
// The exact route sums the missing responses out instead: with the traits
// integrated out, the responses have energy E(y) = a_i'y + |W'y|^2 / 2, and
// each observed item's conditional given the other observed responses is
// Z / (Z + Z_j), Z the sum of exp(E) over the 2^|m| patterns of the missing
// responses and Z_j the same with y_j flipped. Its cost doubles with every
// missing response, so it is taken by the persons with at most
// exact_limit of them. Its conditionals are the model's, so its score has
// mean zero at the true parameters, which the expansion's has not. The
// point reported for such a person is the mode given every observed
// response, as for the others, and the logits are exact.
#ifndef POKAV_KERNELS_INCOMPLETE_PASS_H
#define POKAV_KERNELS_INCOMPLETE_PASS_H

#include "arma_config.h"

#include <cstdint>

// The persons, their responses (person-major bytes: 0, 1 or missing_code)
// and what the predictor is built from. W is J x K; X is persons x P and
// beta P x J, both null without covariates; T is K x persons, person i's
// expansion point in column i, or null for the posterior modes.
struct incomplete_model {
    const std::uint8_t* responses;
    std::uint8_t missing_code;
    arma::uword persons;
    const arma::mat& W;
    const arma::vec& b;
    const arma::mat* X;
    const arma::mat* beta;
    const arma::mat* T;
    // Persons with at most this many missing responses (and no given T)
    // take the exact route instead of the expansion; -1 for none.
    int exact_limit = -1;
};

// The pseudo-log-likelihood l summed over the persons (not negated, not
// divided) and its gradients with respect to W, b and beta; with
// per_person, each person's l_i as well, the points used (T, K x persons),
// (at the mode given every observed response, without a given T), the
// traits' covariance H^-1 there given the observed responses (K*K x persons,
// column-major) and the logit of every item given the person's other
// observed responses (J x persons): an observed item's eta_o, a missing
// item's the same formula with the item's own expansion taken out of H and
// v (NaN for a person whose H is not positive definite).
struct incomplete_evaluation {
    double loglik = 0.0;
    arma::mat W;
    arma::vec b;
    arma::mat beta;
    arma::vec per_person;
    arma::mat T;
    arma::mat covariance;
    arma::mat logits;
};

// Persons per block: the unit of work of a thread and of the partial sums
// (small, as the exact route's persons differ widely in cost).
constexpr arma::uword incomplete_block_persons = 32;

// One evaluation on at most `threads` threads, the same numbers for any
// count.
incomplete_evaluation evaluate_incomplete(const incomplete_model& model, int threads,
                                          bool per_person);

// One person's l_i and, with score, the gradient of l_i with respect to the
// packed (W, b, beta) (column-major W, then b, then beta column-major) in
// score[0 ... J K + J + P J), zeroed by the caller; for the sandwich's
// per-person scores.
double incomplete_person(const incomplete_model& model, arma::uword person, double* score);

#endif
