#' Curvature of the pseudo-log-likelihood of a covariate-model fit
#'
#' The matrix of second derivatives of the pseudo-log-likelihood, summed
#' over the persons of the fit, with respect to all estimated parameters of
#' a covariate model ([pokav()] with `X`, without the factor B) whose
#' loadings are identified by the lower-triangular mask (`Q = "lower"`). At
#' a maximum it is negative definite; its negative is the pseudo-likelihood's
#' information matrix, the "bread" of a sandwich variance. Its inverse alone
#' is not the covariance of the estimates, as the persons' pseudo-likelihood
#' scores do not have it as their variance: [vcov.pokav()] gives the sandwich
#' covariance for every model.
#'
#' The parameters are ordered as the per-person computation orders them: the
#' loadings `A[i, k]` with `k <= i`, column by column; the intercepts `b[j]`;
#' the coefficients `beta[l, j]`, column by column. The persons'
#' contributions (each its upper block triangle) are summed in one native
#' call; the sum is mirrored into the full symmetric matrix.
#'
#' @param object a covariate-model fit from [pokav()] with `Q = "lower"`.
#' @return The symmetric matrix of second derivatives, with the parameter
#'   names (as in [coef.pokav()]) as dimnames.
#' @examples
#' set.seed(10)
#' X <- cbind(x = rnorm(300))
#' A <- cbind(c(1, 0.8, 1.1, 0.9, 1), c(0, 0.7, -0.6, 0.5, 0.6))
#' Y <- simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = matrix(0.4, 1, 5), X = X)
#' fit <- pokav(Y, K = 2, X = X, Q = "lower")
#' H <- pokav_curvature(fit)
#' range(eigen(H, symmetric = TRUE)$values)
#' @export
pokav_curvature <- function(object) {
  if (!inherits(object, "pokav")) fail(sprintf("'object' must be a fit from pokav(), not %s", shown(object)))
  refuse_pairs(object, "pokav_curvature()")
  if (object$variant != "covariate") {
    fail(sprintf("pokav_curvature() needs a covariate model (pokav() with X, without factor B), not a %s",
                 variant_label[[object$variant]]))
  }
  if (!is.null(object$incomplete)) {
    fail(paste0("pokav_curvature() is the curvature of the complete-data pseudo-likelihood, and the fit ",
                "has missing responses: vcov(object, type = \"hessian\") gives the inverse curvature of ",
                "the pseudo-likelihood of the observed responses"))
  }
  J <- object$sizes[["items"]]
  K <- object$sizes[["dimensions"]]
  if (!all(object$Q == lower_mask(J, K))) {
    fail("pokav_curvature() needs loadings identified by the lower-triangular mask: fit with Q = \"lower\"")
  }
  H <- .Call("pokav_summed_curvature", object$Y, native_model(object),
             native_covariates(object$X, object$sizes[["persons"]]), PACKAGE = "pokav")
  H[lower.tri(H)] <- t(H)[lower.tri(H)]
  names <- names(coef(object))
  dimnames(H) <- list(names, names)
  H
}
