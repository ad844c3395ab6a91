# Choosing the number of dimensions by cross-validated pseudo-likelihood.

# Each person's pseudo-log-likelihood under a fit: the sum over items of
# the log-probability of the response given the others; with missing
# responses, that of the observed ones, as the fits of incomplete responses
# take it.
person_pseudo_loglik <- function(object, Y, X = NULL) {
  if (anyNA(Y)) {
    # A fit of complete responses evaluates incomplete ones by pokav()'s
    # default route.
    limit <- if (is.null(object$incomplete)) formals(pokav)$exact_limit else fit_route_limit(object)
    return(drop(incomplete_state(object, Y, X, threads = 1L, exact_limit = limit)$per_person))
  }
  object$Y <- Y
  object$X <- X
  eta <- item_logits(object)
  rowSums(Y * eta - log1p(exp(-abs(eta))) - pmax(eta, 0))
}

#' Choose the number of dimensions by cross-validation
#'
#' Splits the persons into `folds` groups; for each number of dimensions in
#' `K` and each group, fits [pokav()] to the other groups and evaluates the
#' pseudo-log-likelihood of the held-out group's responses at that fit. The
#' held-out pseudo-log-likelihood per person, averaged over all persons,
#' estimates how well each K predicts the responses of new persons (each
#' response given the others); the largest chooses K. Beside it, the
#' pseudo-BIC of the fit to all persons. The fits run over `cores` forked
#' processes (on Windows one after another), each on one thread.
#'
#' With missing responses the fits are those of [pokav()] on incomplete
#' responses, and a held-out person's pseudo-log-likelihood is that of the
#' person's observed responses, as those fits take it; persons without an
#' observed response are left out.
#'
#' @param Y the responses, as in [pokav()].
#' @param K the numbers of dimensions to compare.
#' @param folds the number of groups, or a vector giving each person's group.
#' @param X,factor,control as in [pokav()]; the mask is `"free"` without the
#'   factor and `"lower"` with it.
#' @param cores the number of forked processes, by default
#'   `getOption("mc.cores", 1L)` (the result is the same for any number).
#' @param x a result of `pokav_cv()`.
#' @param digits the number of significant digits printed.
#' @param ... not used.
#' @return An object of class `"pokav_cv"`: a list with `table` (one row per
#'   K: the mean held-out pseudo-log-likelihood per person `cv`, its standard
#'   error `cv_se` over persons, the standard error of its difference from
#'   the best K's, paired by person, `difference_se`, the full fit's
#'   pseudo-BIC `bic` and `df`, and the number of fits that did not
#'   converge), `best_cv`, `best_cv_1se` (the smallest K within one
#'   `difference_se` of the best), `best_bic`, the `folds` used and the
#'   full-data `fits`.
#' @seealso [anova.pokav()], [BIC()]
#' @examples
#' set.seed(17)
#' A <- cbind(c(1, 0.9, 1.1, 0.8, 0, 0, 0, 0), c(0, 0, 0, 0, 1, 0.9, 1.1, 0.8))
#' Y <- simulate_responses(600, A, b = -rowSums(A %*% t(A)))
#' pokav_cv(Y, K = 1:2, folds = 3, cores = 1)
#' @export
pokav_cv <- function(Y, K = 1:4, folds = 5, X = NULL, factor = FALSE, control = pokav_control(),
                     cores = getOption("mc.cores", 1L)) {
  Y <- as_responses(Y, allow_na = TRUE)
  if (!is.null(X)) X <- check_shape(X, "X", nrow(Y), NA, "one row per person of 'Y'")
  kept <- answered_persons(Y, X, "pokav_cv()")
  if (length(folds) == nrow(Y) && length(folds) > 1) folds <- folds[kept$answered]
  Y <- kept$Y
  X <- kept$X
  N <- nrow(Y)
  if (!is.numeric(K) || !length(K) || anyNA(K) || any(K < 1 | K != round(K))) {
    fail(sprintf("'K' must be whole numbers of dimensions of at least 1, not %s", shown(K)))
  }
  K <- sort(unique(as.integer(K)))
  if (length(folds) == 1) {
    folds <- check_count(folds, "folds", 2)
    if (folds > N) fail(sprintf("'folds' must be at most the number of persons, %d, not %d", N, folds))
    folds <- sample(rep_len(seq_len(folds), N))
  } else if (length(folds) != N || anyNA(folds)) {
    fail(sprintf("'folds' must be a number of groups or one group per person (%d), not %s", N, shown(folds)))
  }
  groups <- unique(folds)
  if (length(groups) < 2) fail("'folds' must have at least two groups")
  cores <- check_count(cores, "cores", 1)
  if (.Platform$OS.type == "windows") cores <- 1L
  factor <- check_flag(factor, "factor")
  tasks <- expand.grid(group = c(NA, seq_along(groups)), K = K)
  run <- function(t) {
    group <- tasks$group[t]
    train <- if (is.na(group)) rep(TRUE, N) else folds != groups[group]
    warned <- FALSE
    fit <- withCallingHandlers(
      pokav(Y[train, , drop = FALSE], K = tasks$K[t], X = if (!is.null(X)) X[train, , drop = FALSE],
            factor = factor, control = control, progress = FALSE, threads = 1L),
      warning = function(w) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      })
    held_out <- if (!is.na(group)) {
      person_pseudo_loglik(fit, Y[!train, , drop = FALSE], if (!is.null(X)) X[!train, , drop = FALSE])
    }
    list(fit = if (is.na(group)) fit, held_out = held_out, converged = fit$converged, warned = warned)
  }
  results <- if (cores > 1) parallel::mclapply(seq_len(nrow(tasks)), run, mc.cores = cores)
             else lapply(seq_len(nrow(tasks)), run)
  failed <- vapply(results, inherits, TRUE, "try-error")
  if (any(failed)) fail("a fit of pokav_cv() failed: ", conditionMessage(attr(results[[which(failed)[1]]], "condition")))
  held_out <- vapply(K, function(k) {
    mine <- results[tasks$K == k]
    persons <- numeric(N)
    for (g in seq_along(groups)) persons[folds == groups[g]] <- mine[[g + 1]]$held_out
    persons
  }, numeric(N))
  best <- which.max(colMeans(held_out))
  table <- data.frame(K = K, cv = colMeans(held_out), cv_se = apply(held_out, 2, stats::sd) / sqrt(N),
                      difference_se = apply(held_out - held_out[, best], 2, stats::sd) / sqrt(N),
                      bic = vapply(K, function(k) stats::BIC(results[tasks$K == k][[1]]$fit), 0),
                      df = vapply(K, function(k) results[tasks$K == k][[1]]$fit$df, 0),
                      unconverged = vapply(K, function(k) sum(!vapply(results[tasks$K == k], `[[`, TRUE, "converged")), 0L))
  within <- table$cv >= table$cv[best] - table$difference_se
  if (any(table$unconverged > 0)) {
    warning(sprintf("%d of the %d fits did not converge (see the column 'unconverged')",
                    sum(table$unconverged), nrow(tasks)), call. = FALSE)
  }
  structure(list(table = table, best_cv = table$K[best], best_cv_1se = table$K[which(within)[1]],
                 best_bic = table$K[which.min(table$bic)], folds = folds,
                 fits = stats::setNames(lapply(K, function(k) results[tasks$K == k][[1]]$fit), paste0("K", K))),
            class = "pokav_cv")
}

#' @rdname pokav_cv
#' @export
print.pokav_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Cross-validated pseudo-log-likelihood per person (%d folds), and the pseudo-BIC\n",
              length(unique(x$folds))))
  print(format(x$table, digits = digits), row.names = FALSE)
  cat(sprintf("Best K: %d by cross-validation (%d by the one-standard-error rule), %d by the pseudo-BIC\n",
              x$best_cv, x$best_cv_1se, x$best_bic))
  invisible(x)
}
