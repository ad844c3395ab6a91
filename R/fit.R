#' Fit a latent-variable model to binary item responses
#'
#' Fits one of four models by maximising the pseudo-likelihood with the
#' package's L-BFGS optimiser. In every model item j's response, given the
#' person's other responses, is logistic with logit
#' `0.5 * (L[j, j] + b[j]) + sum(L[j, -j] * y[-j])`, plus `(X %*% beta)[i, j]`
#' with covariates, where L is the low-rank interaction matrix:
#'
#' | model | arguments | L | estimated |
#' |---|---|---|---|
#' | base | (default) | A A' | A, b |
#' | covariate | `X` | A A' | A, b, beta |
#' | factor | `factor = TRUE` | A B B' A' | A, b, B |
#' | factor with covariates | `X`, `factor = TRUE` | A B B' A' | A, b, B, beta |
#'
#' In the models with the factor B, B is unit lower triangular and the
#' loadings are masked by Q, by default the lower-triangular mask (`A[j, k]`
#' free for `k <= j`); with that mask B is not identified (only A B is), and
#' a confirmatory mask in which each trait has items of its own identifies
#' it (see [vcov.pokav()]). Loadings where Q is 0 are fixed at 0 in every
#' model.
#'
#' The returned loadings are oriented: each trait's marker item, the first
#' item (in the order of the columns of Y) whose loading is at least a third
#' of the trait's largest in absolute value, loads positively (B follows the
#' signs). Unlike the sign of each trait's sum, which flips between
#' resamples when reverse-keyed items nearly cancel, or of its largest
#' loading, which flips when two of opposite signs are nearly as large, the
#' marker rarely changes; [pokav_bootstrap()] aligns its replicates to the
#' estimate all the same. Loadings that are all free in
#' a model without B, which fit alike in any rotation, are returned in the
#' lower-triangular rotation (`A[j, k] = 0` for `k > j`, as `Q = "lower"`
#' fits); [pokav_rotate()] rotates them for interpretation.
#'
#' The default starting values are deterministic: the loadings are the K
#' leading eigenvectors of `cor(Y)` scaled by the square roots of their
#' eigenvalues, rotated so that their first K rows are lower triangular with a
#' positive diagonal and set to 0 where Q is 0; B is the identity, beta is 0;
#' the intercepts are chosen so that each item's logit at the item means
#' equals the logit of its mean. Any of them can be given in `start`.
#'
#' The fit minimises the negative pseudo-log-likelihood with the package's
#' L-BFGS optimiser on a scale that does not grow with the data (see
#' [pokav_control()]); covariates are centred and scaled inside the fit, and
#' beta is reported on the scale of `X`. The result says whether the fit
#' converged (`converged`, and the optimiser's report in `optim`); a fit that
#' did not gives a warning, as [stats::glm()] does.
#'
#' A fit whose parameters run away instead of settling is **diverging**: not
#' converged, whatever ended the optimiser's run, with `optim$status_name`
#' `"diverging"` and the items and quantities named in `optim$diverging` and
#' the warning. It is diverging when an item's loadings have a norm above 10
#' (its `L[j, j]` above 100), an interaction `L[j, k]` implied by the
#' loadings exceeds 20 in size, an item's logit at the item means exceeds 25
#' in size, or the other items predict an item exactly (every fitted
#' probability of the response given above 1 - 1e-8: quasi-separation), or,
#' in a run that did not converge, a parameter still growing in size along
#' its last few hundred iterations (at least 2, by 2% or more, with steps
#' that do not shrink). No
#' data determine such values; they mean a Heywood-like case (an item taking
#' a dimension of its own: too many dimensions), two items that copy or
#' mirror each other, or a near-constant item. With `progress = TRUE` the
#' fit prints an overwriting status line per iteration.
#'
#' An interrupt (Esc or Ctrl-C) follows R's convention: it ends the whole
#' call, and a loop around it stops. The point reached is not lost: the
#' condition, of class `"interrupt"` (and `"pokav_interrupt"`), carries it as
#' `fit`, a fit flagged as interrupted and not converged, which a handler can
#' keep (see the examples).
#'
#' @param Y the responses: a persons x items matrix (or data frame) of 0 and
#'   1, numeric or logical, with NA for missing responses (see "Missing
#'   responses").
#' @section Missing responses:
#' With NA in Y every row with at least one observed response is fitted, by
#' the pseudo-likelihood of the observed responses: each observed response's
#' conditional given the person's other observed responses, with the
#' missing ones integrated out. With `na_method = "exact"` (the default) a
#' person's missing responses are summed out exactly, over the 2^n patterns
#' of the person's n missing responses, for every person with at most
#' `exact_limit` of them; the conditionals are then the model's, and the
#' estimate is consistent (under missingness completely at random, and for
#' the items whose conditionals do not depend on the missingness; see
#' bench/incomplete-results.md). The persons with more missing responses,
#' and every person with `na_method = "expansion"`, take a second-order
#' expansion around the person's posterior mode of the traits given the
#' other observed responses, which moves with the parameters (the Laplace
#' approximation in the item-response reading, see [person_scores()];
#' [missing_loglik()] evaluates the same objective). The expansion is
#' biased, more so the more missing items of large loadings a person has,
#' and where a person's posterior has two modes its objective jumps as the
#' mode found changes, so a fit may end short of an optimum
#' (bench/incomplete-results.md shows how far it is from the exact
#' route). The posterior is concave, with one mode, wherever
#' `I - sum(r_m r_m') / 4` over the person's missing items' loadings `r_m`
#' is positive definite; `incomplete$not_concave` counts the persons of the
#' expansion for whom it is not, and print() and the warning of a fit that did not
#' converge give the count where the expansion is used. Complete rows are
#' evaluated exactly as without NA, and on complete data the fit is the
#' same. Rows without any observed response are left out with a message; an
#' item nobody answered is refused, and items answered by fewer than 10
#' persons give a warning that names them. The default start uses the
#' pairwise-complete correlations and each item's observed mean.
#' [pokav_lasso()] refuses NA.
#' @section Direct interactions:
#' With `pairs`, the interactions of those pairs of items are estimated in
#' the same fit as the loadings and intercepts. [coef()], [vcov()],
#' [confint()] and [summary()] report them as `S[item,item]`, and [anova()]
#' tests a fit with pairs against one without (or with fewer): the test of
#' a network selected on other persons. Select on one part of the sample
#' and test on the other (see [selected_pairs()] and [lasso_refit()]):
#' pairs selected on the same responses make the test's p values far too
#' small, and a fit whose pairs [selected_pairs()] took from a path of the
#' very same responses is marked (`selection = "lasso"`), so that [anova()]
#' refuses it unless told otherwise. A pair whose interaction the loadings
#' could make as well (for example items 1 and 2 of three items with K = 1)
#' is refused before the fit; where that happens only at the estimate, the
#' fit warns and has no standard errors. The pairs need complete responses.
#' The traits' reading of the model ([person_scores()], [pokav_latent()],
#' [item_parameters()], [pokav_rotate()], [pokav_fit_stats()]) and
#' [pokav_bootstrap()] take fits without direct interactions only.
#' @param K the number of latent dimensions, at least 1. One rule limits it:
#'   the loadings the data must determine may not outnumber the
#'   `J * (J - 1) / 2` pairs of items. With the loadings free or lower
#'   triangular (the default masks) they are `J * K - K * (K - 1) / 2`, so K
#'   is at most 1 for 3 or 4 items, 2 for 5, 3 for 6, 4 for 8 and 10 for 16
#'   (and no K fits 2 items); with another mask Q, `sum(Q)` may not exceed
#'   the pairs (and K not the items).
#' @param X optional person covariates: a numeric matrix with one row per
#'   person, at least one column.
#' @param factor `TRUE` for the models with the latent covariance factor B.
#' @param Q the loading mask: a 0/1 items x K matrix (1 = estimated, 0 = fixed
#'   at 0), `"free"` (all ones) or `"lower"` (lower triangular). The default is
#'   `"free"` without the factor and `"lower"` with it.
#' @param pairs optional direct interactions between items, fitted beside the
#'   loadings and intercepts without a penalty: a two-column matrix (or data
#'   frame) of item numbers or names of the columns of Y, one row per pair
#'   (for example [selected_pairs()] of a lasso path on other persons). Item
#'   j's logit then gains `S[j, k] * y[k]` for each pair (j, k), so
#'   `M = A A' + S` with S holding the intercepts on its diagonal and these
#'   interactions off it (see "Direct interactions").
#' @param start optional starting values: a list with any of `A` (items x K),
#'   `b` (one per item), `B` (K x K, unit lower triangular) and `beta`
#'   (covariates x items), or an earlier fit of the same shape (whose direct
#'   interactions start those of the same pairs; the others start at 0).
#' @param control the optimiser's settings, a list from [pokav_control()]
#'   (or a list of some of its arguments).
#' @param progress whether to show the optimiser's status line; by default
#'   only in interactive sessions.
#' @param threads the number of threads that each evaluation of the
#'   pseudo-likelihood uses. The fit is the same for any number: the persons
#'   are summed in blocks whose size follows from the numbers of persons and
#'   items alone, each block into sums of its own, and the blocks' sums are
#'   added in a fixed order. A number above the cores that this R process may
#'   use (its affinity mask, else [parallel::detectCores()]) is reduced to
#'   them, with a message; the OpenMP thread limit `OMP_THREAD_LIMIT`, if set,
#'   caps it too. The threads wait without using the processor between
#'   evaluations and take the blocks as they come free, so a busy machine
#'   slows a fit down but more threads do not make it slower than fewer. The
#'   default is `getOption("pokav.threads")`, else half the cores this process
#'   may use (at least 1, at most 2 under `R CMD check`), which leaves cores
#'   for the BLAS and for other work. Fits run in forked children
#'   (`parallel::mclapply()`, a fork cluster) on threads of their own, at any
#'   `threads`, with the same results as in the parent.
#' @param na_method how the missing responses of a person are integrated
#'   out (see "Missing responses"): `"exact"`, by summing them out where
#'   they are at most `exact_limit`, or `"expansion"`, by the expansion for
#'   every person.
#' @param exact_limit with `na_method = "exact"`, the most missing responses
#'   of a person that are summed out exactly (0 to 24); each one more
#'   doubles that person's cost. The default, 16, keeps a person's cost
#'   within a few milliseconds per evaluation for a few dozen items, and
#'   left the expansion too few persons to spoil a fit at 50% missing of 20
#'   items, where 14 did not (bench/incomplete-results.md).
#' @param ... the old name of an argument, still accepted with a
#'   deprecation warning: `show` (now `progress`).
#' @return An object of class `"pokav"`: a list with the fitted `A`, `b`, `B`
#'   (factor models) and `beta` (covariate models), the mask `Q`, with
#'   `pairs` the pairs (a two-column matrix of item numbers, the smaller
#'   first, in the order of [upper.tri()]) and their `interactions`,
#'   `neg_loglik` (the negative pseudo-log-likelihood summed over persons),
#'   `df` (the number of parameters the data determine: the rank of the map
#'   from the free loadings, and B, to the interactions L off its diagonal,
#'   plus one intercept per item and the coefficients beta), `identification`
#'   (that `rank`, the number of loading and B `parameters`, and whether B
#'   is identified, `B_identified`), `variant`, `sizes`,
#'   `call`, `start`, `converged`, `optim` (the optimiser's `status` code and
#'   `status_name`, a `message` saying what ended the run, `iterations`,
#'   `evaluations`, the final `gradient_norm` of the per-person objective,
#'   `converged`, `interrupted`, the `elapsed` seconds and the `control`
#'   settings; for a diverging fit, `status_name` `"diverging"`, the
#'   optimiser's own in `optimiser_status_name`, and `diverging`, a data
#'   frame of the quantities that run away) and the data `Y` and `X`; with
#'   missing responses also `incomplete`: the counts `missing`, `responses`,
#'   `incomplete_rows` and `not_concave` (see "Missing responses"), the
#'   route (`method`, `exact_limit`) with the counts of the incomplete rows
#'   that took each (`exact_persons`, `expansion_persons`), and per
#'   person the pseudo-log-likelihood `per_person` and the expansion point
#'   `T` at the estimate.
#'   Methods: `print`, `summary`, `coef`, `vcov`, `confint`, `predict` (person
#'   scores), `logLik` (so `AIC` and `BIC` give the pseudo-likelihood
#'   criteria), `nobs`, `fitted`, `plot`, `simulate`.
#' @seealso [vcov.pokav()], [person_scores()], [item_parameters()],
#'   [pokav_rotate()], [pokav_lasso()], [simulate.pokav()], [missing_loglik()],
#'   [pokav_curvature()]
#' @examples
#' set.seed(1)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(500, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' fit
#' summary(fit)
#' BIC(fit)
#'
#' # Keep the point reached when a long fit is interrupted.
#' fit <- tryCatch(pokav(Y, K = 1), interrupt = function(e) e$fit)
#' @export
pokav <- function(Y, K = 1, X = NULL, factor = FALSE, Q = NULL, pairs = NULL, start = NULL,
                  control = pokav_control(), progress = interactive(),
                  threads = default_threads(), na_method = c("exact", "expansion"),
                  exact_limit = 16, ...) {
  call <- match.call()
  renamed_arguments(c(show = "progress"), "pokav()")
  fit_responses(Y, K, X, factor, Q, pairs, start, control, progress, threads, na_method, exact_limit,
                call)
}

# pokav() behind its arguments' renames, for the functions that fit
# responses they have checked already: `checked` is that check's record
# (checked_responses() of Y, with the pairs of ones where the default start
# needs them), which stands for Y's own; `call` is the call that the fit
# answers to.
fit_responses <- function(Y, K, X, factor, Q, pairs, start, control, progress, threads,
                          na_method = "exact", exact_limit = 16, call = NULL, checked = NULL) {
  factor <- check_flag(factor, "factor")
  na_method <- match.arg(na_method, c("exact", "expansion"))
  exact_limit <- check_exact_limit(exact_limit)
  inputs <- fit_inputs(Y, K, Q, control, progress, if (factor) "lower" else "free", allow_na = TRUE,
                       pairs = default_loadings(start), checked = checked)
  Y <- inputs$Y
  K <- inputs$K
  Q <- inputs$Q
  control <- lbfgs_settings(inputs$control)
  progress <- inputs$progress
  if (!is.null(X)) X <- check_shape(X, "X", nrow(Y), NA, "one row per person of 'Y'")
  kept <- answered_persons(Y, X, "pokav()", "of the fit")
  Y <- kept$Y
  X <- kept$X
  incomplete <- anyNA(Y)
  N <- nrow(Y)
  J <- ncol(Y)
  if (!is.null(X)) {
    if (ncol(X) < 1) fail("'X' must have at least one column; leave X = NULL for a model without covariates")
    if (is.null(colnames(X))) colnames(X) <- paste0("x", seq_len(ncol(X)))
    constant <- which(apply(X, 2, function(x) all(x == x[1])))
    if (length(constant)) {
      fail(sprintf("'X' has a constant column, '%s': the intercepts b already carry it",
                   colnames(X)[constant[1]]))
    }
  }
  threads <- check_threads(threads)
  selected_on <- attr(pairs, "selected_on")
  pairs <- item_pairs(pairs, colnames(Y))
  if (!is.null(pairs)) {
    if (incomplete) {
      fail("'pairs' needs complete responses: the fits of incomplete responses have no direct interactions")
    }
    confounded <- structurally_confounded(Q, factor, pairs)
    if (length(confounded)) fail(confounded_message(pairs, confounded, colnames(Y)))
    interactions <- pair_start(start, pairs)
  }
  # The persons left out above answered nothing: the item counts stand (and
  # the pairs of ones were counted only of complete responses).
  start <- start_values(start, Y, K, Q, X, factor, inputs$scan)

  P <- if (is.null(X)) 0L else ncol(X)
  # Incomplete data take the pseudo-likelihood of the observed responses
  # (with the route's exact limit); the pairs come with their start in the
  # model. Timed without a collection first: that would cost the caller more
  # than a small fit itself.
  model <- native_model(list(A = start$A, b = start$b, Q = Q, B = if (factor) start$B,
                             beta = if (P) start$beta, pairs = pairs,
                             interactions = if (!is.null(pairs)) interactions))
  routine <- if (incomplete) "pokav_fit_incomplete" else "pokav_fit_model"
  settings <- c(control, list(show = progress, threads = threads),
                if (incomplete) list(exact_limit = route_limit(na_method, exact_limit)))
  elapsed <- system.time(result <- .Call(routine, Y, model, native_covariates(X, N), settings,
                                         PACKAGE = "pokav"), gcFirst = FALSE)[["elapsed"]]
  report <- run_report(result, elapsed, control)

  items <- colnames(Y)
  fit <- new_pokav_fit(result[c("A", "b", "B", "beta", "interactions")], K, Q, Y, X,
                       result$neg_loglik, report, pairs = pairs, call = call, start = start,
                       extra = if (!is.null(pairs) && identical(selected_on, responses_fingerprint(Y)))
                         list(selection = "lasso"))
  # The incomplete pass at the estimate, once for the record and the
  # divergence check.
  state <- if (incomplete) {
    incomplete_state(fit, threads = threads, exact_limit = route_limit(na_method, exact_limit))
  }
  if (incomplete) fit$incomplete <- incomplete_record(fit, na_method, exact_limit, state)
  fit$optim <- report <- diverging_report(report, diverging_parameters(fit, result$growing, inputs$scan,
                                                                       state))
  if (!report$converged && report$status_name != "diverging" && isTRUE(fit$incomplete$not_concave > 0)) {
    fit$optim$message <- report$message <- sprintf(
      paste0("%s; the posterior of %d %s given the observed responses may have two modes, where the ",
             "objective jumps as the mode found changes (see ?pokav, Missing responses)"),
      report$message, fit$incomplete$not_concave, ngettext(fit$incomplete$not_concave, "person", "persons"))
  }
  fit$converged <- report$converged
  warn_unconverged(report)
  if (!is.null(pairs) && report$converged && !is.na(fit$identification$rank) &&
      fit$identification$pairs_rank < nrow(pairs)) {
    warning(sprintf("at the estimate, %s; the fit has no standard errors",
                    confounded_message(pairs, interaction_rank(fit$A, fit$B, fit$Q, factor, pairs)$confounded,
                                       items)), call. = FALSE)
  }
  if (report$interrupted) {
    interrupted_call(sprintf(paste0("the fit was interrupted after %d iterations; the ",
                                    "condition's 'fit' holds the point reached"), report$iterations), fit)
  }
  fit
}

# One line on how the optimiser's run ended.
# A lasso refit's run is the path's, which counts no iterations of its own.
print_convergence <- function(report) {
  state <- if (report$converged) "Converged" else "NOT converged"
  if (is.na(report$iterations)) return(cat(sprintf("%s: %s\n", state, report$message)))
  cat(sprintf("%s after %d iterations (%d evaluations, %.2f s): %s\n", state, report$iterations,
              report$evaluations, report$elapsed, report$message))
}

variant_label <- c(base = "base model", covariate = "covariate model",
                   factor = "model with latent covariance factor B",
                   factor_covariate = "model with latent covariance factor B and covariates")

# The low-rank part L = A A' (or A B B' A') of the interaction matrix.
low_rank <- function(object) {
  tcrossprod(if (is.null(object$B)) object$A else object$A %*% object$B)
}

#' @export
print.pokav <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("pokav fit: %s, K = %d\n", variant_label[[x$variant]], x$sizes[["dimensions"]]))
  cat(sprintf("%d persons, %d items%s%s\n", x$sizes[["persons"]], x$sizes[["items"]],
              if (x$sizes[["covariates"]]) sprintf(", %d covariates", x$sizes[["covariates"]]) else "",
              missing_note(x)))
  cat(sprintf("Pseudo-log-likelihood %.2f (df %g), pseudo-BIC %.2f\n",
              -x$neg_loglik, x$df, stats::BIC(x)))
  print_convergence(x$optim)
  cat("\n")
  cat("Loadings A and intercepts b:\n")
  print(signif(cbind(x$A, b = x$b), digits))
  if (!is.null(x$B)) {
    cat("\nFactor B:\n")
    print(signif(x$B, digits))
    if (isFALSE(x$identification$B_identified)) {
      cat("(B is not identified by the mask Q, only A B is: see ?vcov.pokav)\n")
    }
  }
  if (!is.null(x$beta)) {
    cat("\nCovariate coefficients beta:\n")
    print(signif(x$beta, digits))
  }
  if (length(x$pairs)) {
    cat(sprintf("\nDirect interactions S (%d %s%s):\n", nrow(x$pairs), ngettext(nrow(x$pairs), "pair", "pairs"),
                if (identical(x$selection, "lasso")) ", selected by the lasso on these responses" else ""))
    print(signif(x$interactions, digits))
  }
  invisible(x)
}

#' Summarise a pokav fit
#'
#' A short header with the fit criteria, the convergence, the fit
#' diagnostics of [pokav_fit_stats()] (the SRMR-like summary and the
#' largest residual correlation) and the marginal reliability of the
#' scores of each trait ([pokav_latent()]); the items' observed and fitted
#' means; then either every estimated parameter with its sandwich standard
#' error, z value and two-sided p value (for the hypothesis that it is 0),
#' in the parametrisation of [coef.pokav()] (see [vcov.pokav()] for how it
#' is identified), or with `standardised = TRUE` (the default with a
#' `rotation`) the standardised solution of [pokav_latent()]: the
#' standardised loadings, the traits' population correlations and their
#' standard errors, rotated by `rotation` for an exploratory fit. Where the
#' data do not determine the parameters, the estimates come without standard
#' errors and the summary says why. For the factor models whose mask
#' identifies B, the traits' population covariance and correlations (not
#' `B B'`, their covariance given the responses) are shown with their
#' standard errors. A fit with direct interactions (`pairs` in [pokav()])
#' shows them among the coefficients, as `S[item,item]`; its header leaves
#' out the fit diagnostics and the reliability, which read the traits alone,
#' and it has no standardised solution.
#'
#' @param object a fit from [pokav()].
#' @param rotation `NULL`, or a method of [pokav_rotate()] (or a rotation
#'   from it) for the standardised solution of an exploratory fit.
#' @param standardised whether to show the standardised solution in place of
#'   the coefficients.
#' @param scale the scale of the standardised solution, `"logistic"` or
#'   `"normal"` (see [pokav_latent()]).
#' @param fit_stats whether to compute the fit diagnostics of the header
#'   (exact for few items, else sampled with 5e4 response vectors; see
#'   [pokav_fit_stats()]).
#' @param x a summary from `summary()`.
#' @param digits the number of significant digits printed.
#' @param ... not used.
#' @return `summary()` returns an object of class `"summary.pokav"`: the
#'   model, sizes and fit criteria, an item table (observed mean, mean fitted
#'   probability, and the loadings' share `L[j, j]` of the item's logit
#'   scale), `coefficients` (estimate, standard error, z and p per
#'   parameter), `se_problem` (why there are no standard errors, or `NULL`),
#'   `notes` on the parametrisation, `latent` (the result of
#'   [pokav_latent()], with standard errors when the fit has them),
#'   `standardised`, `fit_stats` (of [pokav_fit_stats()], or `NULL`),
#'   `beta`, and the optimiser's report (see [pokav()]).
#' @examples
#' set.seed(2)
#' A <- matrix(c(1, 1.2, 0.8, 1), ncol = 1)
#' Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
#' summary(pokav(Y, K = 1))
#' set.seed(5)
#' A <- cbind(c(1, 0.9, 1.1, 0.8, 0, 0.1, 0, 0.2), c(0, 0.1, 0.2, 0, 1, 0.9, 1.1, 0.8))
#' Y <- simulate_responses(1000, A, b = -rowSums(A %*% t(A)))
#' summary(pokav(Y, K = 2, progress = FALSE), rotation = "varimax")
#' @export
summary.pokav <- function(object, rotation = NULL, standardised = !is.null(rotation),
                          scale = c("logistic", "normal"), fit_stats = TRUE, ...) {
  standardised <- check_flag(standardised, "standardised")
  fit_stats <- check_flag(fit_stats, "fit_stats")
  scale <- match.arg(scale)
  form <- identified_form(object)
  rotation <- as_rotation(object, rotation)
  coefficients <- coefficient_table(object, form)
  # With missing responses, both over the observed responses.
  p <- stats::fitted(object)
  p[is.na(object$Y)] <- NA
  items <- data.frame(mean = colMeans(object$Y, na.rm = TRUE), fitted = colMeans(p, na.rm = TRUE),
                      L = diag(low_rank(object)), check.names = FALSE)
  has_se <- is.null(coefficients$problem)
  # The traits' reading covers the loadings alone (see ?pokav, Direct
  # interactions).
  paired <- length(object$pairs) > 0
  if (paired && (standardised || !is.null(rotation))) refuse_pairs(object, "summary() with a standardised solution")
  latent <- if (!paired) {
    tryCatch(latent_solution(object, form, rotation, scale, se = has_se),
             error = function(e) latent_solution(object, form, rotation, scale, se = FALSE))
  }
  structure(list(
    call = object$call,
    variant = object$variant,
    sizes = object$sizes,
    loglik = -object$neg_loglik,
    df = object$df,
    aic = stats::AIC(object),
    bic = stats::BIC(object),
    items = items,
    coefficients = coefficients$table,
    se_problem = coefficients$problem,
    notes = form$notes,
    latent = if (!paired) structure(latent, class = "pokav_latent"),
    show_latent = !paired && form$factor && ncol(form$A) > 1,
    standardised = standardised,
    fit_stats = if (fit_stats && !paired) pokav_fit_stats(object, nsim = 5e4),
    beta = object$beta,
    optim = object$optim,
    incomplete = object$incomplete),
    class = "summary.pokav")
}

#' @rdname summary.pokav
#' @export
print.summary.pokav <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\n%s, K = %d: %d persons, %d items%s%s\n", variant_label[[x$variant]],
              x$sizes[["dimensions"]], x$sizes[["persons"]], x$sizes[["items"]],
              if (x$sizes[["covariates"]]) sprintf(", %d covariates", x$sizes[["covariates"]]) else "",
              missing_note(x)))
  cat(sprintf("Pseudo-log-likelihood %.3f on %g parameters; pseudo-AIC %.2f, pseudo-BIC %.2f\n",
              x$loglik, x$df, x$aic, x$bic))
  print_convergence(x$optim)
  if (!is.null(x$fit_stats)) {
    f <- x$fit_stats
    cat(sprintf("Fit: SRMR-like %.4f, largest |residual correlation| %.3f (%s), %d of %d pairs with |z| > 1.96\n",
                f$srmr, max(abs(f$pairs$residual_cor)), worst_pair(f), sum(abs(f$pairs$z) > 1.96),
                nrow(f$pairs)))
  }
  latent <- x$latent
  if (!is.null(latent)) {
    cat(sprintf("Marginal reliability of the scores%s%s: %s\n",
                if (latent$method == "none") "" else sprintf(" (%s rotation)", latent$method),
                if (isTRUE(latent$incomplete)) " of complete response patterns" else "",
                paste(sprintf("%s %.3f", names(latent$reliability), latent$reliability), collapse = ", ")))
  }
  cat("\nItems (observed and mean fitted probability of a 1, L[j, j]):\n")
  print(signif(as.matrix(x$items), digits))
  for (note in x$notes) cat("\n", paste(strwrap(note), collapse = "\n"), "\n", sep = "")
  if (!is.null(x$se_problem)) {
    cat(paste(strwrap(paste0("No standard errors: ", sub("^no standard errors: ", "", x$se_problem))),
              collapse = "\n"), "\n", sep = "")
  }
  if (x$standardised) {
    cat("\n")
    print(latent, digits = digits)
    cat("\n(the coefficients as fitted: coef(), vcov(), or summary() without standardised)\n")
  } else {
    if (is.null(x$se_problem)) {
      cat("\nCoefficients (sandwich standard errors):\n")
      stats::printCoefmat(x$coefficients, digits = digits, signif.legend = FALSE)
    } else {
      cat("\nCoefficients:\n")
      print(signif(x$coefficients, digits))
    }
    if (x$show_latent) {
      cat("\nLatent traits in the population (B identified by Q): covariance, and correlations",
          if (!is.null(latent$correlation_se)) " with standard errors", ":\n", sep = "")
      print(signif(latent$covariance, digits))
      print(signif(latent$correlation, digits))
      if (!is.null(latent$correlation_se)) print(signif(latent$correlation_se, digits))
      cat("(B B', the traits' covariance given the responses, is in pokav_latent()$posterior)\n")
    }
  }
  invisible(x)
}

#' Parameters, likelihood and fitted probabilities of a pokav fit
#'
#' `coef()` gives the estimated parameters as one named vector, in the
#' parametrisation whose covariance [vcov.pokav()] gives: the free loadings
#' `A[item,F]` (where Q is 1, column by column; with all loadings free and no
#' B, those on and below the diagonal of the lower-triangular rotation that
#' [pokav()] returns), the intercepts `b[item]`, the entries of B below its
#' diagonal `B[Fr,Fc]` and the covariate coefficients `beta[covariate,item]`.
#' In a model with B that Q does not identify, B is folded into the loadings
#' and the vector has the loadings `AB[item,F]` of `A B` in place of A and B
#' (see [vcov.pokav()]). `coef(object, type = "irt")` gives the item
#' parameters on the item-response scale as a matrix (see
#' [item_parameters()]). `logLik()` gives the
#' pseudo-log-likelihood with the parameter count of the fit (see [pokav()]),
#' so that `AIC()` and `BIC()` give the pseudo-likelihood criteria.
#' `fitted()` gives each person's modelled probability of a 1 on each item,
#' given the person's other responses.
#'
#' @param object a fit from [pokav()].
#' @param type `"parameters"` or `"irt"`.
#' @param rotation for `type = "irt"`, as in [item_parameters()].
#' @param ... not used.
#' @return `coef()`: a named numeric vector (with `type = "irt"`, an items x
#'   parameters matrix). `logLik()`: an object of class
#'   `"logLik"`. `nobs()`: the number of persons. `fitted()`: a persons x
#'   items matrix of probabilities.
#' @examples
#' set.seed(3)
#' A <- matrix(c(1, 1.2, 0.8, 1), ncol = 1)
#' Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1)
#' coef(fit)
#' logLik(fit)
#' head(fitted(fit))
#' @export
coef.pokav <- function(object, type = c("parameters", "irt"), rotation = NULL, ...) {
  type <- match.arg(type)
  if (type == "irt") return(as.matrix(item_parameters(object, rotation, se = FALSE)))
  form_estimate(identified_form(object))
}

#' @rdname coef.pokav
#' @export
logLik.pokav <- function(object, ...) {
  structure(-object$neg_loglik, df = object$df, nobs = object$sizes[["persons"]], class = "logLik")
}

#' @rdname coef.pokav
#' @export
nobs.pokav <- function(object, ...) object$sizes[["persons"]]

#' @rdname coef.pokav
#' @export
fitted.pokav <- function(object, ...) stats::plogis(item_logits(object))

#' Plot a pokav fit
#'
#' Draws the fitted loadings (items by dimensions), or the item-by-item
#' interaction matrix `L` off its diagonal (with a fit's direct interactions
#' `S` added), as an image on a blue-red scale
#' centred at 0, with the values written in the cells when there is room.
#'
#' @param x a fit from [pokav()].
#' @param which `"loadings"` or `"interaction"`.
#' @param main the title.
#' @param ... further arguments for [graphics::image()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(4)
#' A <- cbind(c(1, 1, 1, 0, 0, 0), c(0, 0, 0, 1, 1, 1))
#' Y <- simulate_responses(400, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 2)
#' plot(fit)
#' plot(fit, which = "interaction")
#' @export
plot.pokav <- function(x, which = c("loadings", "interaction"), main = NULL, ...) {
  which <- match.arg(which)
  if (which == "loadings") {
    matrix_image(x$A, if (is.null(main)) "Loadings A" else main, ...)
  } else {
    L <- with_pair_entries(low_rank(x), x)
    diag(L) <- NA
    dimnames(L) <- list(rownames(x$A), rownames(x$A))
    matrix_image(L, if (is.null(main)) {
      if (length(x$pairs)) "Interactions L + S (off the diagonal)" else "Interactions L (off the diagonal)"
    } else main, ...)
  }
  invisible(x)
}

# An image of a matrix as printed: row 1 at the top, column 1 at the left.
matrix_image <- function(M, main, ...) {
  limit <- max(abs(M), na.rm = TRUE)
  if (!is.finite(limit) || limit == 0) limit <- 1
  rows <- nrow(M)
  cols <- ncol(M)
  graphics::image(seq_len(cols), seq_len(rows), t(M[rows:1, , drop = FALSE]),
                  zlim = c(-limit, limit), col = grDevices::hcl.colors(51, "Blue-Red 3"),
                  axes = FALSE, xlab = "", ylab = "", main = main, ...)
  graphics::axis(1, at = seq_len(cols), labels = colnames(M), las = 2, cex.axis = 0.7)
  graphics::axis(2, at = seq_len(rows), labels = rev(rownames(M)), las = 1, cex.axis = 0.7)
  graphics::box()
  if (rows * cols <= 400) {
    graphics::text(rep(seq_len(cols), each = rows), rep(rows:1, cols),
                   ifelse(is.na(M), "", formatC(M, format = "f", digits = 2)), cex = 0.6,
                   col = ifelse(!is.na(M) & abs(M) > 0.6 * limit, "white", "black"))
  }
}
