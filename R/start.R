# Starting values of the fits.

# Principal-component loadings of the items: the K leading eigenvectors of
# cor(Y), scaled by the square roots of their eigenvalues, rotated so that the
# leading K x K block is lower triangular with a positive diagonal (a
# rotation leaves A A' unchanged and suits the lower-triangular mask), then
# set to 0 where Q is 0. The threaded BLAS behind eigen() and %*% may round
# the last bits differently from run to run; the start is rounded to 10
# significant digits so that a fit is the same whatever the BLAS threads.
start_loadings <- function(Y, K, Q, scan = NULL) {
  e <- eigen(item_correlations(Y, scan), symmetric = TRUE)
  A <- e$vectors[, seq_len(K), drop = FALSE] %*% diag(sqrt(pmax(e$values[seq_len(K)], 0)), K)
  A <- A %*% qr.Q(qr(t(A[seq_len(K), , drop = FALSE])))
  A <- A %*% diag(ifelse(diag(A)[seq_len(K)] < 0, -1, 1), K)
  A[seq_len(K), ][upper.tri(diag(K))] <- 0
  A[Q == 0] <- 0
  signif(A, 10)
}

# cor(Y) of complete 0/1 responses from the counts of ones and of pairs of
# ones, counted by one native pass over Y where R holds it (no copy, whatever
# its storage type): whole numbers, the same for any BLAS. With missing
# responses the pairwise-complete correlations, 0 for a pair of items that no
# person answered both of (as in a booklet design) or where one of them is
# constant among those who did. The pairs are the scan's (response_scan())
# where it counted them.
item_correlations <- function(Y, scan = NULL) {
  if (anyNA(Y)) {
    R <- suppressWarnings(stats::cor(Y, use = "pairwise.complete.obs"))
    R[is.na(R)] <- 0
    diag(R) <- 1
    return(R)
  }
  pairs <- if (!is.null(scan$pairs)) scan$pairs else response_scan(Y, pairs = TRUE)$pairs
  p <- diag(pairs) / nrow(Y)
  stats::cov2cor(pairs / nrow(Y) - tcrossprod(p))
}

# Intercepts that reproduce each item's mean (of its observed responses) at
# the average person: item j's
# logit at the item means p is 0.5 * (|A_j|^2 + b_j) + sum_k L(j, k) p_k
# (k != j) with L = A B B' A', set equal to logit(p_j).
start_intercepts <- function(Y, A, B, scan = response_scan(Y)) {
  p <- scan$ones / scan$observed
  L <- tcrossprod(A %*% B)
  crossed <- drop((L - diag(diag(L))) %*% p)
  signif(2 * (stats::qlogis(p) - crossed) - diag(L), 10)
}

# The starting values of a fit: those given in `start` (a list with any of A,
# b, B, beta, or an earlier fit), the defaults for the rest (B the identity,
# beta zero). Loadings where Q is 0 start, and stay, at 0. `scan` is what
# a pass over Y counted (response_scan(), with the pairs of ones where
# default_loadings(start)), where the caller has it.
start_values <- function(start, Y, K, Q, X, factor, scan = response_scan(Y)) {
  J <- ncol(Y)
  P <- if (is.null(X)) 0L else ncol(X)
  if (inherits(start, "pokav")) start <- start[c("A", "b", "B", "beta")]
  if (is.null(start)) start <- list()
  if (!is.list(start)) {
    fail(sprintf("'start' must be a list with elements among A, b, B, beta, or a pokav fit, not %s",
                 shown(start)))
  }
  # (The direct interactions' start is pair_start()'s.)
  paired <- if (is.null(names(start))) FALSE else names(start) %in% c("pairs", "interactions")
  start <- start[!vapply(start, is.null, TRUE) & !paired]
  unknown <- setdiff(names(start), c("A", "b", "B", "beta"))
  if (length(start) && (is.null(names(start)) || length(unknown))) {
    fail(sprintf("'start' must have elements named among A, b, B, beta, not %s",
                 paste(if (length(unknown)) unknown else "unnamed elements", collapse = ", ")))
  }
  if (!factor && !is.null(start[["B"]])) fail("'start$B' is given, but the model has no factor B (factor = FALSE)")
  if (P == 0 && !is.null(start[["beta"]])) fail("'start$beta' is given, but the model has no covariates (X = NULL)")

  A <- if (is.null(start[["A"]])) start_loadings(Y, K, Q, scan)
       else check_shape(start[["A"]], "start$A", J, K, "items x dimensions")
  A[Q == 0] <- 0
  B <- if (!factor) diag(K)
       else if (is.null(start[["B"]])) diag(K)
       else check_unit_lower(check_shape(start[["B"]], "start$B", K, K, "dimensions x dimensions"))
  b <- if (is.null(start[["b"]])) start_intercepts(Y, A, B, scan)
       else check_vector(start[["b"]], "start$b", J, "one per item")
  beta <- if (P == 0) NULL
          else if (is.null(start[["beta"]])) matrix(0, P, J)
          else check_shape(start[["beta"]], "start$beta", P, J, "covariates x items")
  list(A = unname(A), b = unname(b), B = if (factor) unname(B), beta = unname(beta))
}

# Whether start_values() takes the loadings from start_loadings(), whose
# correlations count the pairs of ones (an invalid start is refused there).
default_loadings <- function(start) is.null(start) || (is.list(start) && is.null(start[["A"]]))

# The fits estimate only the entries of B below its diagonal and use ones on
# it and zeros above it, so a start with other values there would not be the
# matrix that the fit starts from.
check_unit_lower <- function(B) {
  if (any(diag(B) != 1) || any(B[upper.tri(B)] != 0)) {
    fail("'start$B' must be unit lower triangular (ones on the diagonal, zeros above it)")
  }
  B
}
