#' Bootstrap a pokav fit or lasso path over persons
#'
#' Refits the model on `R` resamples of the persons (rows of the responses,
#' with their covariates), drawn with replacement, each refit started at the
#' estimate with the fit's own settings. The replicates are aligned to the
#' original estimate before they are summarised, since a trait's sign (and,
#' among traits with the same mask, its position) is arbitrary:
#'
#' * each replicate's traits are matched to the original's, within the
#'   traits that share their column of the mask Q, and each is flipped (its
#'   loadings, and B with it) where its loadings point away from the
#'   original's; `flips` records the signs applied (with the sign convention
#'   of [pokav()], flips are rare);
#' * the replicates of [coef.pokav()]'s parameters (`t`) are then in the
#'   parametrisation of [vcov.pokav()], so `se` compares with the sandwich
#'   standard errors;
#' * loadings that fit alike in any rotation (all free without B, or with a
#'   B that Q does not identify, whose `A B` is used) are also aligned by an
#'   orthogonal Procrustes rotation to the original's, in `loadings` (with
#'   their standard deviations `loadings_se`), as for the rotated solutions
#'   of [pokav_rotate()].
#'
#' For a lasso path from [pokav_lasso()], each replicate runs the path on
#' the resample from the path's start, over the path's values of `lambda`
#' down to the chosen one (the smallest pseudo-BIC, `best`), and keeps the
#' interactions there: `inclusion` gives each pair's frequency of a non-zero
#' interaction at the chosen `lambda`, and `t` the interactions themselves.
#'
#' The replicates run in parallel over `cores` forked processes
#' ([parallel::mclapply()], not on Windows), or on the workers of a `cluster`
#' from [parallel::makeCluster()] (which must be able to load pokav); each
#' refit there uses one thread. `cores` defaults to `getOption("mc.cores",
#' 1L)`, as in [pokav_cv()]. The resamples are drawn in the calling
#' process, in order, so the result is the same for any `cores` or cluster
#' after [set.seed()]. A replicate whose resample cannot be fitted (an item
#' without both responses, say) is counted in `failed`; one that did not
#' converge is kept in `t` but left out of `se` and `ci`.
#'
#' An interrupt (Esc or Ctrl-C) ends the call as in [pokav()]: its condition,
#' of class `"interrupt"`, carries as `fit` the bootstrap of the replicates
#' done, with `interrupted = TRUE`.
#'
#' @param object a fit from [pokav()] or a path from [pokav_lasso()].
#' @param R the number of resamples (replicates), as in boot and lavaan.
#' @param cores the number of forked processes (1 runs in this process).
#' @param cluster optional cluster from [parallel::makeCluster()], used in
#'   place of `cores`.
#' @param level the level of the percentile intervals.
#' @param threads the threads of each refit when they run in this process
#'   (`cores = 1`, no cluster), as in [pokav()].
#' @param ... for `pokav_bootstrap()`, the old name of an argument, still
#'   accepted with a deprecation warning: `fit` (now `object`); not used by
#'   `print()`.
#' @param x a bootstrap from `pokav_bootstrap()`.
#' @param digits the number of significant digits printed.
#' @return An object of class `"pokav_bootstrap"`: a list with `t0` (the
#'   original estimate: `coef(object)`, or a path's interactions at its chosen
#'   `lambda`), `t` (one row per replicate, aligned; `NA` rows for failed
#'   replicates), `se` (the replicates' standard deviations) and `ci`
#'   (percentile intervals) over the converged replicates, `converged`,
#'   `failed` (the error of each failed replicate, or `NA`), `flips` (R x K:
#'   the signs applied to each replicate's traits), `permuted` (whether a
#'   replicate's traits were reordered), `loadings` and `loadings_se` (the
#'   Procrustes-aligned loadings, for rotation-free loadings), `inclusion`
#'   (for a path), `R` (replicates done), `interrupted`, `elapsed` seconds
#'   and `call`.
#' @seealso [vcov.pokav()], [pokav_lasso()]
#' @examples
#' set.seed(13)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(400, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1, progress = FALSE)
#' boot <- pokav_bootstrap(fit, R = 20)
#' boot
#' cbind(bootstrap = boot$se, sandwich = sqrt(diag(vcov(fit))))
#'
#' # Keep the replicates done when a long bootstrap is interrupted.
#' boot <- tryCatch(pokav_bootstrap(fit, R = 20), interrupt = function(e) e$fit)
#' @export
pokav_bootstrap <- function(object, R = 200, cores = getOption("mc.cores", 1L), cluster = NULL,
                            level = 0.95, threads = default_threads(), ...) {
  call <- match.call()
  renamed_arguments(c(fit = "object"), "pokav_bootstrap()")
  if (!inherits(object, c("pokav", "pokav_lasso"))) {
    fail(sprintf("'object' must be a fit from pokav() or a path from pokav_lasso(), not %s", shown(object)))
  }
  refuse_pairs(object, "pokav_bootstrap()")
  R <- check_count(R, "R", 1)
  cores <- check_count(cores, "cores", 1)
  level <- check_number(level, "level", "between 0 and 1", function(x) x > 0 && x < 1)
  threads <- check_threads(threads)
  if (!is.null(cluster)) {
    if (!inherits(cluster, "cluster")) {
      fail(sprintf("'cluster' must be a cluster from parallel::makeCluster(), not %s", shown(cluster)))
    }
    loaded <- unlist(parallel::clusterCall(cluster, requireNamespace, "pokav", quietly = TRUE))
    if (!all(loaded)) fail("the workers of 'cluster' cannot load pokav: set their library path (.libPaths()) first")
  } else if (cores > 1 && .Platform$OS.type == "windows") {
    fail("'cores' > 1 forks processes, which Windows does not: give a 'cluster' instead")
  }
  job <- bootstrap_job(object, if (is.null(cluster) && cores == 1) threads else 1L)
  N <- nrow(job$Y)
  replicates <- list()
  interrupted <- FALSE
  # Batches of a few replicates per process: an interrupt loses at most the
  # batch under way.
  batch <- 8L * if (!is.null(cluster)) length(cluster) else cores
  elapsed <- system.time(tryCatch({
    while (length(replicates) < R) {
      count <- min(batch, R - length(replicates))
      draws <- lapply(seq_len(count), function(i) sample.int(N, N, replace = TRUE))
      done <- if (!is.null(cluster)) parallel::parLapply(cluster, draws, bootstrap_replicate, job = job)
              else if (cores > 1) parallel::mclapply(draws, bootstrap_replicate, job = job, mc.cores = cores)
              else lapply(draws, bootstrap_replicate, job = job)
      replicates <- c(replicates, done)
    }
  }, interrupt = function(e) interrupted <<- TRUE))[["elapsed"]]
  result <- bootstrap_summary(job, replicates, level)
  result <- structure(c(result, list(R = length(replicates), interrupted = interrupted,
                                     elapsed = elapsed, call = call)),
                      class = "pokav_bootstrap")
  if (interrupted) {
    interrupted_call(sprintf(paste0("the bootstrap was interrupted after %d of %d replicates; ",
                                    "the condition's 'fit' holds them"), length(replicates), R), result)
  }
  unfinished <- sum(!result$converged, na.rm = TRUE)
  if (unfinished) {
    warning(sprintf("%d of %d bootstrap refits did not converge; they are left out of se and ci",
                    unfinished, length(replicates)), call. = FALSE)
  }
  result
}

# What every replicate needs: the data, the model and the original estimate
# with its alignment reference. A slim copy, since it travels to workers.
bootstrap_job <- function(fit, threads) {
  if (inherits(fit, "pokav_lasso")) {
    best <- fit$best
    pairs <- upper.tri(fit$S[[best]])
    items <- rownames(fit$S[[best]])
    names <- outer(items, items, function(j, k) sprintf("S[%s,%s]", j, k))[pairs]
    return(list(kind = "lasso", Y = fit$Y, start = fit$start, Q = fit$Q,
                lambda = fit$path$lambda[seq_len(best)], refit = !is.null(fit$refit_S),
                control = fit$control, threads = threads,
                t0 = stats::setNames(fit$S[[best]][pairs], names)))
  }
  form <- identified_form(fit)
  slim <- fit[c("A", "b", "B", "beta", "Q", "Y", "X", "optim", "identification")]
  slim$route <- if (is.null(fit$incomplete)) list(method = "exact", exact_limit = formals(pokav)$exact_limit)
                else fit$incomplete[c("method", "exact_limit")]
  list(kind = "fit", fit = slim, Y = fit$Y, threads = threads, form = form[c("A", "B", "Q")],
       t0 = form_estimate(form), rotation_free = rotation_free(fit))
}

# Loadings that fit alike in any rotation: all free without B, or the A B of
# a B that the mask (free or lower triangular) does not identify.
rotation_free <- function(fit) {
  J <- nrow(fit$Q)
  K <- ncol(fit$Q)
  K > 1 && (all(fit$Q == 1) || all(fit$Q == lower_mask(J, K))) &&
    (is.null(fit$B) || isFALSE(fit$identification$B_identified))
}

# One replicate: the refit on the persons `persons`, aligned; or the error
# that stopped it.
bootstrap_replicate <- function(persons, job) {
  tryCatch(withCallingHandlers(
    if (job$kind == "lasso") lasso_replicate(persons, job) else fit_replicate(persons, job),
    warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) list(error = conditionMessage(e)))
}

fit_replicate <- function(persons, job) {
  original <- job$fit
  refit <- pokav(original$Y[persons, , drop = FALSE], K = ncol(original$A),
                 X = if (!is.null(original$X)) original$X[persons, , drop = FALSE],
                 factor = !is.null(original$B), Q = original$Q,
                 start = Filter(Negate(is.null), original[c("A", "b", "B", "beta")]),
                 control = original$optim$control, progress = FALSE, threads = job$threads,
                 na_method = original$route$method, exact_limit = original$route$exact_limit)
  form <- identified_form(refit)
  aligned <- align_traits(form, job$form)
  out <- list(value = form_estimate(aligned$form), converged = refit$converged,
              flips = aligned$flips, permuted = aligned$permuted)
  if (job$rotation_free) out$loadings <- procrustes(form$A, job$form$A)
  out
}

lasso_replicate <- function(persons, job) {
  path <- pokav_lasso(job$Y[persons, , drop = FALSE], K = ncol(job$start$A), lambda = job$lambda,
                      Q = job$Q, start = job$start, refit = job$refit, control = job$control,
                      progress = FALSE, threads = job$threads)
  S <- path$S[[length(path$S)]]
  list(value = S[upper.tri(S)], converged = path$path$converged[nrow(path$path)])
}

# The replicate's form with its traits matched to the reference's (within
# the traits that share a column of Q, and only without B, whose triangle
# fixes the order) and flipped where they point away from it. Flipping
# trait k turns B into D B D, D = diag(flips), still unit lower triangular.
align_traits <- function(form, reference) {
  K <- ncol(form$A)
  order <- seq_len(K)
  if (is.null(form$B) && K > 1) {
    groups <- split(seq_len(K), apply(form$Q, 2, paste, collapse = ""))
    for (group in groups) {
      if (length(group) < 2) next
      order[group] <- group[matched_traits(form$A[, group, drop = FALSE],
                                           reference$A[, group, drop = FALSE])]
    }
  }
  A <- form$A[, order, drop = FALSE]
  flips <- ifelse(colSums(A * reference$A) < 0, -1, 1)
  form$A[] <- A * rep(flips, each = nrow(A))
  if (!is.null(form$B)) form$B[] <- form$B * outer(flips, flips)
  list(form = form, flips = flips, permuted = !identical(order, seq_len(K)))
}

# A rotated by the orthogonal R that brings it closest to `reference` in the
# least-squares sense: R = U V' from the singular value decomposition
# A' reference = U D V'.
procrustes <- function(A, reference) {
  s <- svd(crossprod(A, reference))
  rotated <- A %*% s$u %*% t(s$v)
  dimnames(rotated) <- dimnames(reference)
  rotated
}

# The summary of the replicates: estimates, spread, intervals, alignment.
bootstrap_summary <- function(job, replicates, level) {
  names <- names(job$t0)
  failed <- vapply(replicates, function(r) if (is.null(r$error)) NA_character_ else r$error, "")
  ok <- is.na(failed)
  t <- matrix(NA_real_, length(replicates), length(names), dimnames = list(NULL, names))
  for (i in which(ok)) t[i, ] <- replicates[[i]]$value
  converged <- vapply(replicates, function(r) if (is.null(r$error)) isTRUE(r$converged) else NA, NA)
  use <- which(ok & converged)
  alpha <- (1 - level) / 2
  probs <- c(alpha, 1 - alpha)
  ci <- t(vapply(seq_along(names), function(p) {
    if (length(use)) stats::quantile(t[use, p], probs, names = FALSE) else c(NA_real_, NA_real_)
  }, c(0, 0)))
  dimnames(ci) <- list(names, sprintf("%s %%", format(100 * probs, trim = TRUE, digits = 3)))
  out <- list(t0 = job$t0, t = t,
              se = stats::setNames(if (length(use) > 1) apply(t[use, , drop = FALSE], 2, stats::sd)
                                   else rep(NA_real_, length(names)), names),
              ci = ci, level = level, converged = converged, failed = failed)
  if (job$kind == "lasso") {
    items <- colnames(job$Y)
    inclusion <- matrix(0, length(items), length(items), dimnames = list(items, items))
    inclusion[upper.tri(inclusion)] <- if (length(use)) colMeans(t[use, , drop = FALSE] != 0) else NA
    inclusion[lower.tri(inclusion)] <- t(inclusion)[lower.tri(inclusion)]
    diag(inclusion) <- NA
    out$inclusion <- inclusion
    return(out)
  }
  K <- ncol(job$form$A)
  out$flips <- t(vapply(replicates, function(r) if (is.null(r$error)) r$flips else rep(NA_real_, K),
                        numeric(K)))
  if (K == 1) out$flips <- t(out$flips)
  out$permuted <- vapply(replicates, function(r) isTRUE(r$permuted), NA)
  if (job$rotation_free) {
    J <- nrow(job$form$A)
    out$loadings <- array(NA_real_, c(J, K, length(replicates)),
                          dimnames = c(dimnames(job$form$A), list(NULL)))
    for (i in which(ok)) out$loadings[, , i] <- replicates[[i]]$loadings
    out$loadings_se <- if (length(use) > 1) apply(out$loadings[, , use, drop = FALSE], c(1, 2), stats::sd)
  }
  out
}

#' @rdname pokav_bootstrap
#' @export
print.pokav_bootstrap <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  done <- sum(is.na(x$failed))
  cat(sprintf("Bootstrap over persons: %d replicates%s, %d converged%s\n", x$R,
              if (x$interrupted) " (interrupted)" else "", sum(x$converged, na.rm = TRUE),
              if (done < x$R) sprintf(", %d failed", x$R - done) else ""))
  if (!is.null(x$flips)) {
    cat(sprintf("Traits aligned to the estimate: %d replicates with a sign flipped, %d reordered\n",
                sum(apply(x$flips < 0, 1, any), na.rm = TRUE), sum(x$permuted)))
  }
  if (!is.null(x$inclusion)) cat("Pairs' inclusion frequencies at the chosen lambda in $inclusion\n")
  cat("\n")
  print(signif(cbind(Estimate = x$t0, `Bootstrap SE` = x$se, x$ci), digits))
  invisible(x)
}
