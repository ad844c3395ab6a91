#' Lasso path for the direct interactions of the items
#'
#' Fits the model with interaction matrix `M = A A' + S`, where the diagonal
#' of S holds the item intercepts and its off-diagonal entries are direct
#' interactions between items, penalised by `lambda` times the sum of their
#' absolute values. For each `lambda`, from the largest down, it alternates
#' one line-searched gradient step on the loadings A with one proximal
#' (soft-thresholding) step on S, starting from the previous `lambda`'s
#' solution, until the penalised objective (per person) changes by less than
#' `tol`. With `refit = TRUE` it then refits A and S without penalty on the
#' selected support (the non-zero entries of S and its diagonal), with the
#' support-restricted step, and reports the refitted likelihood.
#'
#' By default the path starts at the smallest `lambda` that keeps every
#' interaction at zero at the starting point (the largest absolute
#' off-diagonal gradient of S) and falls geometrically to
#' `lambda_min_ratio` times that value. The starting point is a base-model
#' fit ([pokav()] with `K` and `Q`), or the fit given as `start`.
#'
#' The pseudo-BIC of a `lambda` is `2 * neg_loglik + log(N) * df`, with
#' `df` the number of free loadings (less K(K-1)/2 for the rotation when all
#' are free), plus the J intercepts, plus the number of non-zero
#' interactions (pairs of items).
#'
#' @inheritParams pokav
#' @param lambda the penalty weights (non-negative; sorted into decreasing
#'   order), or `NULL` for the default sequence.
#' @param nlambda,lambda_min_ratio length and lower end (relative to the
#'   largest) of the default sequence.
#' @param Q the loading mask, as in [pokav()]; by default all loadings are
#'   free (or the mask of `start`).
#' @param start `NULL`, or a base-model fit from [pokav()] of the same items
#'   and K to start from.
#' @param tol the change of the penalised objective (per person) below which
#'   the steps for one `lambda` stop.
#' @param max_iterations the most pairs of steps for one `lambda`.
#' @param refit whether to refit A and S on each selected support.
#' @param t0,rho the first step size of the line searches and their shrink
#'   factor (`0 < rho < 1`); later searches of a block start at its last
#'   accepted step divided by `rho`.
#' @param progress whether to show a progress bar over the path; by default
#'   only in interactive sessions.
#' @return An object of class `"pokav_lasso"`: a list with `path`, a data
#'   frame with one row per `lambda` (`lambda`, the penalised `objective`
#'   and `neg_loglik`, both summed over persons, the number of `nonzero`
#'   interactions, `pseudo_bic`, the number of `iterations`, whether the
#'   steps `converged`, and with `refit` the refitted `refit_neg_loglik`,
#'   which the pseudo-BIC then uses), the lists `A` and `S` of the solutions
#'   (and `refit_A`, `refit_S`), `best` (the row with the smallest
#'   pseudo-BIC), `start` and `call`. Methods: `print`, `plot`.
#' @examples
#' set.seed(5)
#' A <- matrix(0.8, 6, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' Y <- simulate_responses(500, A, S = S)
#' path <- pokav_lasso(Y, K = 1, nlambda = 8)
#' path
#' path$S[[path$best]]
#' plot(path)
#' @export
pokav_lasso <- function(Y, K = 1, lambda = NULL, nlambda = 20, lambda_min_ratio = 0.05,
                        Q = NULL, start = NULL, tol = 1e-6, max_iterations = 1000,
                        refit = FALSE, t0 = 1, rho = 0.5, progress = interactive()) {
  call <- match.call()
  Y <- as_responses(Y)
  N <- nrow(Y)
  J <- ncol(Y)
  K <- check_count(K, "K", 1)
  if (K > J) fail(sprintf("'K' must be at most the number of items, %d, not %d", J, K))
  nlambda <- check_count(nlambda, "nlambda", 1)
  lambda_min_ratio <- check_number(lambda_min_ratio, "lambda_min_ratio", "in (0, 1]",
                                   function(x) x > 0 && x <= 1)
  tol <- check_number(tol, "tol", "> 0", function(x) is.finite(x) && x > 0)
  max_iterations <- check_count(max_iterations, "max_iterations", 1)
  refit <- check_flag(refit, "refit")
  t0 <- check_number(t0, "t0", "> 0", function(x) is.finite(x) && x > 0)
  rho <- check_number(rho, "rho", "in (0, 1)", function(x) x > 0 && x < 1)
  progress <- check_flag(progress, "progress")
  if (!is.null(lambda) &&
      (!is.numeric(lambda) || !length(lambda) || any(!is.finite(lambda)) || any(lambda < 0))) {
    fail(sprintf("'lambda' must be a vector of non-negative numbers, not %s", shown(lambda)))
  }
  if (is.null(start)) {
    start <- pokav(Y, K, Q = Q, show = FALSE)
  } else if (!inherits(start, "pokav") || start$variant != "base" ||
             start$sizes[["items"]] != J || start$sizes[["dimensions"]] != K) {
    fail(sprintf("'start' must be a base-model fit from pokav() with %d items and K = %d, not %s",
                 J, K, if (inherits(start, "pokav"))
                   sprintf("a %s fit with %d items and K = %d", start$variant,
                           start$sizes[["items"]], start$sizes[["dimensions"]])
                 else shown(start)))
  }
  Q <- if (is.null(Q)) unname(start$Q) else loading_mask(Q, J, K, "free")

  Yd <- unname(Y)
  A <- unname(start$A)
  A[Q == 0] <- 0
  S <- diag(unname(start$b), J)
  if (is.null(lambda)) {
    G <- .Call("pokav_grad_S_cpp", A, S, Yd, PACKAGE = "pokav")
    largest <- max(abs(G[row(G) != col(G)]))
    lambda <- largest * exp(seq(0, log(lambda_min_ratio), length.out = nlambda))
  }
  lambda <- sort(as.numeric(lambda), decreasing = TRUE)

  base_df <- sum(Q) - (if (all(Q == 1)) K * (K - 1) / 2 else 0) + J
  rows <- vector("list", length(lambda))
  path_A <- path_S <- refit_A <- refit_S <- vector("list", length(lambda))
  bar <- if (progress) utils::txtProgressBar(min = 0, max = length(lambda), style = 3)
  for (i in seq_along(lambda)) {
    steps <- descend(A, S, Yd, Q, lambda[i], penalised = TRUE, tol, max_iterations, t0, rho)
    A <- steps$A
    S <- steps$S
    nonzero <- sum(S[upper.tri(S)] != 0 | t(S)[upper.tri(S)] != 0)
    neg_loglik <- N * .Call("pokav_neg_loglik_cpp", A, S, Yd, PACKAGE = "pokav")
    row <- data.frame(lambda = lambda[i], objective = N * steps$objective, neg_loglik = neg_loglik,
                      nonzero = nonzero, pseudo_bic = NA_real_, iterations = steps$iterations,
                      converged = steps$converged)
    criterion <- neg_loglik
    if (refit) {
      refitted <- descend(A, S, Yd, Q, 0, penalised = FALSE, tol, max_iterations, t0, rho)
      refit_A[[i]] <- refitted$A
      refit_S[[i]] <- refitted$S
      row$refit_neg_loglik <- criterion <- N * refitted$objective
    }
    row$pseudo_bic <- 2 * criterion + log(N) * (base_df + nonzero)
    rows[[i]] <- row
    path_A[[i]] <- A
    path_S[[i]] <- S
    if (progress) utils::setTxtProgressBar(bar, i)
  }
  if (progress) close(bar)

  path <- do.call(rbind, rows)
  items <- colnames(Y)
  name_A <- function(M) if (!is.null(M)) matrix(M, J, K, dimnames = list(items, paste0("F", seq_len(K))))
  name_S <- function(M) if (!is.null(M)) matrix(M, J, J, dimnames = list(items, items))
  structure(list(path = path, A = lapply(path_A, name_A), S = lapply(path_S, name_S),
                 refit_A = if (refit) lapply(refit_A, name_A),
                 refit_S = if (refit) lapply(refit_S, name_S),
                 best = which.min(path$pseudo_bic), Q = Q, start = start,
                 sizes = c(persons = N, items = J, dimensions = K), call = call),
            class = "pokav_lasso")
}

# Alternating line-searched steps on A and S for one lambda until the
# objective (per person) changes by less than tol: proximal steps on S with
# the penalty, or, without it, gradient steps restricted to the support of
# S and its diagonal. Each search starts one shrink above the step its block
# accepted last, so that steps can grow again where the objective allows.
descend <- function(A, S, Y, Q, lambda, penalised, tol, max_iterations, t0, rho) {
  objective <- function(A, S) {
    if (penalised) .Call("pokav_obj_cpp", A, S, Y, lambda, PACKAGE = "pokav")
    else .Call("pokav_neg_loglik_cpp", A, S, Y, PACKAGE = "pokav")
  }
  Z <- 1 * (S != 0)
  diag(Z) <- 1
  value <- objective(A, S)
  converged <- FALSE
  step_A <- step_S <- t0
  for (iteration in seq_len(max_iterations)) {
    moved_A <- .Call("pokav_Update_A_cpp", A, S, Q, Y, step_A, rho, PACKAGE = "pokav")
    A <- moved_A[[1]]
    moved_S <- if (penalised) .Call("pokav_Update_S_cpp", A, S, lambda, Y, step_S, rho, PACKAGE = "pokav")
               else .Call("pokav_Update_S_supp_cpp", A, S, Z, Y, step_S, rho, PACKAGE = "pokav")
    S <- moved_S[[1]]
    step_A <- moved_A[[2]] / rho
    step_S <- moved_S[[2]] / rho
    previous <- value
    value <- objective(A, S)
    if (abs(previous - value) < tol) {
      converged <- TRUE
      break
    }
  }
  list(A = A, S = S, objective = value, iterations = iteration, converged = converged)
}

#' @export
print.pokav_lasso <- function(x, digits = 3, ...) {
  cat(sprintf("pokav lasso path: %d values of lambda, K = %d; %d persons, %d items\n",
              nrow(x$path), x$sizes[["dimensions"]], x$sizes[["persons"]], x$sizes[["items"]]))
  nonzero <- x$path$nonzero[x$best]
  cat(sprintf("Smallest pseudo-BIC at lambda = %.4g (row %d, %d non-zero %s)\n\n",
              x$path$lambda[x$best], x$best, nonzero, ngettext(nonzero, "interaction", "interactions")))
  print(format(x$path, digits = digits), row.names = FALSE)
  if (!all(x$path$converged)) {
    cat("\nSome values of lambda reached max_iterations before the objective settled.\n")
  }
  invisible(x)
}

#' Plot a lasso path
#'
#' `which = "bic"` draws the pseudo-BIC against log(lambda), with the number
#' of non-zero interactions on the top axis and the best lambda marked;
#' `which = "path"` draws every interaction of S (one line per pair of
#' items) against log(lambda).
#'
#' @param x a path from [pokav_lasso()].
#' @param which `"bic"` or `"path"`.
#' @param main the title.
#' @param ... further arguments for [graphics::plot()] or
#'   [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(6)
#' A <- matrix(0.8, 5, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' path <- pokav_lasso(simulate_responses(400, A, S = S), nlambda = 6)
#' plot(path, which = "path")
#' @export
plot.pokav_lasso <- function(x, which = c("bic", "path"), main = NULL, ...) {
  which <- match.arg(which)
  log_lambda <- log(x$path$lambda)
  if (which == "bic") {
    # Room above the plot for the axis of non-zero counts and the title.
    margins <- graphics::par("mar")
    old <- graphics::par(mar = c(margins[1:2], max(margins[3], 5), margins[4]))
    on.exit(graphics::par(old))
    graphics::plot(log_lambda, x$path$pseudo_bic, type = "b", pch = 19,
                   xlab = "log(lambda)", ylab = "pseudo-BIC", main = "", ...)
    graphics::abline(v = log_lambda[x$best], lty = 2)
    graphics::axis(3, at = log_lambda, labels = x$path$nonzero, cex.axis = 0.7)
    graphics::mtext("non-zero interactions", side = 3, line = 2, cex = 0.8)
    graphics::title(main = main, line = 3.5)
  } else {
    pairs <- upper.tri(x$S[[1]])
    entries <- do.call(rbind, lapply(x$S, function(S) S[pairs]))
    graphics::matplot(log_lambda, entries, type = "l", lty = 1, xlab = "log(lambda)",
                      ylab = "interaction S[j, k]", main = main, ...)
    graphics::abline(h = 0, col = "grey")
  }
  invisible(x)
}
