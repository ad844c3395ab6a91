# Fits and evaluations on responses with missing entries (NA): the
# pseudo-likelihood of the observed responses, each person's missing
# responses summed out exactly where they are few enough, else integrated
# out around the posterior mode of the traits (see ?pokav, ?missing_loglik
# and src/kernels/incomplete_pass.h).

# The most missing responses of a person that exact_limit may allow: the
# exact route's cost doubles with each.
most_exact <- 24L

check_exact_limit <- function(exact_limit) {
  limit <- check_count(exact_limit, "exact_limit", 0)
  if (limit > most_exact) {
    fail(sprintf(paste0("'exact_limit' must be at most %d: summing out n missing responses exactly ",
                        "visits 2^n patterns per person, not %d"), most_exact, limit))
  }
  limit
}

# The native setting: the most missing responses summed out exactly, or -1
# for the expansion alone.
route_limit <- function(na_method, exact_limit) if (na_method == "exact") exact_limit else -1L

# That setting of a fit (-1 for a fit of complete responses, which has no
# use for it).
fit_route_limit <- function(object) {
  record <- object$incomplete
  if (is.null(record)) -1L else route_limit(record$method, record$exact_limit)
}

# What a fit on incomplete responses keeps beside the usual record: the
# count of missing responses and rows, the route and how many persons took
# each, each person's pseudo-log-likelihood and expansion point at the
# estimate (of the returned loadings, which settle_fit may have rotated), from
# the fit's incomplete pass there (`state`, of incomplete_state()).
incomplete_record <- function(fit, na_method, exact_limit, state) {
  Y <- fit$Y
  missing <- is.na(Y)
  per_row <- rowSums(missing)
  limit <- route_limit(na_method, exact_limit)
  list(missing = sum(missing), responses = length(Y),
       incomplete_rows = sum(per_row > 0),
       method = na_method, exact_limit = exact_limit,
       exact_persons = sum(per_row > 0 & per_row <= limit),
       expansion_persons = sum(per_row > limit),
       not_concave = sum(!concave_posterior(fit, missing) & per_row > limit),
       per_person = stats::setNames(drop(state$per_person), rownames(Y)),
       T = matrix(state$T, nrow(Y), dimnames = list(rownames(Y), colnames(fit$A))))
}

# Whether each person's log posterior of the traits given the observed
# responses, h(theta) = theta'W'y_obs + sum over missing m of
# log(1 + exp(r_m'theta + a_m)) - theta'theta / 2, is concave everywhere:
# its curvature is I - sum_m w_m r_m r_m' with w_m in (0, 1/4], so it is
# where I - sum_m r_m r_m' / 4 is positive definite. Then the mode is unique
# and moves smoothly with the parameters; elsewhere h can have two maxima,
# the mode found can change as the parameters move, and the Laplace
# expansion around one of them misses the other's mass. By missingness
# pattern, since that alone decides it.
concave_posterior <- function(fit, missing = is.na(fit$Y)) {
  W <- if (is.null(fit$B)) fit$A else fit$A %*% fit$B
  patterns <- unique(missing)
  concave <- apply(patterns, 1, function(m) {
    if (!any(m)) return(TRUE)
    Wm <- W[m, , drop = FALSE]
    min(eigen(diag(ncol(W)) - crossprod(Wm) / 4, symmetric = TRUE, only.values = TRUE)$values) > 0
  })
  key <- function(x) apply(x, 1, function(r) paste(as.integer(r), collapse = ""))
  concave[match(key(missing), key(patterns))]
}

# ", 1143 missing responses (4.7%) in 800 incomplete rows" and the routes
# they took for print() and summary(), or "".
missing_note <- function(x) {
  record <- x$incomplete
  if (is.null(record)) return("")
  # Fits of an earlier version have no routes recorded: all took the expansion.
  exact <- if (is.null(record$exact_persons)) 0L else record$exact_persons
  expansion <- record$incomplete_rows - exact
  sprintf(", %d missing %s (%.1f%%) in %d incomplete %s\n%s%s", record$missing,
          ngettext(record$missing, "response", "responses"),
          100 * record$missing / record$responses, record$incomplete_rows,
          ngettext(record$incomplete_rows, "row", "rows"),
          if (expansion == 0) "Missing responses summed out exactly in every incomplete row"
          else if (exact == 0) "Missing responses integrated out by the expansion in every incomplete row"
          else sprintf("Missing responses summed out exactly in %d incomplete %s, by the expansion in %d",
                       exact, ngettext(exact, "row", "rows"), expansion),
          if (expansion > 0 && isTRUE(record$not_concave > 0))
            sprintf(" (%d with a posterior that may have two modes)", record$not_concave) else "")
}

# The incomplete pass at the fit's estimate on responses Y (the fit's by
# default) and covariates X: per person the pseudo-log-likelihood, the
# expansion points (posterior modes), the traits' covariances and every
# item's logit given the other observed responses, in the coordinates of
# W = A (A B with the factor). Persons with at most exact_limit missing
# responses (and no given T) take the exact route.
incomplete_state <- function(object, Y = object$Y, X = object$X, T = NULL,
                             threads = default_threads(), exact_limit = fit_route_limit(object)) {
  K <- object$sizes[["dimensions"]]
  .Call("pokav_incomplete_evaluation", Y, native_model(object),
        native_covariates(if (!is.null(object$beta)) X, nrow(Y)),
        if (is.null(T)) matrix(0, 0, K) else unname(T),
        list(threads = as.integer(threads), exact_limit = as.integer(exact_limit)), PACKAGE = "pokav")
}
