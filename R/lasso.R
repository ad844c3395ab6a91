#' Lasso path for the direct interactions of the items
#'
#' Fits the model with interaction matrix `M = A A' + S` (or `A B B' A' + S`
#' with `factor = TRUE`, and the covariate term `X beta` in the predictor
#' with `X`), where the diagonal of S holds the item intercepts and its
#' off-diagonal entries are direct interactions between items, penalised by
#' `lambda` times the sum of their absolute values (per person, both
#' triangles of S, so `2 * lambda` per pair of items). For each `lambda`,
#' from the largest down, the interactions are fitted jointly with every
#' other parameter, starting from the previous `lambda`'s solution; the
#' whole path runs in one native call.
#'
#' Each fit is a proximal Newton method: a quadratic model of the negative
#' pseudo-log-likelihood at the current point (its curvature in the
#' predictor, exact in the intercepts, covariates and interactions, with the
#' predictor's own curvature in the loadings where the model stays convex)
#' is minimised with the L1 term by coordinate sweeps on the quadratic
#' over the loadings, intercepts and the interactions that are non-zero or
#' break their condition (its sums over persons formed once, so that the
#' sweeps do not revisit the persons; where they are slow to settle, as on
#' strongly coupled items, the model is solved exactly over the loadings,
#' intercepts and non-zero interactions
#' together), and the step is searched on the true objective. A fit ends on its own optimality test:
#' every gradient entry of the smooth parameters, and every pair's distance
#' from its condition (derivative `-lambda * sign(S[j, k])` where the
#' interaction is non-zero, at most `lambda` in size where it is zero), at
#' most `kkt_tol * lambda` (the refits and the start: `kkt_tol *
#' lambda_max`). The start is taken to the optimum of the model without
#' interactions first.
#'
#' With `refit = TRUE` each selected support (the non-zero interactions) is
#' then refitted with the other parameters, without penalty, the other
#' interactions fixed at 0, and the criteria use the refitted likelihood (a
#' support that repeats the previous `lambda`'s keeps its refit).
#'
#' By default the path starts at `lambda_max`, the largest absolute
#' off-diagonal derivative of the per-person negative pseudo-log-likelihood
#' with respect to S at the optimum without interactions: the smallest
#' `lambda` that keeps every interaction at zero. It falls geometrically to
#' `lambda_min_ratio` times that value. The starting point is the fit given
#' as `start`, or else a short fit of [pokav()] with `K`, `X`, `factor`, `Q`
#' and `control` (at most 25 iterations, without a warning if it stops
#' there): the path's own Newton steps take either to the optimum without
#' interactions (`base` reports them, and a warning says if they did not
#' converge).
#'
#' With `screen = TRUE`, as glmnet does, each `lambda` is first fitted on the
#' pairs that the sequential strong rule keeps: those already non-zero and
#' those whose derivative at the previous solution is at least
#' `2 * lambda - previous lambda` in size. Then every pair left out is
#' checked against the optimality condition (its derivative at most
#' `lambda` in size); any that fail join, and the fit repeats.
#'
#' A path with a fit that did not converge (the Newton step limit
#' `control$max_newton_steps`, or no descent) gives a warning. An interrupt
#' (Esc or Ctrl-C) ends the whole call, as in [pokav()] (and so the initial
#' fit's interrupt too): its condition, of class `"interrupt"`, carries as
#' `fit` the path up to the `lambda` it came in (a fit cut short as not
#' converged), with `interrupted = TRUE` (an interrupt in the fit without
#' interactions, before the first `lambda`, says so and leaves no
#' solutions); `tryCatch(pokav_lasso(Y),
#' interrupt = function(e) e$fit)` keeps it.
#'
#' The pseudo-BIC of a `lambda` is `2 * neg_loglik + log(N) * df`, with
#' `df` the number of free loadings (less K(K-1)/2 for the rotation when all
#' are free), the J intercepts, B's free entries, the covariates'
#' coefficients and the number of non-zero interactions (pairs of items).
#' The extended BIC adds `4 * gamma * log(J)` per non-zero interaction.
#'
#' @inheritParams pokav
#' @param Y the responses: a persons x items matrix (or data frame) of 0 and
#'   1, numeric or logical, without NA (the path refuses missing responses:
#'   a direct interaction couples two items' responses beyond the traits,
#'   which the fits of incomplete responses integrate the missing ones out
#'   given).
#' @param lambda the penalty weights (non-negative; sorted into decreasing
#'   order), or `NULL` for the default sequence.
#' @param nlambda,lambda_min_ratio length (at most 10000; the path keeps a
#'   solution per value) and lower end (relative to the largest) of the
#'   default sequence.
#' @param X,factor the person covariates and the latent covariance factor,
#'   as in [pokav()].
#' @param Q the loading mask, as in [pokav()]; by default all loadings are
#'   free (or the mask of `start`).
#' @param start `NULL`, or a fit from [pokav()] of the same variant, items
#'   and K to start from.
#' @param refit whether to refit the other parameters and the interactions
#'   on each selected support without penalty.
#' @param screen whether to fit each `lambda` on a screened set of pairs
#'   first (see Details); the solutions are those of fitting every pair.
#' @param criterion `"bic"` (the pseudo-BIC) or `"ebic"` (the extended
#'   pseudo-BIC with `gamma`): the choice of `best`, `coef()` and the
#'   network plot.
#' @param gamma the EBIC's weight, 0.25 by default (0 gives the pseudo-BIC).
#' @param kkt_tol the optimality test of every fit, relative to its lambda
#'   (`1e-3` by default: the largest violation a thousandth of lambda).
#' @param control a list from [pokav_control()]: its `max_newton_steps`
#'   bounds the Newton steps of each fit of the path (until that setting had
#'   a name of its own, `max_iterations` did), and its L-BFGS settings serve
#'   the start's fit.
#' @param threads the number of threads, as in [pokav()]; the path is the
#'   same for any number.
#' @param progress whether to show a progress bar over the path; by default
#'   only in interactive sessions.
#' @return An object of class `"pokav_lasso"`: a list with `path`, a data
#'   frame with one row per `lambda` reached (`lambda`, the penalised
#'   `objective` and `neg_loglik`, both summed over persons, the number of
#'   `nonzero` interactions, `pseudo_bic`, `ebic`, the number of pairs fitted
#'   (`active`; all of them without `screen`), the Newton `iterations`, the
#'   `evaluations` of the objective, the coordinate `sweeps`, the optimality
#'   `violation` at the end, the `status` (`"converged"`,
#'   `"iteration_limit"`, `"no_descent"` or `"interrupted"`), whether the fit
#'   `converged`, and with `refit` the refitted `refit_neg_loglik`, which the
#'   criteria then use, and `refit_converged`), the lists `A`, `S` (and with
#'   the factor `B`, with covariates `beta`) of the solutions (and `refit_A`,
#'   `refit_S`, ...), `best` (the row with the smallest criterion),
#'   `criterion`, `gamma`, `lambda_max`, `converged` (every fit of the path
#'   converged), `interrupted`, `elapsed` (seconds), `base` (the Newton steps
#'   and convergence of the start's fit without interactions and, for the
#'   base model, that fit as `fit`, an object of class `"pokav_refit"` with
#'   no pairs for [anova()] against [lasso_refit()]: `path$start` without a
#'   given `start` is a brief fit short of the optimum), `control`,
#'   `Q`, `X`, `variant`, `start`, `sizes`, `call` and the responses `Y`.
#'   Methods: `print`, `plot`, `coef`.
#' @examples
#' set.seed(5)
#' A <- matrix(0.8, 6, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' Y <- simulate_responses(500, A, S = S)
#' path <- pokav_lasso(Y, K = 1, nlambda = 8)
#' path
#' coef(path)$network
#' plot(path)
#' plot(path, which = "network")
#' @export
pokav_lasso <- function(Y, K = 1, lambda = NULL, nlambda = 20, lambda_min_ratio = 0.05,
                        X = NULL, factor = FALSE, Q = NULL, start = NULL, refit = FALSE,
                        screen = TRUE, criterion = c("bic", "ebic"), gamma = 0.25,
                        kkt_tol = 1e-3, control = pokav_control(), progress = interactive(),
                        threads = default_threads()) {
  call <- match.call()
  if (anyNA(Y)) {
    fail(paste0("pokav_lasso() needs complete responses: the fits of incomplete responses integrate ",
                "each missing response out given the traits alone, and a direct interaction between ",
                "two items couples their responses beyond the traits, so the construction does not ",
                "extend to the lasso's interactions; fit the complete rows, Y[complete.cases(Y), ]"))
  }
  factor <- check_flag(factor, "factor")
  criterion <- match.arg(criterion)
  inputs <- fit_inputs(Y, K, Q, control, progress, if (factor) "lower" else "free",
                       pairs = is.null(start))
  Y <- inputs$Y
  K <- inputs$K
  control <- inputs$control
  progress <- inputs$progress
  N <- nrow(Y)
  J <- ncol(Y)
  nlambda <- check_bounded_count(nlambda, "nlambda", 1)
  lambda_min_ratio <- check_number(lambda_min_ratio, "lambda_min_ratio", "in (0, 1]",
                                   function(x) x > 0 && x <= 1)
  gamma <- check_number(gamma, "gamma", ">= 0", function(x) x >= 0)
  kkt_tol <- check_number(kkt_tol, "kkt_tol", "> 0", function(x) x > 0)
  refit <- check_flag(refit, "refit")
  screen <- check_flag(screen, "screen")
  threads <- check_threads(threads)
  if (!is.null(lambda) &&
      (!is.numeric(lambda) || !length(lambda) || any(!is.finite(lambda)) || any(lambda < 0))) {
    fail(sprintf("'lambda' must be a vector of non-negative numbers, not %s", shown(lambda)))
  }
  variant <- if (factor) if (is.null(X)) "factor" else "factor_covariate"
             else if (is.null(X)) "base" else "covariate"
  if (is.null(start)) {
    # On the responses as checked above (their warnings given, their pairs
    # of ones counted for the default start). A short run suffices: the
    # path's own Newton steps take it to the optimum without interactions
    # (and warn if they do not), far faster than L-BFGS on strongly coupled
    # items.
    short <- control
    short$max_iterations <- if (control$max_iterations == 0) start_iterations
                            else min(control$max_iterations, start_iterations)
    start <- withCallingHandlers(
      fit_responses(Y, K, X, factor, inputs$Q, NULL, NULL, short, FALSE, threads, call = call,
                    checked = inputs[c("Y", "scan")]),
      pokav_convergence_warning = function(w) invokeRestart("muffleWarning"))
  } else if (!inherits(start, "pokav") || start$variant != variant ||
             start$sizes[["items"]] != J || start$sizes[["dimensions"]] != K) {
    fail(sprintf("'start' must be a %s fit from pokav() with %d items and K = %d, not %s",
                 if (variant == "base") "base-model" else variant_label[[variant]], J, K, if (inherits(start, "pokav"))
                   sprintf("a %s fit with %d items and K = %d", start$variant,
                           start$sizes[["items"]], start$sizes[["dimensions"]])
                 else shown(start)))
  }
  X <- start$X
  P <- if (is.null(X)) 0L else ncol(X)
  Q <- if (is.null(Q)) unname(start$Q) else inputs$Q
  lambda <- if (is.null(lambda)) numeric(0) else sort(as.numeric(lambda), decreasing = TRUE)

  settings <- list(nlambda = nlambda, lambda_min_ratio = lambda_min_ratio, refit = refit,
                   screen = screen, progress = progress, threads = threads,
                   max_iterations = control$max_newton_steps, kkt_tol = kkt_tol)
  model <- native_model(list(A = start$A, b = start$b, Q = Q, B = if (factor) start$B,
                             beta = if (P) start$beta))
  # Without a collection first, as in pokav().
  elapsed <- system.time(result <- .Call("pokav_lasso_path", Y, model, native_covariates(X, N),
                                         lambda, settings, PACKAGE = "pokav"),
                         gcFirst = FALSE)[["elapsed"]]

  reached <- length(result$lambda)
  path <- data.frame(lambda = drop(result$lambda), objective = drop(result$objective),
                     neg_loglik = drop(result$neg_loglik), nonzero = as.integer(result$nonzero),
                     pseudo_bic = rep(NA_real_, reached), ebic = rep(NA_real_, reached), active = as.integer(result$active),
                     iterations = as.integer(result$iterations),
                     evaluations = as.integer(result$evaluations),
                     sweeps = as.integer(result$sweeps), violation = drop(result$violation),
                     status = result$status_name, converged = result$converged == 1)
  fitted_loglik <- path$neg_loglik
  if (refit) {
    path$refit_neg_loglik <- fitted_loglik <- drop(result$refit_neg_loglik)
    path$refit_converged <- drop(result$refit_converged) == 1
  }
  # The model without interactions counts as a fit of it does (df).
  counted <- identified_parameters(start$A, if (factor) start$B, Q, coefficients = P * J)$df
  path$pseudo_bic <- 2 * fitted_loglik + log(N) * (counted + path$nonzero)
  path$ebic <- path$pseudo_bic + 4 * gamma * log(J) * path$nonzero
  warn_path(result)

  items <- colnames(Y)
  dims <- paste0("F", seq_len(K))
  columns <- function(M, rows, cols, names) {
    if (is.null(M)) return(NULL)
    lapply(seq_len(reached), function(i) matrix(M[, i], rows, cols, dimnames = names))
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
  solutions <- function(prefix) {
    part <- function(name) result[[paste0(prefix, name)]]
    list(A = columns(part("A"), J, K, list(items, dims)),
         S = solutions_S(part("b"), part("interactions")),
         B = if (factor) columns(part("B"), K, K, list(dims, dims)),
         beta = if (P) columns(part("beta"), P, J, list(colnames(X), items)))
  }
  fitted <- solutions("")
  refitted <- if (refit) solutions("refit_")
  converged <- !result$interrupted && all(path$converged) && (!refit || all(path$refit_converged))
  base_fit <- if (variant == "base") {
    refit_object(result$base_fit_A, drop(result$base_fit_b), start$Q, matrix(0L, 0, 2), numeric(0),
                 drop(result$base_fit_neg_loglik), result$base_fit_converged == 1, result$lambda_max,
                 Y, "none", control)
  }
  fit <- structure(list(path = path, A = fitted$A, S = fitted$S, B = fitted$B, beta = fitted$beta,
                 refit_A = refitted$A, refit_S = refitted$S, refit_B = refitted$B,
                 refit_beta = refitted$beta,
                 best = which.min(if (criterion == "ebic") path$ebic else path$pseudo_bic),
                 criterion = criterion, gamma = gamma, lambda_max = result$lambda_max,
                 converged = converged, interrupted = result$interrupted, elapsed = elapsed,
                 control = control, Q = Q, X = X, variant = variant, start = start,
                 base = list(iterations = as.integer(result$base_iterations),
                             converged = result$base_converged, fit = base_fit),
                 sizes = c(persons = N, items = J, dimensions = K, covariates = P), call = call,
                 Y = Y),
            class = "pokav_lasso")
  if (result$interrupted) {
    total <- if (length(lambda)) length(lambda) else nlambda
    interrupted_call(if (reached == 0) {
      sprintf(paste0("the lasso path was interrupted before the first of its %d values of lambda, ",
                     "in the fit without interactions at its top; the condition's 'fit' holds no ",
                     "solutions (its 'base' the Newton steps taken)"), total)
    } else {
      sprintf(paste0("the lasso path was interrupted at lambda %d of %d; the ",
                     "condition's 'fit' holds the values reached"), reached, total)
    }, fit)
  }
  fit
}

# The L-BFGS iterations of the start that pokav_lasso() fits itself.
start_iterations <- 25L

# The warnings of a path, glm()'s way: the fit without interactions at the
# top of the path, then the first fit and the first refit that did not
# converge, with the count of such values (an interrupted path says so
# through interrupted_call()).
warn_path <- function(result) {
  reached <- length(result$lambda)
  if (!result$base_converged && !result$interrupted) {
    warning(structure(class = c("pokav_convergence_warning", "warning", "condition"),
                      list(message = sprintf(paste(
                        "the fit without interactions at the top of the path did not converge",
                        "after %d Newton steps; the path starts from the point it reached"),
                        as.integer(result$base_iterations)), call = NULL)))
  }
  rows <- seq_len(max(0, reached - result$interrupted))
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
print.pokav_lasso <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("pokav lasso path: %d values of lambda, K = %d; %d persons, %d items\n",
              nrow(x$path), x$sizes[["dimensions"]], x$sizes[["persons"]], x$sizes[["items"]]))
  nonzero <- x$path$nonzero[x$best]
  cat(sprintf("Smallest %s at lambda = %.4g (row %d, %d non-zero %s)\n\n",
              if (x$criterion == "ebic") sprintf("EBIC (gamma = %g)", x$gamma) else "pseudo-BIC",
              x$path$lambda[x$best], x$best, nonzero, ngettext(nonzero, "interaction", "interactions")))
  print(format(x$path, digits = digits), row.names = FALSE)
  if (x$interrupted) cat("\nThe path was interrupted: it holds the values of lambda reached.\n")
  if (!x$converged) cat("\nSome fits of the path did not converge: see the status column.\n")
  invisible(x)
}

#' The solution of a lasso path at one lambda
#'
#' `coef()` extracts the estimates at the lambda chosen by the path's
#' criterion (`lambda = NULL`), or at the value of the path nearest to
#' `lambda` on the log scale.
#'
#' @param object a path from [pokav_lasso()].
#' @param lambda `NULL` for the path's choice, or a penalty.
#' @param refit whether to take the refitted estimates (a path fitted with
#'   `refit = TRUE`).
#' @param ... unused.
#' @return A list with `lambda`, the `row` of the path, `A`, `b` (the
#'   intercepts), `S` (intercepts on the diagonal, interactions off it),
#'   `network` (S with a zero diagonal), and with the factor `B`, with
#'   covariates `beta`.
#' @examples
#' set.seed(7)
#' A <- matrix(0.8, 5, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' path <- pokav_lasso(simulate_responses(400, A, S = S), nlambda = 6)
#' coef(path)$network
#' @export
coef.pokav_lasso <- function(object, lambda = NULL, refit = FALSE, ...) {
  refit <- check_flag(refit, "refit")
  if (refit && is.null(object$refit_S)) fail("the path holds no refits: fit it with refit = TRUE")
  row <- if (is.null(lambda)) object$best else {
    lambda <- check_number(lambda, "lambda", "> 0", function(x) x > 0)
    which.min(abs(log(object$path$lambda) - log(lambda)))
  }
  take <- function(name) object[[paste0(if (refit) "refit_", name)]][[row]]
  S <- take("S")
  network <- S
  diag(network) <- 0
  list(lambda = object$path$lambda[row], row = row, A = take("A"), b = diag(S), S = S,
       network = network, B = if (!is.null(object$B)) take("B"),
       beta = if (!is.null(object$beta)) take("beta"))
}

#' Plot a lasso path
#'
#' `which = "bic"` draws the pseudo-BIC against log(lambda), with the number
#' of non-zero interactions on the top axis and the best lambda marked;
#' `which = "path"` draws every interaction of S (one line per pair of
#' items) against log(lambda); `which = "network"` draws the network of the
#' interactions at the path's choice (or at `lambda`), with qgraph when it is
#' installed and with base graphics otherwise (items on a circle, edges
#' green for positive and red for negative interactions, widths by size).
#'
#' @param x a path from [pokav_lasso()].
#' @param which `"bic"`, `"path"` or `"network"`.
#' @param lambda for `"network"`, as in [coef.pokav_lasso()].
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
plot.pokav_lasso <- function(x, which = c("bic", "path", "network"), main = NULL,
                             lambda = NULL, ...) {
  which <- match.arg(which)
  if (which == "network") {
    draw_network(coef(x, lambda = lambda)$network, main, ...)
    return(invisible(x))
  }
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

# The network of the interactions: qgraph's drawing where it is installed,
# else items on a circle with base graphics.
draw_network <- function(network, main, ...) {
  if (requireNamespace("qgraph", quietly = TRUE)) {
    qgraph::qgraph(network, layout = "spring", title = main, ...)
    return(invisible())
  }
  J <- nrow(network)
  angle <- 2 * pi * (seq_len(J) - 1) / J
  x <- cos(angle)
  y <- sin(angle)
  graphics::plot(x, y, type = "n", axes = FALSE, xlab = "", ylab = "", asp = 1,
                 xlim = c(-1.2, 1.2), ylim = c(-1.2, 1.2), main = main, ...)
  edges <- which(upper.tri(network) & network != 0, arr.ind = TRUE)
  if (nrow(edges)) {
    size <- abs(network[edges])
    graphics::segments(x[edges[, 1]], y[edges[, 1]], x[edges[, 2]], y[edges[, 2]],
                       col = ifelse(network[edges] > 0, "darkgreen", "firebrick"),
                       lwd = 1 + 4 * size / max(size))
  }
  graphics::points(x, y, pch = 21, cex = 3, bg = "white")
  labels <- if (is.null(rownames(network))) seq_len(J) else rownames(network)
  graphics::text(x, y, labels, cex = 0.7)
  invisible()
}

#' The refit of a lasso path at one lambda, as a fit
#'
#' Takes the refit of [pokav_lasso()] (run with `refit = TRUE`) at one value
#' of `lambda`: the loadings, intercepts and direct interactions of the
#' selected pairs of items fitted without penalty, the other interactions
#' fixed at 0. Its [coef()] holds the loadings and intercepts (named as
#' those of [pokav()]) and the interactions `S[item,item]`, last; [logLik()]
#' is the refit's pseudo-log-likelihood. [anova()] tests it against the base
#' fit of the same responses and K (a converged [pokav()] fit; a path run
#' without `start` keeps only its brief start there), over the
#' interactions, with the adjustment from the sandwich's parts of the
#' refit.
#'
#' With `newdata`, the selected pairs are fitted instead to other
#' responses of the same items (persons the path did not see): the fit of
#' [pokav()] with `pairs = selected_pairs(object, which)`, the path's K,
#' mask, model and control, which [anova()] tests against the fit of
#' `newdata` without pairs, with no selection to correct for (sample
#' splitting):
#'
#' ```
#' half <- sample(nrow(Y)) <= nrow(Y) / 2
#' path <- pokav_lasso(Y[half, ], K = 1)
#' anova(pokav(Y[!half, ], K = 1), lasso_refit(path, newdata = Y[!half, ]))
#' ```
#'
#' Without `newdata` the refit is of the path's own responses. Its pairs were
#' selected by the lasso on the same responses. The
#' chi-square reference of [anova.pokav()] takes the pairs as fixed, so it
#' ignores that selection: the chosen pairs are those whose interactions
#' looked largest, and the test rejects far more often than its level
#' (post-selection inference). [anova()] therefore refuses such a refit
#' unless told, by `fixed_pairs = TRUE`, that the pairs were fixed before
#' these responses were seen (chosen by design, or on other data, with the
#' path's `lambda` reaching exactly that support); there is no correction
#' for the selection.
#'
#' @param object a path from [pokav_lasso()] with `refit = TRUE` (any path
#'   with `newdata`).
#' @param which the row of `object$path` (by default the criterion's
#'   choice).
#' @param newdata `NULL`, or responses of other persons to the same items
#'   to fit the selected pairs to.
#' @param X with `newdata` and a path with covariates, the covariates of
#'   the persons of `newdata`.
#' @param ... the old name of an argument, still accepted with a
#'   deprecation warning: `path` (now `object`).
#' @return With `newdata`, a fit from [pokav()]. Otherwise a fit of the
#'   base model of class `c("pokav_refit", "pokav")`, with what a fit from
#'   [pokav()] holds (`pairs`, a two-column matrix of item numbers, one row
#'   per selected pair, and their `interactions`; `df`, counted as for any
#'   fit; `optim`, whose run is the path's Newton steps) and the `lambda` it
#'   was taken at and `selection` (`"lasso"`; `"none"` for the path's fit
#'   without interactions, `path$base$fit`, whose `lambda` is `lambda_max`).
#'   Every method of a fit applies (`vcov`, `confint`, `summary`, `anova`,
#'   ...); `print` says it is a refit.
#' @seealso [pokav_lasso()], [anova.pokav()]
#' @examples
#' set.seed(5)
#' A <- matrix(0.8, 6, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' Y <- simulate_responses(500, A, S = S)
#' path <- pokav_lasso(Y, K = 1, nlambda = 8, refit = TRUE)
#' refit <- lasso_refit(path)
#' coef(refit)
#' # Refused: the pairs were chosen on these responses.
#' try(anova(path$base$fit, refit))
#' @export
lasso_refit <- function(object, which = object$best, newdata = NULL, X = NULL, ...) {
  renamed_arguments(c(path = "object"), "lasso_refit()")
  if (!inherits(object, "pokav_lasso")) fail(sprintf("'object' must be a path from pokav_lasso(), not %s", shown(object)))
  if (!is.null(newdata)) return(held_out_refit(object, which, newdata, X, match.call()))
  if (!is.null(X)) fail("'X' goes with 'newdata': the refit of the path's own responses uses the path's X")
  if (is.null(object$refit_A)) fail("the path has no refits: run pokav_lasso() with refit = TRUE")
  if (!identical(object$variant, "base")) {
    fail(sprintf("lasso_refit() takes a path of the base model, not of the %s: its sandwich covers loadings, intercepts and interactions only",
                 variant_label[[object$variant]]))
  }
  reached <- nrow(object$path)
  if (!is.numeric(which) || length(which) != 1 || !(which %in% seq_len(reached))) {
    fail(sprintf("'which' must be a row of the path, from 1 to %d, not %s", reached, shown(which)))
  }
  S <- object$refit_S[[which]]
  pairs <- which(upper.tri(S) & object$S[[which]] != 0, arr.ind = TRUE)
  pairs <- unname(pairs[order(pairs[, 2], pairs[, 1]), c("row", "col"), drop = FALSE])
  refit_object(object$refit_A[[which]], diag(S), object$start$Q, pairs, S[pairs],
               object$path$refit_neg_loglik[which], object$path$refit_converged[which],
               object$path$lambda[which], object$Y, "lasso", object$control)
}

# A fit of the base model from the path's own Newton steps, with the given
# interactions (chosen by the lasso, or none: `selection`) and the lambda it
# was taken at: a pokav fit whose run is the path's.
refit_object <- function(A, b, Q, pairs, interactions, neg_loglik, converged, lambda, Y,
                         selection, control) {
  optim <- list(status = NA_integer_, status_name = if (converged) "converged" else "not_converged",
                message = sprintf("the lasso path's Newton steps %s their optimality test",
                                  if (converged) "passed" else "did not pass"),
                iterations = NA_integer_, evaluations = NA_integer_, gradient_norm = NA_real_,
                converged = converged, interrupted = FALSE, elapsed = NA_real_, control = control)
  new_pokav_fit(list(A = A, b = b, interactions = interactions), ncol(Q), Q, Y, NULL, neg_loglik,
                optim, pairs = pairs, extra = list(lambda = lambda, selection = selection),
                class = "pokav_refit")
}

# The pairs a path selects, fitted to the responses `newdata` of other
# persons by pokav() with the path's model, answering to the refit's `call`.
held_out_refit <- function(path, which, newdata, X, call) {
  pairs <- selected_pairs(path, which)
  checked <- checked_responses(newdata, allow_na = TRUE, pairs = TRUE)
  newdata <- checked$Y
  if (!identical(colnames(newdata), colnames(path$Y))) {
    fail(sprintf("'newdata' must hold the path's %d items, with the same names in the same order",
                 ncol(path$Y)))
  }
  if (is.null(path$X) != is.null(X)) {
    fail(if (is.null(X)) "the path has covariates: give 'X' for the persons of 'newdata'"
         else "the path has no covariates: leave 'X' out")
  }
  fit_responses(newdata, path$sizes[["dimensions"]], X, path$variant %in% c("factor", "factor_covariate"),
                path$Q, pairs, NULL, path$control, FALSE, default_threads(), call = call, checked = checked)
}

#' @export
print.pokav_refit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  loglik <- format(-x$neg_loglik, digits = digits, nsmall = 2)
  if (identical(x$selection, "none")) {
    cat(sprintf(paste0("pokav fit without interactions at the top of a lasso path (lambda_max = %.4g): ",
                       "K = %d; %d persons, %d items\npseudo-log-likelihood %s on %g parameters%s\n"),
                x$lambda, x$sizes[["dimensions"]], x$sizes[["persons"]], x$sizes[["items"]],
                loglik, x$df, if (isTRUE(x$converged)) "" else " (the fit did not converge)"))
    return(invisible(x))
  }
  cat(sprintf(paste0("pokav lasso refit at lambda = %.4g: K = %d, %d direct %s selected by the lasso; ",
                     "%d persons, %d items\npseudo-log-likelihood %s on %g parameters%s\n"),
              x$lambda, x$sizes[["dimensions"]], nrow(x$pairs), ngettext(nrow(x$pairs), "interaction", "interactions"),
              x$sizes[["persons"]], x$sizes[["items"]], loglik, x$df,
              if (isTRUE(x$converged)) "" else " (the refit did not converge)"))
  invisible(x)
}

