#' Residuals of a pokav fit
#'
#' The responses less their fitted probabilities ([fitted.pokav()]), each
#' given the person's other responses: `type = "response"` gives `Y - p`,
#' `type = "pearson"` scales them by the binomial standard deviation,
#' `(Y - p) / sqrt(p * (1 - p))`.
#'
#' @param object a fit from [pokav()].
#' @param type `"response"` or `"pearson"`.
#' @param ... not used.
#' @return A persons x items matrix with the dimnames of the fit's responses.
#' @examples
#' set.seed(7)
#' A <- matrix(c(1, 1.2, 0.8, 1), ncol = 1)
#' Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' colMeans(residuals(fit))
#' apply(residuals(fit, type = "pearson"), 2, sd)
#' @importFrom stats residuals
#' @export
residuals.pokav <- function(object, type = c("response", "pearson"), ...) {
  type <- match.arg(type)
  p <- stats::fitted(object)
  r <- object$Y - p
  if (type == "pearson") r <- r / sqrt(p * (1 - p))
  r
}
