#' Lasso path for the direct interactions of the items
#'
#' Fits the model with interaction matrix `M = A A' + S`, where the diagonal
#' of S holds the item intercepts and its off-diagonal entries are direct
#' interactions between items, penalised by `lambda` times the sum of their
#' absolute values (per person, both triangles of S, so `2 * lambda` per
#' pair of items). For each `lambda`, from the largest down, the loadings A,
#' the intercepts and the interactions are fitted jointly with the package's
#' L-BFGS optimiser in its orthant-wise mode for the penalty, starting from
#' the previous `lambda`'s solution; the whole path runs in one native call.
#' With `refit = TRUE` each selected support (the non-zero interactions) is
#' then refitted with A and the intercepts, without penalty, the other
#' interactions fixed at 0, and the pseudo-BIC uses the refitted likelihood
#' (a support that repeats the previous `lambda`'s keeps its refit).
#'
#' By default the path starts at `lambda_max`, the largest absolute
#' off-diagonal derivative of the per-person negative pseudo-log-likelihood
#' with respect to S at the starting point: with A and the intercepts at the
#' base-model optimum, the smallest `lambda` that keeps every interaction at
#' zero. It falls geometrically to `lambda_min_ratio` times that value. The
#' starting point is a base-model fit ([pokav()] with `K`, `Q` and
#' `control`), or the fit given as `start`.
#'
#' With `screen = TRUE`, as glmnet does, each `lambda` is first fitted on the
#' pairs that the sequential strong rule keeps: those already non-zero and
#' those whose derivative at the previous solution is at least
#' `2 * lambda - previous lambda` in size. Then every pair left out is
#' checked against the optimality condition (its derivative at most
#' `lambda` in size); any that fail join, and the fit repeats.
#'
#' The optimiser's settings (`control`, see [pokav_control()]) apply to the
#' fit of each `lambda` and to each refit; its gradient test there uses the
#' pseudo-gradient of the penalised objective. A `lambda` counts as
#' converged only when the optimiser's own tests ended its fit; a path with
#' unconverged values gives a warning. An interrupt (Esc or Ctrl-C) ends the
#' whole call, as in [pokav()] (and so the initial fit's interrupt too): its
#' condition, of class `"interrupt"`, carries as `fit` the path up to the
#' `lambda` it came in (a fit cut short as not converged), with
#' `interrupted = TRUE`; `tryCatch(pokav_lasso(Y), interrupt = function(e)
#' e$fit)` keeps it.
#'
#' The pseudo-BIC of a `lambda` is `2 * neg_loglik + log(N) * df`, with
#' `df` the number of free loadings (less K(K-1)/2 for the rotation when all
#' are free), plus the J intercepts, plus the number of non-zero
#' interactions (pairs of items).
#'
#' @inheritParams pokav
#' @param Y the responses: a persons x items matrix (or data frame) of 0 and
#'   1, numeric or logical, without NA (the path refuses missing responses:
#'   a direct interaction couples two items' responses beyond the traits,
#'   which the fits of incomplete responses integrate the missing ones out
#'   given).
#' @param lambda the penalty weights (non-negative; sorted into decreasing
#'   order), or `NULL` for the default sequence.
#' @param nlambda,lambda_min_ratio length (at most
#'   10000; the path keeps a solution per value)
#'   and lower end (relative to the largest) of the default sequence.
#' @param Q the loading mask, as in [pokav()]; by default all loadings are
#'   free (or the mask of `start`).
#' @param start `NULL`, or a base-model fit from [pokav()] of the same items
#'   and K to start from.
#' @param refit whether to refit A, the intercepts and the interactions on
#'   each selected support without penalty.
#' @param screen whether to fit each `lambda` on a screened set of pairs
#'   first (see Details); the solutions are those of fitting every pair.
#' @param control the optimiser's settings for every fit of the path, a list
#'   from [pokav_control()] (or a list of some of its arguments).
#' @param threads the number of threads of each evaluation, as in [pokav()].
#' @param progress whether to show a progress bar over the path; by default
#'   only in interactive sessions.
#' @return An object of class `"pokav_lasso"`: a list with `path`, a data
#'   frame with one row per `lambda` reached (`lambda`, the penalised
#'   `objective` and `neg_loglik`, both summed over persons, the number of
#'   `nonzero` interactions, `pseudo_bic`, the number of pairs fitted
#'   (`active`; all of them without `screen`), the optimiser's `iterations` and
#'   `evaluations`, its `status` (what ended the fit, as in [pokav()]'s
#'   `optim$status_name`), whether the fit `converged`, and with `refit` the
#'   refitted `refit_neg_loglik`, which the pseudo-BIC then uses, and
#'   `refit_converged`), the lists `A` and `S` of the solutions (and
#'   `refit_A`, `refit_S`), `best` (the row with the smallest pseudo-BIC),
#'   `lambda_max`, `converged` (every fit of the path converged),
#'   `interrupted`, `elapsed` (seconds), `control`, `Q`, `start`, `sizes`,
#'   `call` and the responses `Y`. Methods: `print`, `plot`.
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
                        Q = NULL, start = NULL, refit = FALSE, screen = TRUE,
                        control = pokav_control(), progress = interactive(),
                        threads = default_threads()) {
  call <- match.call()
  if (anyNA(Y)) {
    fail(paste0("pokav_lasso() needs complete responses: the fits of incomplete responses integrate ",
                "each missing response out given the traits alone, and a direct interaction between ",
                "two items couples their responses beyond the traits, so the construction does not ",
                "extend to the lasso's interactions; fit the complete rows, Y[complete.cases(Y), ]"))
  }
  inputs <- fit_inputs(Y, K, Q, control, progress, "free", "progress")
  Y <- inputs$Y
  K <- inputs$K
  control <- inputs$control
  progress <- inputs$show
  N <- nrow(Y)
  J <- ncol(Y)
  nlambda <- check_bounded_count(nlambda, "nlambda", 1)
  lambda_min_ratio <- check_number(lambda_min_ratio, "lambda_min_ratio", "in (0, 1]",
                                   function(x) x > 0 && x <= 1)
  refit <- check_flag(refit, "refit")
  screen <- check_flag(screen, "screen")
  threads <- check_count(threads, "threads", 1)
  if (!is.null(lambda) &&
      (!is.numeric(lambda) || !length(lambda) || any(!is.finite(lambda)) || any(lambda < 0))) {
    fail(sprintf("'lambda' must be a vector of non-negative numbers, not %s", shown(lambda)))
  }
  if (is.null(start)) {
    # The responses' warnings were given above.
    start <- withCallingHandlers(
      pokav(Y, K, Q = inputs$Q, control = control, show = FALSE, threads = threads),
      pokav_items_warning = function(w) invokeRestart("muffleWarning"))
  } else if (!inherits(start, "pokav") || start$variant != "base" ||
             start$sizes[["items"]] != J || start$sizes[["dimensions"]] != K) {
    fail(sprintf("'start' must be a base-model fit from pokav() with %d items and K = %d, not %s",
                 J, K, if (inherits(start, "pokav"))
                   sprintf("a %s fit with %d items and K = %d", start$variant,
                           start$sizes[["items"]], start$sizes[["dimensions"]])
                 else shown(start)))
  }
  Q <- if (is.null(Q)) unname(start$Q) else inputs$Q
  lambda <- if (is.null(lambda)) numeric(0) else sort(as.numeric(lambda), decreasing = TRUE)

  settings <- c(control, list(nlambda = nlambda, lambda_min_ratio = lambda_min_ratio, refit = refit,
                              screen = screen, progress = progress, threads = threads))
  elapsed <- system.time(result <- .Call(
    "pokav_lasso_path", unname(start$A), unname(start$b), Y, Q, lambda, settings,
    PACKAGE = "pokav"))[["elapsed"]]

  reached <- length(result$lambda)
  path <- data.frame(lambda = drop(result$lambda), objective = drop(result$objective),
                     neg_loglik = drop(result$neg_loglik), nonzero = as.integer(result$nonzero),
                     pseudo_bic = NA_real_, active = as.integer(result$active), iterations = as.integer(result$iterations),
                     evaluations = as.integer(result$evaluations), status = result$status_name,
                     converged = result$converged == 1)
  criterion <- path$neg_loglik
  if (refit) {
    path$refit_neg_loglik <- criterion <- drop(result$refit_neg_loglik)
    path$refit_converged <- drop(result$refit_converged) == 1
  }
  path$pseudo_bic <- 2 * criterion + log(N) * (parameter_count(Q, FALSE, 0) + path$nonzero)
  warn_path(result)

  items <- colnames(Y)
  solutions_A <- function(A) {
    lapply(seq_len(reached), function(i) {
      matrix(A[, i], J, K, dimnames = list(items, paste0("F", seq_len(K))))
    })
  }
  solutions_S <- function(b, interactions) {
    lapply(seq_len(reached), function(i) {
      S <- diag(b[, i], J)
      S[upper.tri(S)] <- interactions[, i]
      S[lower.tri(S)] <- t(S)[lower.tri(S)]
      dimnames(S) <- list(items, items)
      S
    })
  }
  converged <- all(path$converged) && (!refit || all(path$refit_converged))
  fit <- structure(list(path = path, A = solutions_A(result$A),
                 S = solutions_S(result$b, result$interactions),
                 refit_A = if (refit) solutions_A(result$refit_A),
                 refit_S = if (refit) solutions_S(result$refit_b, result$refit_interactions),
                 best = which.min(path$pseudo_bic), lambda_max = result$lambda_max,
                 converged = converged, interrupted = result$interrupted, elapsed = elapsed,
                 control = control, Q = Q, start = start,
                 sizes = c(persons = N, items = J, dimensions = K), call = call, Y = Y),
            class = "pokav_lasso")
  if (result$interrupted) {
    interrupted_call(sprintf(paste0("the lasso path was interrupted at lambda %d of %d; the ",
                                    "condition's 'fit' holds the values reached"),
                             reached, if (length(lambda)) length(lambda) else nlambda), fit)
  }
  fit
}

# The warnings of a path, glm()'s way: the first fit and the first refit
# that did not converge, with the count of such values (an interrupted path
# says so through interrupted_call()).
warn_path <- function(result) {
  reached <- length(result$lambda)
  rows <- seq_len(reached - result$interrupted)
  warn_runs <- function(prefix, what) {
    converged <- result[[paste0(prefix, "converged")]]
    unconverged <- rows[converged[rows] != 1]
    if (!length(unconverged)) return(invisible())
    first <- unconverged[1]
    status <- result[[paste0(prefix, "status_name")]][first]
    report <- list(converged = FALSE, interrupted = FALSE, status_name = status,
                   message = describe_status(status),
                   iterations = result[[paste0(prefix, "iterations")]][first])
    warn_unconverged(report, sprintf("%s at lambda = %.4g (value %d of %d; %d such %s in all)",
                                     what, result$lambda[first], first, reached, length(unconverged),
                                     ngettext(length(unconverged), "value", "values")))
  }
  warn_runs("", "the penalised fit")
  if (!is.null(result$refit_converged)) warn_runs("refit_", "the refit")
}

#' @export
print.pokav_lasso <- function(x, digits = 3, ...) {
  cat(sprintf("pokav lasso path: %d values of lambda, K = %d; %d persons, %d items\n",
              nrow(x$path), x$sizes[["dimensions"]], x$sizes[["persons"]], x$sizes[["items"]]))
  nonzero <- x$path$nonzero[x$best]
  cat(sprintf("Smallest pseudo-BIC at lambda = %.4g (row %d, %d non-zero %s)\n\n",
              x$path$lambda[x$best], x$best, nonzero, ngettext(nonzero, "interaction", "interactions")))
  print(format(x$path, digits = digits), row.names = FALSE)
  if (x$interrupted) cat("\nThe path was interrupted: it holds the values of lambda reached.\n")
  if (!x$converged) cat("\nSome fits of the path did not converge: see the status column.\n")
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
