#' Pseudo-log-likelihood of data with missing responses
#'
#' Evaluates a fitted model's pseudo-log-likelihood on responses with NA,
#' by either route of [pokav()] for missing responses (`na_method`). For a
#' person without missing responses it is the complete-data
#' pseudo-log-likelihood of [pokav()], so on complete data the result equals
#' `logLik(object)`.
#'
#' With `na_method = "exact"` (the default, as in [pokav()]) every person's
#' missing responses are summed out exactly, over the 2^n patterns of the
#' person's n missing responses (at most 24 per person): the objective that
#' [pokav()] fits by default to the persons with at most `exact_limit`
#' missing responses.
#'
#' With `na_method = "expansion"` the missing items are integrated out by a
#' local linearisation: each missing item's response probability is
#' expanded to first order around the person's expansion point t (a value
#' of the K latent variables), and each observed item's logit is formed
#' from the observed responses and this expansion. By default each person's
#' t is the mode of the latent variables given the person's observed
#' responses, the solution of
#' `t = sum_obs y_j a_j + sum_mis plogis(sum(a_j * t) + b_j / 2) a_j` (a_j
#' the loadings of item j), found by fixed-point iteration from the first sum
#' (at most 100 steps, until no entry moves by more than 1e-10).
#' [pokav()] with `na_method = "expansion"` fits incomplete responses with
#' the same expansion, but around a point of each observed response's own,
#' the mode given the person's other observed responses (so that the
#' expansion never uses the response it predicts); on its data `logLik()` of
#' such a fit is that objective, and `missing_loglik()` with one point per
#' person differs from it by the expansion's error (see
#' bench/incomplete-results.md).
#'
#' The default was the expansion until the route for missing responses had
#' one name and one default across the package; give `na_method =
#' "expansion"` for the values it gave then.
#'
#' Models with the factor B are evaluated with the loadings `A B`, which give
#' the same interactions. Models with covariates are not covered.
#'
#' @param object a fit from [pokav()] without covariates.
#' @param newdata the responses: persons x items, 0, 1 or NA, with the fit's
#'   items as columns. Named columns are matched to the fit's items by name,
#'   in any order; without column names they are taken in the fit's order.
#' @param T optional expansion points, a persons x K matrix (with
#'   `na_method = "expansion"` only).
#' @param per_person whether to return each person's pseudo-log-likelihood
#'   in place of the sum.
#' @param na_method `"exact"` (the default) or `"expansion"`: how each
#'   person's missing responses are integrated out (see Details).
#' @param ... the old names of arguments, still accepted with a deprecation
#'   warning: `Y` (now `newdata`) and `method` (now `na_method`).
#' @return The pseudo-log-likelihood summed over persons (a person with all
#'   responses missing contributes 0), or with `per_person = TRUE` one value
#'   per person (row of `newdata`), from the package's own evaluation of the
#'   same route, which [pokav()] fits to incomplete responses; its sum equals
#'   the total to rounding.
#' @examples
#' set.seed(9)
#' A <- matrix(c(1, 1.2, 0.8, 1, 0.9), ncol = 1)
#' Y <- simulate_responses(400, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' Y_na <- Y
#' Y_na[sample(length(Y), 100)] <- NA
#' missing_loglik(fit, Y_na)
#' missing_loglik(fit, Y_na, na_method = "expansion")
#' all.equal(missing_loglik(fit, Y), as.numeric(logLik(fit)))
#' @export
missing_loglik <- function(object, newdata, T = NULL, per_person = FALSE,
                           na_method = c("exact", "expansion"), ...) {
  renamed_arguments(c(Y = "newdata", method = "na_method"), "missing_loglik()")
  na_method <- match.arg(na_method)
  if (!inherits(object, "pokav")) fail(sprintf("'object' must be a fit from pokav(), not %s", shown(object)))
  refuse_pairs(object, "missing_loglik()")
  if (!is.null(object$beta)) {
    fail(sprintf("missing_loglik() covers the models without covariates, not a %s", variant_label[[object$variant]]))
  }
  named <- !is.null(colnames(newdata))
  Y <- as_responses(newdata, "newdata", allow_na = TRUE, for_fit = FALSE)
  J <- object$sizes[["items"]]
  K <- object$sizes[["dimensions"]]
  Y <- match_items(Y, rownames(object$A), named, "newdata")
  per_person <- check_flag(per_person, "per_person")
  if (na_method == "exact") {
    if (!is.null(T)) {
      fail("'T' holds expansion points, which na_method = \"exact\" has no use for: give na_method = \"expansion\" with it")
    }
    most <- max(0L, rowSums(is.na(Y)))
    if (most > most_exact) {
      fail(sprintf(paste0("na_method = \"exact\" sums out at most %d missing responses of a person ",
                          "(2^n patterns each), and a row of 'newdata' has %d; na_method = \"expansion\" ",
                          "takes any number"), most_exact, most))
    }
    values <- stats::setNames(drop(incomplete_state(object, Y, exact_limit = most)$per_person),
                              rownames(Y))
    return(if (per_person) values else sum(values))
  }
  A <- unname(if (is.null(object$B)) object$A else object$A %*% object$B)
  # The linearised likelihood writes item j's intercept term as b_j, the
  # fits as 0.5 * b_j.
  intercepts <- unname(object$b) / 2
  T <- if (is.null(T)) latent_modes(Y, A, intercepts)
       else check_shape(T, "T", nrow(Y), K, "persons x dimensions")
  if (per_person) {
    return(stats::setNames(drop(incomplete_state(object, Y, T = T, exact_limit = -1L)$per_person),
                           rownames(Y)))
  }
  theta <- c(A, intercepts)
  -nrow(Y) * .Call("pokav_presudo_lik_mis", theta, matrix(1, J, K), unname(T), Y, PACKAGE = "pokav")
}

# Each person's mode of the latent variables given the observed responses.
latent_modes <- function(Y, A, intercepts) {
  missing <- !is.finite(Y)
  observed_part <- ifelse(missing, 0, Y) %*% A
  T <- observed_part
  for (step in 1:100) {
    P <- stats::plogis(T %*% t(A) + rep(intercepts, each = nrow(Y)))
    moved <- observed_part + (P * missing) %*% A
    done <- max(abs(moved - T)) <= 1e-10
    T <- moved
    if (done) break
  }
  T
}
