// The pseudo-log-likelihood and its gradients in one pass over the persons,
// for an M = W*W' + S whose S is diagonal (b) plus a few direct interactions.
// Then M0 = M - diag(M) is low rank plus sparse, and person i's predictor is
//   eta(j,i) = 0.5*(|W_j|^2 + b(j)) + W_j.z_i - |W_j|^2*y(i,j)
//              + sum over pairs (j,k) of s*y(i,k) + (X*beta)(i,j),
// with z_i = W'*y_i: O(J K) per person, no J x J product and no J x N
// workspace. The persons are taken in blocks whose size follows from N and J;
// each block sums into storage of its own, and the blocks' sums are added by
// a fixed tree after the pass, so the numbers are the same for any thread
// count.
//
// exp comes from the C library's vector variant where it has one, chosen at
// run time between the AVX2 and the baseline instruction set; it agrees with
// the scalar function to within a few units in the last place, and exactly
// on NaN, the infinities and where it overflows. The soft-plus is summed with
// one log per lane of a block (fused_pass.cpp).
#ifndef POKAV_KERNELS_FUSED_PASS_H
#define POKAV_KERNELS_FUSED_PASS_H

#include "arma_config.h"

#include <cstdint>

#include <utility>
#include <vector>

using item_pairs = std::vector<std::pair<arma::uword, arma::uword>>;

// What the predictor is built from. W is J x K (A, or A*B with the factor);
// X is N x P and beta P x J, both null without covariates; interactions has
// one entry per pair.
struct fused_model {
    // N persons' J responses, each 0 or 1, person after person (the layout
    // of model/responses.h).
    const std::uint8_t* Y;
    arma::uword persons, items;
    const arma::mat& W;
    const arma::vec& b;
    const arma::mat* X;
    const arma::mat* beta;
    const item_pairs& pairs;
    const arma::vec& interactions;
    // When given, takes the residuals y - pi, J per person, person after
    // person (a J x N matrix).
    double* residuals = nullptr;
    // The fewest responses per block of persons (0: the fits' 4096). The
    // blocks, and so the last bits of the sums, follow from it as from the
    // sizes; smaller blocks share a small pass out more evenly.
    arma::uword block_responses = 0;
};

// The per-person objective -l/N and its gradients with respect to W, b,
// beta and the interactions.
struct fused_evaluation {
    double objective = 0.0;
    arma::mat W;
    arma::vec b;
    arma::mat beta;
    arma::vec interactions;
};

// One evaluation on at most `threads` threads (fewer where the cores,
// OMP_THREAD_LIMIT or the number of blocks are fewer; parallel/thread_team.h).
// Throws std::invalid_argument for inconsistent shapes or pairs.
fused_evaluation evaluate_fused(const fused_model& model, int threads);

// exp(x), log(x), the soft-plus log(exp(x) + 1) and the probability
// 1 / (exp(-x) + 1), column by column: exp and the probability as the pass
// computes them, log and the soft-plus per entry by the same vector library;
// `wide` asks for the AVX2 code (throws where the processor has none).
arma::mat link_terms(const arma::vec& x, bool wide);

#endif
