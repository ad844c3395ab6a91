#' Simulate responses from given model matrices
#'
#' Draws `n` response vectors by Gibbs sampling: each starts from fair coin
#' flips and is swept `sweeps` times, every item redrawn from its logistic
#' probability given the other items, with logit
#' `0.5 * M[j, j] + sum(M[j, -j] * y[-j])` (plus `(X %*% beta)[i, j]` with
#' covariates), where `M = A A' + S`, or `M = A B B' A' + S` with a factor B.
#' The draws come from R's random-number generator, so `set.seed()` makes
#' them reproducible.
#'
#' The interaction part is `S`, or `diag(b)` (the intercepts of the fits of
#' [pokav()]); give one of them, or neither for `S = 0`. With covariates,
#' response vector i is drawn with row i of `X`, so `n` is `nrow(X)`.
#'
#' @param n the number of response vectors (persons) to draw; with `X` it
#'   may be left out and must otherwise equal `nrow(X)`.
#' @param A the items x K loadings.
#' @param b the item intercepts (one per item), giving `S = diag(b)`.
#' @param S an items x items interaction matrix, used as it is.
#' @param B optional K x K factor: the latent covariance is `B B'`.
#' @param beta,X optional covariate coefficients (covariates x items) and
#'   covariates (persons x covariates), given together.
#' @param sweeps the number of Gibbs sweeps per response vector.
#' @return An `n` x items matrix of 0 and 1.
#' @examples
#' set.seed(7)
#' A <- matrix(c(1, 0.8, 1.2, 0.9), ncol = 1)
#' Y <- simulate_responses(200, A, b = -rowSums(A %*% t(A)))
#' colMeans(Y)
#' X <- cbind(age = rnorm(200))
#' Yx <- simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = matrix(0.5, 1, 4), X = X)
#' colMeans(Yx)
#' @export
simulate_responses <- function(n, A, b = NULL, S = NULL, B = NULL, beta = NULL, X = NULL,
                               sweeps = 100) {
  A <- check_shape(A, "A", NA, NA, "items x dimensions")
  J <- nrow(A)
  K <- ncol(A)
  if (J < 1 || K < 1) fail(sprintf("'A' must have at least one row and one column, not %d x %d", J, K))
  if (!is.null(b) && !is.null(S)) fail("give either 'b' (S = diag(b)) or 'S', not both")
  S <- if (!is.null(S)) check_shape(S, "S", J, J, "items x items, as rows of 'A'")
       else diag(if (is.null(b)) 0 else check_vector(b, "b", J, "one per row of 'A'"), J)
  if (!is.null(B)) B <- check_shape(B, "B", K, K, "dimensions x dimensions, as columns of 'A'")
  if (is.null(beta) != is.null(X)) fail("'beta' and 'X' go together: give both or neither")
  if (!is.null(X)) {
    beta <- check_shape(beta, "beta", NA, J, "covariates x items, as rows of 'A'")
    X <- check_shape(X, "X", NA, nrow(beta), "persons x covariates, as rows of 'beta'")
    if (missing(n)) n <- nrow(X)
    if (!identical(check_count(n, "n", 0), nrow(X))) {
      fail(sprintf("'n' must be nrow(X), %d, as person i is drawn with row i of 'X', not %s",
                   nrow(X), shown(n)))
    }
  } else if (missing(n)) {
    fail("'n', the number of response vectors to draw, is missing")
  }
  n <- check_count(n, "n", 0)
  sweeps <- check_count(sweeps, "sweeps", 0)

  items <- if (is.null(rownames(A))) paste0("item", seq_len(J)) else rownames(A)
  A <- unname(A)
  S <- unname(S)
  draws <- if (!is.null(X)) {
    # With covariates the factor folds into the loadings: (A B)(A B)' = A B B' A'.
    if (!is.null(B)) A <- A %*% unname(B)
    .Call("pokav_sample_flag_cpp1", A, S, unname(beta), unname(X), n, sweeps, PACKAGE = "pokav")
  } else if (!is.null(B)) {
    # This sampler's inner matrix enters once, as A B A'.
    .Call("pokav_sample_flag_cpp22", A, S, tcrossprod(unname(B)), n, sweeps, PACKAGE = "pokav")
  } else {
    .Call("pokav_sample_flag_cpp", A, S, n, sweeps, PACKAGE = "pokav")
  }
  colnames(draws) <- items
  draws
}

#' Simulate responses from a pokav fit
#'
#' Draws `nsim` response matrices from the fitted model by Gibbs sampling
#' (see [simulate_responses()]), each with `n` persons; for the models with
#' covariates person i is drawn with the covariates of person i of the fit,
#' so `n` is the number of persons of the fit.
#'
#' @param object a fit from [pokav()].
#' @param nsim the number of response matrices.
#' @param seed `NULL` to continue R's random-number stream, or a seed for
#'   [set.seed()]; R's stream is then restored afterwards, as in
#'   [stats::simulate()].
#' @param sweeps the number of Gibbs sweeps per response vector.
#' @param n the number of persons per matrix (by default that of the fit).
#' @param ... not used.
#' @return A list of `nsim` matrices of 0 and 1 (persons x items), named
#'   `sim_1`, `sim_2`, ..., with the attribute `"seed"` as in
#'   [stats::simulate()].
#' @examples
#' set.seed(8)
#' A <- matrix(c(1, 1.2, 0.8, 1), ncol = 1)
#' Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' sims <- simulate(fit, nsim = 2, seed = 1)
#' sapply(sims, colMeans)
#' @importFrom stats simulate
#' @export
simulate.pokav <- function(object, nsim = 1, seed = NULL, sweeps = 100, n = NULL, ...) {
  nsim <- check_count(nsim, "nsim", 1)
  persons <- object$sizes[["persons"]]
  if (is.null(n)) n <- persons
  n <- check_count(n, "n", 0)
  if (!is.null(object$X) && n != persons) {
    fail(sprintf("'n' must be %d for a fit with covariates (person i is drawn with row i of its X), not %d",
                 persons, n))
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  draws <- lapply(seq_len(nsim), function(i) {
    simulate_responses(n, object$A, S = interaction_matrix(object), B = object$B, beta = object$beta,
                       X = object$X, sweeps = sweeps)
  })
  structure(stats::setNames(draws, paste0("sim_", seq_len(nsim))), seed = state)
}
