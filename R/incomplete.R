# Fits and evaluations on responses with missing entries (NA): the
# pseudo-likelihood of the observed responses, each person's missing
# responses integrated out around the posterior mode of the traits (see
# ?missing_loglik and src/kernels/incomplete_pass.h).

# What a fit on incomplete responses keeps beside the usual record: the
# count of missing responses and rows, each person's pseudo-log-likelihood
# and expansion point at the estimate (of the returned loadings, which
# settle_fit may have rotated).
incomplete_record <- function(fit, threads) {
  Y <- fit$Y
  missing <- is.na(Y)
  state <- incomplete_state(fit, threads = threads)
  list(missing = sum(missing), responses = length(Y),
       incomplete_rows = sum(rowSums(missing) > 0),
       per_person = stats::setNames(drop(state$per_person), rownames(Y)),
       T = matrix(state$T, nrow(Y), dimnames = list(rownames(Y), colnames(fit$A))))
}

# ", 1143 missing responses (4.7%)" for print() and summary(), or "".
missing_note <- function(x) {
  record <- x$incomplete
  if (is.null(record)) return("")
  sprintf(", %d missing %s (%.1f%%) in %d incomplete %s", record$missing,
          ngettext(record$missing, "response", "responses"),
          100 * record$missing / record$responses, record$incomplete_rows,
          ngettext(record$incomplete_rows, "row", "rows"))
}

# The incomplete pass at the fit's estimate on responses Y (the fit's by
# default) and covariates X: per person the pseudo-log-likelihood, the
# expansion points (posterior modes), the traits' covariances and every
# item's logit given the other observed responses, in the coordinates of
# W = A (A B with the factor).
incomplete_state <- function(object, Y = object$Y, X = object$X, T = NULL,
                             threads = default_threads()) {
  J <- ncol(Y)
  K <- object$sizes[["dimensions"]]
  P <- if (is.null(object$beta)) 0L else nrow(object$beta)
  factor <- !is.null(object$B)
  .Call("pokav_incomplete_evaluation", unname(object$A), unname(object$b),
        if (factor) unname(object$B) else diag(K),
        if (P) unname(object$beta) else matrix(0, 0, J), unname(Y), unname(object$Q),
        if (P) unname(X) else matrix(0, nrow(Y), 0), as.integer(factor),
        if (is.null(T)) matrix(0, 0, K) else unname(T),
        list(threads = as.integer(threads)), PACKAGE = "pokav")
}
