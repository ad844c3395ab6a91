# Identification and the sandwich covariance of the pseudo-likelihood
# estimator.

check_fit <- function(object) {
  if (!inherits(object, "pokav")) fail(sprintf("'object' must be a fit from pokav(), not %s", shown(object)))
  invisible(object)
}

check_choice <- function(x, name, choices) {
  if (!is.character(x) || length(x) != 1 || !(x %in% choices)) {
    fail(sprintf("'%s' must be one of %s, not %s", name, paste0("\"", choices, "\"", collapse = ", "),
                 shown(x)))
  }
  x
}

# The loadings and B enter the pseudo-likelihood only through L off its
# diagonal (the diagonal goes with the intercepts). A free entry moves L
# along u v' + v u': A[j, k] with u = e_j, v = (A B B')[, k]; B[r, c] with
# u = A[, r], v = (A B)[, c]. This is the Gram matrix of those moves
# restricted to the off-diagonal entries (each pair counted twice), from
# <u v' + v u', x y' + y x'> = 2 (u'x)(v'y) + 2 (u'y)(v'x) less the
# diagonal's 4 sum_i u_i v_i x_i y_i; its rank is the number of directions
# the data can determine.
interaction_gram <- function(A, B, Q, factor, pairs = NULL) {
  J <- nrow(A)
  K <- ncol(A)
  if (is.null(B)) B <- diag(K)
  free <- which(Q == 1, arr.ind = TRUE)
  U <- diag(J)[, free[, 1], drop = FALSE]
  V <- (A %*% tcrossprod(B))[, free[, 2], drop = FALSE]
  if (factor && K > 1) {
    below <- which(lower.tri(B), arr.ind = TRUE)
    U <- cbind(U, A[, below[, 1], drop = FALSE])
    V <- cbind(V, (A %*% B)[, below[, 2], drop = FALSE])
  }
  # A direct interaction of items j and k moves L along e_j e_k' + e_k e_j'.
  if (length(pairs)) {
    U <- cbind(U, diag(J)[, pairs[, 1], drop = FALSE])
    V <- cbind(V, diag(J)[, pairs[, 2], drop = FALSE])
  }
  UV <- crossprod(U, V)
  2 * (crossprod(U) * crossprod(V) + UV * t(UV)) - 4 * crossprod(U * V)
}

# The rank of that map (relative tolerance 1e-10 on the Gram's eigenvalues,
# 1e-5 on the singular values) and the number of its parameters; NA at an
# estimate that is not finite. With `pairs`, the direct interactions that
# lie in its null space (in its last columns) are `confounded`: loadings can
# make the interactions L those pairs make.
interaction_rank <- function(A, B, Q, factor, pairs = NULL) {
  G <- interaction_gram(A, B, Q, factor, pairs)
  if (!all(is.finite(G))) return(list(rank = NA_integer_, parameters = nrow(G), confounded = integer(0)))
  decomposition <- if (nrow(G)) eigen(G, symmetric = TRUE, only.values = !length(pairs))
                   else list(values = numeric(0), vectors = G)
  largest <- max(decomposition$values, 0)
  flat <- if (largest > 0) decomposition$values <= 1e-10 * largest else rep(TRUE, nrow(G))
  confounded <- integer(0)
  if (length(pairs) && any(flat)) {
    weights <- abs(decomposition$vectors[nrow(G) - nrow(pairs) + seq_len(nrow(pairs)), flat, drop = FALSE])
    confounded <- which(apply(weights, 1, max) > 1e-6)
  }
  list(rank = sum(!flat), parameters = nrow(G), confounded = confounded)
}

# The direct interactions that the loadings of the model could make as
# well, judged at a point where nothing cancels by chance (loadings and B
# of generic values where they are free): these pairs are confounded with
# the loadings whatever the data.
structurally_confounded <- function(Q, factor, pairs) {
  J <- nrow(Q)
  K <- ncol(Q)
  generic <- function(n, from) 0.5 + abs(sin(from + 1.7 * seq_len(n)))
  A <- Q * matrix(generic(J * K, 0), J, K)
  B <- diag(K)
  if (factor && K > 1) B[lower.tri(B)] <- generic(K * (K - 1) / 2, 3) / 2
  loadings <- interaction_rank(A, B, Q, factor)$rank
  with_pairs <- interaction_rank(A, B, Q, factor, pairs)
  if (with_pairs$rank - loadings == nrow(pairs)) integer(0) else with_pairs$confounded
}

# The message for confounded pairs (rows of `pairs`), named by their items.
confounded_message <- function(pairs, confounded, items) {
  sprintf(paste0(
    "the direct %s %s %s confounded with the loadings: the loadings can make the same interactions ",
    "L off its diagonal, so the data cannot tell them apart. Leave %s out of 'pairs', fix loadings ",
    "at 0 in Q, or fit fewer dimensions"),
    ngettext(length(confounded), "interaction", "interactions"),
    quoted(pair_names(pairs[confounded, , drop = FALSE], items)),
    ngettext(length(confounded), "is", "are"), ngettext(length(confounded), "it", "them"))
}

# The names S[item,item] of direct interactions.
pair_names <- function(pairs, items) sprintf("S[%s,%s]", items[pairs[, 1]], items[pairs[, 2]])

# What pokav() does to a fit before returning it: loadings that are all free
# (without B) are rotated to the lower-triangular form, each trait's
# marker item loads positively (sign_flips()), and the parameters are counted by what
# the data can determine (identified_parameters()).
settle_fit <- function(fit) {
  if (is.null(fit$B) && all(fit$Q == 1)) fit$A <- lower_rotation(fit$A)
  oriented <- with_positive_signs(fit$A, fit$B)
  fit$A[] <- oriented$A
  if (!is.null(fit$B)) fit$B[] <- oriented$B
  counted <- identified_parameters(fit$A, fit$B, fit$Q, fit$pairs,
                                   if (is.null(fit$beta)) 0 else length(fit$beta))
  fit$identification <- counted$identification
  fit$df <- counted$df
  fit
}

# The parametrisation in which a fit's standard errors are given: the
# estimate, the mask, the names and order of the parameters (those of
# coef()), notes on how it relates to the fit, and `problem`, a message when
# the data cannot determine it.
#   - Without B, loadings that are all free are taken in the lower-triangular
#     rotation (which pokav() returns) with the lower-triangular mask.
#   - With B that Q does not identify, B is folded into the loadings, A B,
#     when that keeps Q's zeros (so always with Q = "lower"), and the model
#     is read as one without B.
identified_form <- function(object) {
  A <- unname(object$A)
  Q <- unname(object$Q)
  B <- if (!is.null(object$B)) unname(object$B)
  J <- nrow(A)
  K <- ncol(A)
  factor <- !is.null(B)
  label <- "A"
  notes <- character(0)
  problem <- NULL
  if (factor && K > 1 && isFALSE(object$identification$B_identified)) {
    flat <- object$identification$parameters - object$identification$rank
    AB <- A %*% B
    if (all(AB[Q == 0] == 0)) {
      notes <- sprintf(paste0(
        "B is not identified by the mask Q: the loadings and B can move in %d %s without ",
        "changing the pseudo-likelihood, and only A B is determined. The standard errors are ",
        "for the loadings A B (B folded in). A mask in which each trait has items of its own, ",
        "loading on it alone, identifies B."), flat, ngettext(flat, "direction", "directions"))
      A <- AB
      B <- NULL
      factor <- FALSE
      label <- "AB"
    } else {
      problem <- sprintf(paste0(
        "the loadings and B are not identified by the mask Q: they can move in %d %s without ",
        "changing the pseudo-likelihood, and folding B into the loadings would break Q's zeros. ",
        "A mask in which each trait has items of its own, loading on it alone, identifies B; ",
        "or fit without B (factor = FALSE)"), flat, ngettext(flat, "direction", "directions"))
    }
  }
  if (!factor && all(Q == 1) && K > 1) {
    A <- with_positive_signs(lower_rotation(A))$A
    Q <- lower_mask(J, K)
  }
  if (is.null(problem)) {
    rank <- interaction_rank(A, B, Q, factor)
    if (is.na(rank$rank)) {
      problem <- "the estimate is not finite"
    } else if (rank$rank < rank$parameters) {
      flat <- rank$parameters - rank$rank
      problem <- sprintf(paste0(
        "the loadings%s are not identified at the estimate: they can move in %d %s without ",
        "changing the pseudo-likelihood (the map from them to the interactions L off its ",
        "diagonal has rank %d, not %d). Fix more loadings at 0 in Q, or fit fewer dimensions"),
        if (factor) " and B" else "", flat, ngettext(flat, "direction", "directions"),
        rank$rank, rank$parameters)
    } else if (length(object$pairs)) {
      confounded <- interaction_rank(A, B, Q, factor, object$pairs)$confounded
      if (length(confounded)) {
        problem <- paste(confounded_message(object$pairs, confounded, rownames(object$A)), "(at the estimate)")
      }
    }
  }
  if (is.null(problem) && !is.null(object$X)) {
    # On the scale the fit uses (each covariate centred, which takes the
    # intercepts' direction out, and scaled), so that a shift or a unit of X
    # does not make it look collinear.
    if (qr(scale(object$X))$rank < ncol(object$X)) {
      problem <- "the covariates are collinear (with each other or with the intercepts): beta is not identified"
    }
  }
  items <- rownames(object$A)
  dims <- colnames(object$A)
  dimnames(A) <- list(items, dims)
  dimnames(Q) <- list(items, dims)
  if (factor) dimnames(B) <- list(dims, dims)
  form <- list(A = A, b = object$b, B = B, beta = object$beta, Q = Q, factor = factor,
               pairs = object$pairs, interactions = object$interactions,
               label = label, notes = notes, problem = problem)
  form$parameters <- form_parameters(form)
  form
}

# The parameters of a form in the order of coef(): the loadings where Q is 1
# and B below its diagonal column by column, b, beta column by column. Block
# codes as the native layout has them (1 A, 2 b, 3 B, 4 beta, 5 the direct
# interactions of a refit's pairs, last).
form_parameters <- function(form) {
  items <- rownames(form$A)
  dims <- colnames(form$A)
  loadings <- which(form$Q == 1, arr.ind = TRUE)
  rows <- list(data.frame(block = 1, row = loadings[, 1], column = loadings[, 2],
                          name = sprintf("%s[%s,%s]", form$label, items[loadings[, 1]], dims[loadings[, 2]])),
               data.frame(block = 2, row = seq_along(items), column = 1, name = sprintf("b[%s]", items)))
  if (form$factor) {
    below <- which(lower.tri(form$B), arr.ind = TRUE)
    rows[[3]] <- data.frame(block = 3, row = below[, 1], column = below[, 2],
                            name = sprintf("B[%s,%s]", dims[below[, 1]], dims[below[, 2]]))
  }
  if (!is.null(form$beta)) {
    at <- arrayInd(seq_along(form$beta), dim(form$beta))
    rows[[4]] <- data.frame(block = 4, row = at[, 1], column = at[, 2],
                            name = sprintf("beta[%s,%s]", rownames(form$beta)[at[, 1]], items[at[, 2]]))
  }
  if (length(form$pairs)) {
    rows[[5]] <- data.frame(block = 5, row = form$pairs[, 1], column = form$pairs[, 2],
                            name = pair_names(form$pairs, items))
  }
  do.call(rbind, rows)
}

# The estimate of a form as one named vector, in the order of its parameters.
form_estimate <- function(form) {
  p <- form$parameters
  blocks <- list(form$A, form$b, form$B, form$beta)
  value <- vapply(seq_len(nrow(p)), function(i) {
    if (p$block[i] == 5) return(form$interactions[[i - sum(p$block != 5)]])
    block <- blocks[[p$block[i]]]
    if (is.matrix(block)) block[p$row[i], p$column[i]] else block[[p$row[i]]]
  }, 0)
  stats::setNames(value, p$name)
}

# The form's blocks at the parameter vector v.
form_point <- function(form, v) {
  p <- form$parameters
  point <- form[c("A", "b", "B", "beta", "interactions")]
  for (block in 1:5) {
    at <- p$block == block
    if (!any(at)) next
    if (block == 2) point$b[p$row[at]] <- v[at]
    else if (block == 5) point$interactions <- v[at]
    else point[[block]][cbind(p$row[at], p$column[at])] <- v[at]
  }
  point
}

# The score products V and the Hessian H of the summed negative
# pseudo-log-likelihood at the form's estimate, in the order of its
# parameters. They are computed once per fit: pokav() attaches an
# environment (attribute "cache") where they are kept on first use, and used
# again while the estimate and the data are those they were computed at.
sandwich_parts_of <- function(object, form, threads = default_threads()) {
  key <- list(form$A, form$b, form$B, form$beta, form$Q, form$pairs, form$interactions, object$Y, object$X)
  cache <- attr(object, "cache")
  if (is.environment(cache) && identical(cache$key, key)) return(cache$parts)
  parts <- computed_sandwich_parts(object, form, threads)
  if (is.environment(cache)) {
    cache$key <- key
    cache$parts <- parts
  }
  parts
}

# The parts from one native call, matched to the form's parameters by their
# block, row and column in the native layout. With `directions` (persons x
# D), only sum_i s_i d_i' over the persons' scores s_i, without H.
computed_sandwich_parts <- function(object, form, threads, directions = NULL) {
  N <- nrow(object$Y)
  # With missing responses, the scores and the curvature of the
  # pseudo-likelihood of the observed responses.
  # (A fit of incomplete responses has no direct interactions.)
  incomplete <- anyNA(object$Y)
  curvature <- is.null(directions)
  settings <- c(list(block_persons = 0L, threads = as.integer(threads), curvature = curvature),
                if (incomplete) list(exact_limit = as.integer(fit_route_limit(object))))
  parts <- .Call(if (incomplete) "pokav_incomplete_sandwich_parts" else "pokav_sandwich_parts",
                 object$Y, native_model(form), native_covariates(if (!is.null(form$beta)) object$X, N),
                 if (curvature) matrix(0, N, 0) else directions, settings, PACKAGE = "pokav")
  p <- form$parameters
  at <- match_layout(p, parts)
  if (!curvature) return(matrix(parts$score_directions[at, ], length(at), dimnames = list(p$name, NULL)))
  names <- list(p$name, p$name)
  list(V = matrix(parts$score_products[at, at], dimnames = names, nrow = length(at)),
       H = matrix(parts$hessian[at, at], dimnames = names, nrow = length(at)),
       gradient = stats::setNames(parts$gradient[at], p$name))
}

# The positions in `layout` (block, row and column of each native entry) of
# the parameters `p`.
match_layout <- function(p, layout) {
  key <- function(block, row, column) (block * 2^20 + row) * 2^20 + column
  match(key(p$block, p$row, p$column), key(layout$block, layout$row, layout$column))
}

# The covariance of the form's estimate: the sandwich H^-1 V H^-1, or the
# naive H^-1.
form_vcov <- function(object, form, type = "sandwich", threads = default_threads()) {
  if (!is.null(form$problem)) fail("no standard errors: ", form$problem)
  internal <- standardised_form(object, form)
  parts <- sandwich_parts_of(internal$object, internal$form, threads)
  inverse <- inverse_curvature(parts$H)
  if (anyNA(parts$V)) {
    fail("no standard errors: the persons' scores at the estimate hold NaN (the estimate or the data are not finite)")
  }
  covariance <- if (type == "hessian") inverse else inverse %*% parts$V %*% inverse
  covariance <- internal$to_user %*% covariance %*% t(internal$to_user)
  covariance <- 0.5 * (covariance + t(covariance))
  dimnames(covariance) <- dimnames(parts$H)
  covariance
}

# The fit and its form on the scale the fit itself uses: each covariate
# centred and scaled, Z = (X - centre) / scale, so X beta = Z (scale * beta)
# + centre beta, and the centres move into the intercepts (which enter the
# logit as b / 2). A shift or a unit of X then cannot spoil the curvature.
# `to_user` maps those parameters linearly to the form's own.
standardised_form <- function(object, form) {
  p <- form$parameters
  to_user <- diag(nrow(p))
  if (is.null(form$beta)) return(list(object = object, form = form, to_user = to_user))
  centre <- colMeans(object$X)
  spread <- apply(object$X, 2, stats::sd)
  object$X <- scale(object$X, centre, spread)
  attributes(object$X)[c("scaled:center", "scaled:scale")] <- NULL
  form$b <- form$b + 2 * drop(centre %*% form$beta)
  form$beta <- form$beta * spread
  # beta = beta_z / scale and b = b_z - 2 * centre beta_z / scale.
  coefficient <- which(p$block == 4)
  intercept <- match(p$row[p$block == 2], seq_along(form$b))
  for (a in coefficient) {
    m <- p$row[a]
    to_user[a, a] <- 1 / spread[m]
    to_user[which(p$block == 2)[intercept == p$column[a]], a] <- -2 * centre[m] / spread[m]
  }
  list(object = object, form = form, to_user = to_user)
}

# H^-1, judged on H's own scale: H is first scaled to a unit diagonal,
# D^-1/2 H D^-1/2, which measures each parameter in its own unit (a
# covariate's scale or the number of persons then do not matter), and it
# counts as positive definite when the smallest eigenvalue of that is above
# 1e-10. Otherwise, or with NaN anywhere, it stops with a message that says
# which.
inverse_curvature <- function(H) {
  if (anyNA(H)) {
    fail(sprintf(paste0("no standard errors: the curvature of the pseudo-likelihood at the estimate holds ",
                        "NaN (%d of its %d entries; at %s): the fit's estimate or its objective there is not finite"),
                 sum(is.na(H)), length(H), quoted(rownames(H)[unique(which(is.na(H), arr.ind = TRUE)[, 1])])))
  }
  d <- diag(H)
  if (any(d <= 0)) {
    fail(sprintf(paste0("no standard errors: the curvature of the pseudo-likelihood at the estimate is not ",
                        "positive along %s: the fit has not reached a minimum, or the data do not determine ",
                        "every parameter"), quoted(rownames(H)[d <= 0])))
  }
  unit <- 1 / sqrt(d)
  scaled <- H * outer(unit, unit)
  smallest <- if (nrow(H)) min(eigen(scaled, symmetric = TRUE, only.values = TRUE)$values) else 1
  if (smallest <= 1e-10) {
    fail(sprintf(paste0("no standard errors: the curvature of the pseudo-likelihood at the estimate is not ",
                        "positive definite (smallest eigenvalue %.3g relative to its diagonal, at most 1e-10): ",
                        "the fit has not reached a minimum, or the data do not determine every parameter"),
                 smallest))
  }
  chol2inv(chol(scaled)) * outer(unit, unit)
}

# The warnings a fit's inference carries: a fit that did not converge, and
# the notes of its form.
warn_inference <- function(object, form) {
  if (!isTRUE(object$converged)) {
    warning("the fit did not converge: its standard errors assume an optimum", call. = FALSE)
  }
  for (note in form$notes) warning(note, call. = FALSE)
}

# Central-difference Jacobian of the vector function f at x.
numeric_jacobian <- function(f, x, h = 1e-4) {
  columns <- lapply(seq_along(x), function(i) {
    step <- h * max(1, abs(x[i]))
    up <- x
    down <- x
    up[i] <- x[i] + step
    down[i] <- x[i] - step
    (f(up) - f(down)) / (up[i] - down[i])
  })
  matrix(unlist(columns), ncol = length(x))
}

#' Covariance of the estimates of a pokav fit
#'
#' The sandwich (Godambe) covariance `H^-1 V H^-1` of the maximum
#' pseudo-likelihood estimator, with `H` the Hessian of the negative
#' pseudo-log-likelihood summed over persons at the estimate and
#' `V = sum_i s_i s_i'` the sum of the products of the persons' scores (the
#' gradients of their own negative pseudo-log-likelihoods). A
#' pseudo-likelihood is a product of conditional likelihoods, one per item,
#' that share parameters; its scores do not have `H` as their variance, so
#' the naive inverse Hessian `H^-1` of a likelihood fit is not the
#' covariance of these estimates (`type = "hessian"` gives it, for
#' comparison only). `confint()` gives Wald intervals from the sandwich
#' standard errors.
#'
#' The scores come from one native call over all persons (accumulated in
#' blocks of persons), `H` from central differences of the analytic gradient
#' of the summed objective, which costs about `2 n` evaluations of the
#' objective for `n` parameters (as much as a fit of `2 n` iterations). Both
#' are taken at the fit's estimate, so a fit that did not converge gives a
#' warning. The other functions that need the covariance ([summary.pokav()],
#' [item_parameters()], [pokav_rotate()]) use the default number of threads
#' (the option `pokav.threads`, else half the cores).
#'
#' **Identification.** The loadings (and B) enter the model only through the
#' interactions `L` off its diagonal (the diagonal goes with the intercepts
#' b). The covariance is given for a parametrisation that the data
#' determine, the one of [coef.pokav()]:
#'
#' * with all loadings free (and no B), `A` and `A R` (R orthogonal) fit
#'   alike; [pokav()] returns such loadings rotated to the lower-triangular
#'   form (`A[j, k] = 0` for `k > j`, as `Q = "lower"` fits), and the
#'   standard errors are for that form;
#' * in the models with B and the lower-triangular loadings (the default),
#'   L = A B B' A' has `K(K-1)/2` redundant directions: B is not identified,
#'   and only `A B` is. The covariance is then given for the loadings `A B`
#'   (named `AB[item,F]`), with a warning. B is identified only when Q pins
#'   the rotation, e.g. a confirmatory pattern in which each trait has items
#'   loading on it alone.
#'
#' Identification is checked at the estimate: the rank of the Jacobian of
#' the map from the free loadings (and B) to L off its diagonal. When it is
#' short of the number of parameters, or the covariates are collinear, or
#' the curvature is not positive definite, `vcov()` stops with a message
#' that says why, rather than return a singular matrix. The same rank gives
#' the fit's `df` (so the pseudo-BIC counts what the data can determine).
#'
#' @param object a fit from [pokav()].
#' @param type `"sandwich"` (the default), or `"hessian"` for the naive
#'   inverse Hessian.
#' @param threads the number of threads of each evaluation, as in [pokav()];
#'   the result is the same for any number.
#' @param parm the parameters (names or positions in `coef(object)`); all
#'   by default.
#' @param level the confidence level.
#' @param ... not used.
#' @return `vcov()`: the covariance matrix of `coef(object)`, with its
#'   names. `confint()`: a matrix with the lower and upper limits of the
#'   Wald intervals, one row per parameter.
#' @seealso [summary.pokav()], [coef.pokav()], [pokav_curvature()]
#' @examples
#' set.seed(12)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(800, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1, progress = FALSE)
#' sqrt(diag(vcov(fit)))
#' sqrt(diag(vcov(fit, type = "hessian")))   # naive: not the standard errors
#' confint(fit)
#' @importFrom stats vcov confint
#' @export
vcov.pokav <- function(object, type = c("sandwich", "hessian"), threads = default_threads(), ...) {
  type <- match.arg(type)
  threads <- check_threads(threads)
  form <- identified_form(object)
  covariance <- form_vcov(object, form, type, threads)
  warn_inference(object, form)
  covariance
}

#' @rdname vcov.pokav
#' @export
confint.pokav <- function(object, parm, level = 0.95, type = c("sandwich", "hessian"),
                          threads = default_threads(), ...) {
  type <- match.arg(type)
  level <- check_number(level, "level", "between 0 and 1", function(x) x > 0 && x < 1)
  threads <- check_threads(threads)
  form <- identified_form(object)
  estimate <- form_estimate(form)
  covariance <- form_vcov(object, form, type, threads)
  warn_inference(object, form)
  if (missing(parm)) parm <- names(estimate)
  if (is.numeric(parm)) parm <- names(estimate)[parm]
  unknown <- setdiff(parm, names(estimate))
  if (length(unknown) || anyNA(parm)) {
    fail(sprintf("'parm' must name parameters of coef(object), not %s", quoted(c(unknown, if (anyNA(parm)) "NA"))))
  }
  alpha <- (1 - level) / 2
  z <- stats::qnorm(1 - alpha)
  se <- sqrt(diag(covariance))[parm]
  limits <- cbind(estimate[parm] - z * se, estimate[parm] + z * se)
  dimnames(limits) <- list(parm, sprintf("%s %%", format(100 * c(alpha, 1 - alpha), trim = TRUE,
                                                         scientific = FALSE, digits = 3)))
  limits
}

# The coefficient table of summary(): estimate, standard error, z and p, or
# the estimates alone with the reason why there are no standard errors.
coefficient_table <- function(object, form) {
  estimate <- form_estimate(form)
  covariance <- tryCatch(form_vcov(object, form), error = function(e) conditionMessage(e))
  if (is.character(covariance)) {
    return(list(table = cbind(Estimate = estimate), problem = covariance))
  }
  se <- sqrt(diag(covariance))
  z <- estimate / se
  list(table = cbind(Estimate = estimate, `Std. Error` = se, `z value` = z,
                     `Pr(>|z|)` = 2 * stats::pnorm(-abs(z))), problem = NULL)
}
