// What the sandwich covariance of the pseudo-likelihood estimator needs, for
// every model of model.h: the per-person scores' products, from the dense
// evaluation of one-person models (evaluate_model), and the Hessian of the
// summed objective, from the fits' fused evaluation (evaluate_model_fused).
#ifndef POKAV_FITS_INFERENCE_H
#define POKAV_FITS_INFERENCE_H

#include "arma_config.h"
#include "model/model.h"
#include "model/responses.h"
#include "model_list.h"
#include "setting_list.h"
#include "result_list.h"

#include <functional>
#include <vector>

// At the model's point, an estimate (model/problem.h: A 0 where Q is 0, B
// unit lower triangular where given, with the direct interactions of its
// pairs where it has them), for responses Y (N x J) and covariates X (N x P,
// P may be 0) on the scale they are given, over the entries the model
// estimates (the loadings where Q is 1, b, B below its diagonal, beta, the
// interactions) in the packed order of model.h. Returns
//   "score_products": V = sum over persons of s_i s_i', s_i the gradient of
//                     person i's negative pseudo-log-likelihood, accumulated
//                     over blocks of "block_persons" persons (a setting; 0:
//                     blocks of about a million scores), in person order;
//   "hessian":        H, of the negative pseudo-log-likelihood summed over
//                     persons, by central differences of its gradient (the
//                     fits' fused evaluation on at most "threads" threads,
//                     the same numbers for any count), symmetrised;
//   "gradient":       the sum of the s_i;
//   "score_directions": sum over persons of s_i d_i', d_i the rows of
//                     `directions` (N x D; D may be 0), for the delta method
//                     of quantities that move with the responses' moments;
//   "block", "row", "column": each entry's block (1 A, 2 b, 3 B, 4 beta,
//                     5 interactions) and its row and column in that block
//                     (from 1; an interaction's are its pair's two items).
// With the setting "curvature" FALSE, H is left out.
result_list sandwich_parts(response_table Y, model_list model, arma::mat X, arma::mat directions,
                           setting_list settings);

// What the sandwich is formed from: the layout of the packed entries, the
// number of persons, person i's score (the gradient of its negative
// pseudo-log-likelihood at the estimate, into score[0 ... packed size)) and
// the gradient of the negative pseudo-log-likelihood summed over persons at
// a packed point.
struct sandwich_model {
    const model_data& layout;
    arma::uword persons;
    std::function<void(arma::uword, double*)> person_score;
    std::function<std::vector<double>(const std::vector<double>&)> summed_gradient;
};

// The result of sandwich_parts for a model at the packed estimate x.
result_list sandwich_of(const sandwich_model& model, const std::vector<double>& x,
                        int block_persons, const arma::mat& directions, bool curvature);

#endif
