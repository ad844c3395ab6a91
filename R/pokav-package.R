#' pokav: pseudo-likelihood estimation of latent-variable models for binary
#' item responses
#'
#' The functions for users: [pokav()] fits the base model and its variants
#' with covariates and with a latent covariance factor; [pokav_lasso()] runs a
#' lasso path for direct item interactions; [simulate.pokav()] and
#' [simulate_responses()] draw responses by Gibbs sampling;
#' [missing_loglik()] evaluates a fit on data with missing responses;
#' [pokav_curvature()] gives the second derivatives of a covariate-model fit.
#' On the scale peers report and for model assessment: [pokav_latent()] (the
#' traits' population law, the standardised solution and reliability),
#' [pokav_fit_stats()] (observed against model-implied moments),
#' [anova.pokav()] (adjusted pseudo-likelihood ratio tests) and
#' [pokav_cv()] (choosing K by cross-validation).
#' The native entry points they call are listed in the README.
#'
#' @docType package
#' @name pokav-package
#' @keywords internal
# The native library is loaded by useDynLib(pokav); importing from Rcpp makes
# R load Rcpp first, whose registered callables the entry frame relies on.
#' @useDynLib pokav
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef fitted logLik nobs
NULL
