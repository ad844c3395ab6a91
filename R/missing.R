#' Pseudo-log-likelihood of data with missing responses
#'
#' Evaluates a fitted model's pseudo-log-likelihood on responses with NA.
#' For every person the missing items are integrated out by a local
#' linearisation: each missing item's response probability is expanded to
#' first order around the person's expansion point t (a value of the K
#' latent variables), and each observed item's logit is formed from the
#' observed responses and this expansion. For a person without missing
#' responses it is the complete-data pseudo-log-likelihood of [pokav()], so
#' on complete data the result equals `logLik(object)`.
#'
#' By default each person's t is the mode of the latent variables given the
#' person's observed responses, the solution of
#' `t = sum_obs y_j a_j + sum_mis plogis(sum(a_j * t) + b_j / 2) a_j` (a_j
#' the loadings of item j), found by fixed-point iteration from the first sum
#' (at most 100 steps, until no entry moves by more than 1e-10).
#'
#' Models with the factor B are evaluated with the loadings `A B`, which give
#' the same interactions. Models with covariates are not covered.
#'
#' With `na_method = "expansion"`, [pokav()] fits incomplete responses with
#' the same expansion, but around a
#' point of each observed response's own, the mode given the person's other
#' observed responses (so that the expansion never uses the response it
#' predicts); on its data `logLik()` of such a fit is that objective, and
#' `missing_loglik()` with one point per person differs from it by the
#' expansion's error (see bench/incomplete-results.md).
#'
#' @param object a fit from [pokav()] without covariates.
#' @param Y the responses: persons x items, 0, 1 or NA, with the fit's items
#'   as columns. Named columns are matched to the fit's items by name, in any
#'   order; without column names they are taken in the fit's order.
#' @param T optional expansion points, a persons x K matrix.
#' @param per_person whether to return each person's pseudo-log-likelihood
#'   in place of the sum.
#' @param method `"expansion"` for the expansion above, or `"exact"` for the
#'   pseudo-log-likelihood with every person's missing responses summed out
#'   exactly (over the 2^n patterns of a person's n missing responses; at
#'   most 24 per person), the objective that [pokav()] fits by default to the
#'   persons with at most `exact_limit` missing responses. `T` goes with the
#'   expansion only.
#' @return The pseudo-log-likelihood summed over persons (a person with all
#'   responses missing contributes 0), or with `per_person = TRUE` one value
#'   per person (row of Y), from the package's own evaluation of the same
#'   expansion (or of the exact sum), which [pokav()] fits to incomplete
#'   responses; its sum equals the total to rounding.
#' @examples
#' set.seed(9)
#' A <- matrix(c(1, 1.2, 0.8, 1, 0.9), ncol = 1)
#' Y <- simulate_responses(400, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' Y_na <- Y
#' Y_na[sample(length(Y), 100)] <- NA
#' missing_loglik(fit, Y_na)
#' all.equal(missing_loglik(fit, Y), as.numeric(logLik(fit)))
#' @export
missing_loglik <- function(object, Y, T = NULL, per_person = FALSE,
                           method = c("expansion", "exact")) {
  method <- match.arg(method)
  if (!inherits(object, "pokav")) fail(sprintf("'object' must be a fit from pokav(), not %s", shown(object)))
  refuse_pairs(object, "missing_loglik()")
  if (!is.null(object$beta)) {
    fail(sprintf("missing_loglik() covers the models without covariates, not a %s", variant_label[[object$variant]]))
  }
  named <- !is.null(colnames(Y))
  Y <- as_responses(Y, allow_na = TRUE, for_fit = FALSE)
  J <- object$sizes[["items"]]
  K <- object$sizes[["dimensions"]]
  Y <- match_items(Y, rownames(object$A), named)
  per_person <- check_flag(per_person, "per_person")
  if (method == "exact") {
    if (!is.null(T)) fail("'T' holds expansion points, which method = \"exact\" has no use for")
    most <- max(0L, rowSums(is.na(Y)))
    if (most > most_exact) {
      fail(sprintf(paste0("method = \"exact\" sums out at most %d missing responses of a person ",
                          "(2^n patterns each), and a row of 'Y' has %d"), most_exact, most))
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
