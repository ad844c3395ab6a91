# Tests between nested fits: the pseudo-likelihood ratio with its
# distribution adjusted from the sandwich's parts.

#' Pseudo-likelihood ratio tests between nested fits
#'
#' Compares nested fits of the same responses by twice the difference of
#' their pseudo-log-likelihoods, `D = 2 (l1 - l0)`. Unlike a likelihood
#' ratio, `D` is not chi-square under the smaller model: a pseudo-likelihood's
#' scores do not have its curvature as their variance, and `D` tends to
#' `sum_j lambda_j Z_j^2` with `Z_j` standard normal and `lambda_j` the
#' eigenvalues of `(H^-1)[psi, psi]^-1 (H^-1 V H^-1)[psi, psi]`, `psi` the `q`
#' parameters that the smaller model fixes at 0 and `H`, `V` the sandwich's
#' parts of the larger fit (see [vcov.pokav()]). The test uses the
#' mean-and-variance adjustment (Satterthwaite; the second-order form of the
#' Satorra-Bentler scaling): `D / c` is referred to chi-square with
#' `nu = (sum lambda)^2 / sum lambda^2` degrees of freedom,
#' `c = sum lambda^2 / sum lambda`. The naive chi-square on `q` degrees of
#' freedom is shown beside it, for comparison only.
#'
#' The fits must be nested in the interior of the larger one's parameters:
#' the same responses and number of dimensions, the smaller one's parameters
#' (in the parametrisation of [coef.pokav()]) a subset of the larger one's,
#' the rest fixed at 0. That covers a model without covariates (or with some
#' of them) against one with them, a model without direct interactions (or
#' with fewer pairs) against one with them (`pairs` in [pokav()]), a confirmatory mask against a freer one
#' (the smaller mask's zeros among the larger's free loadings, in the larger
#' fit's parametrisation), and a model without B against one whose B its
#' mask identifies. Fits with different numbers of dimensions are refused:
#' the smaller sits on the boundary of the larger (a trait whose loadings are
#' all 0, with its direction then undetermined), where no chi-square
#' approximation holds; compare them by the pseudo-BIC ([BIC()]) or by
#' cross-validation ([pokav_cv()]).
#'
#' A refit of a lasso path at one `lambda` ([lasso_refit()]) is nested in
#' nothing but holds the base fit of the same responses and K (the path's
#' `start`) as the refit with every interaction at 0; the test is then over
#' the refit's interactions. Its pairs were selected by the lasso on these
#' responses, and a chi-square reference that takes them as fixed ignores
#' the selection: the statistic is large because the pairs were chosen for
#' being large, and the test's size is far above its level. `anova()`
#' refuses such a comparison unless `fixed_pairs = TRUE` states that the
#' pairs were fixed independently of these responses (by design or on other
#' data); the statistic is then computed as for any nested pair, with the
#' refit's sandwich's parts, its interactions included. No correction for
#' selection is attempted; split the sample (select on one part, test on the
#' other: `lasso_refit(path, newdata = )`, or [pokav()] with
#' `pairs = selected_pairs(path)` on the other part) for a valid test after
#' selection. A fit of [pokav()] whose pairs [selected_pairs()] took from a
#' path of the same responses is refused in the same way.
#'
#' @param object a fit from [pokav()], or a refit from [lasso_refit()].
#' @param ... further fits, nested with `object`; they are ordered by their
#'   numbers of parameters and each is tested against the next.
#' @param fixed_pairs `TRUE` to state that the pairs of the lasso refits
#'   compared were fixed before these responses were seen; by default such
#'   comparisons are refused (see Details).
#' @return An object of class `c("anova", "data.frame")` with one row per fit:
#'   `Df` (its number of parameters), `logLik` (pseudo-log-likelihood),
#'   and for each fit after the first the number of fixed parameters `q`,
#'   the statistic `D`, the adjustment's `scale` `c` and degrees of freedom
#'   `nu`, the naive p value `Pr(>Chi) naive` and the adjusted one
#'   `Pr(>Chi)` (last, so that the printed significance marks are the
#'   adjusted test's).
#' @seealso [vcov.pokav()], [pokav_cv()]
#' @examples
#' set.seed(16)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' X <- cbind(x = rnorm(600))
#' Y <- simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = matrix(0, 1, 6), X = X)
#' anova(pokav(Y, K = 1, progress = FALSE), pokav(Y, K = 1, X = X, progress = FALSE))
#' @importFrom stats anova
#' @export
anova.pokav <- function(object, ..., fixed_pairs = FALSE) {
  fits <- c(list(object), list(...))
  if (length(fits) < 2) fail("anova() compares nested fits: give two or more fits from pokav()")
  for (fit in fits) {
    if (!inherits(fit, "pokav")) {
      fail(sprintf("anova() compares fits from pokav() or lasso_refit(), not %s", shown(fit)))
    }
  }
  fixed_pairs <- check_flag(fixed_pairs, "fixed_pairs")
  selected <- vapply(fits, function(f) identical(f$selection, "lasso"), NA)
  if (any(selected) && !fixed_pairs) {
    fail(paste0("the pairs of a lasso refit were selected by the lasso on these responses: a chi-square ",
                "test that takes them as fixed ignores the selection, and its p value is too small ",
                "(post-selection inference). Test pairs chosen on other data (split the sample: ",
                "lasso_refit(path, newdata = ) or pokav(Y_other, pairs = selected_pairs(path))), or ",
                "set fixed_pairs = TRUE if the pairs were fixed before these responses were seen"))
  }
  labels <- vapply(c(substitute(object), as.list(substitute(list(...)))[-1]),
                   function(e) paste(deparse(e), collapse = " "), "")
  order <- order(vapply(fits, function(f) length(coef(f)), 0))
  fits <- fits[order]
  labels <- labels[order]
  rows <- lapply(seq_along(fits)[-1], function(k) pseudo_ratio_test(fits[[k - 1]], fits[[k]]))
  table <- data.frame(Df = vapply(fits, function(f) f$df, 0),
                      logLik = vapply(fits, function(f) -f$neg_loglik, 0),
                      q = c(NA, vapply(rows, `[[`, 0, "q")),
                      D = c(NA, vapply(rows, `[[`, 0, "D")),
                      scale = c(NA, vapply(rows, `[[`, 0, "scale")),
                      nu = c(NA, vapply(rows, `[[`, 0, "nu")),
                      `Pr(>Chi) naive` = c(NA, vapply(rows, `[[`, 0, "p_naive")),
                      `Pr(>Chi)` = c(NA, vapply(rows, `[[`, 0, "p")),
                      row.names = labels, check.names = FALSE)
  structure(table, heading = c(
    "Pseudo-likelihood ratio tests between nested fits",
    paste0("D = 2 (difference of pseudo-log-likelihoods); Pr(>Chi): D / scale referred to chi-square on nu df ",
           "(mean-and-variance adjustment from the sandwich's parts); naive: D on q df, for comparison only\n")),
    class = c("anova", "data.frame"))
}

# The parameters the smaller fit fixes at 0 in the larger one's
# parametrisation, or an error saying why the fits are not nested in the
# interior.
fixed_by_smaller <- function(small, big) {
  where <- "compare them by the pseudo-BIC (BIC()) or by cross-validation (pokav_cv())"
  if (!identical(unname(small$Y), unname(big$Y))) {
    fail("the fits are not of the same responses: no test between them; ", where)
  }
  if (ncol(small$A) != ncol(big$A)) {
    fail(sprintf(paste0("K = %d against K = %d is not a comparison in the interior: the smaller model ",
                        "sits on the boundary of the larger one (a trait whose loadings are all 0, its ",
                        "direction then undetermined), where the statistic is not chi-square; %s"),
                 ncol(small$A), ncol(big$A), where))
  }
  if (!is.null(small$X)) {
    shared <- colnames(small$X)
    if (is.null(big$X) || !all(shared %in% colnames(big$X)) ||
        !identical(unname(small$X), unname(big$X[, shared, drop = FALSE]))) {
      fail("the smaller fit's covariates are not among the larger fit's: the fits are not nested; ", where)
    }
  }
  small_names <- names(coef(small))
  big_names <- names(coef(big))
  if (!all(small_names %in% big_names)) {
    fail(sprintf(paste0("the fits are not nested: %s of the smaller fit %s not among the larger fit's ",
                        "parameters (a mask whose zeros are not free loadings of the larger fit's ",
                        "parametrisation, or loadings identified only up to a rotation); %s"),
                 quoted(setdiff(small_names, big_names)),
                 ngettext(length(setdiff(small_names, big_names)), "is", "are"), where))
  }
  fixed <- setdiff(big_names, small_names)
  if (!length(fixed)) fail("the fits have the same parameters: there is nothing to test")
  fixed
}

# The adjusted pseudo-likelihood ratio test of `small` within `big`.
pseudo_ratio_test <- function(small, big) {
  fixed <- fixed_by_smaller(small, big)
  form <- identified_form(big)
  sandwich <- form_vcov(big, form, "sandwich")[fixed, fixed, drop = FALSE]
  naive <- form_vcov(big, form, "hessian")[fixed, fixed, drop = FALSE]
  for (fit in list(small, big)) warn_inference(fit, identified_form(fit))
  lambda <- ratio_weights(sandwich, naive)
  D <- 2 * (small$neg_loglik - big$neg_loglik)
  if (D < 0) {
    warning(sprintf(paste0("the larger fit's pseudo-log-likelihood is below the smaller's by %.3g: a fit ",
                           "has not reached its optimum (start the larger fit from the smaller one)"), -D / 2),
            call. = FALSE)
  }
  scale <- sum(lambda^2) / sum(lambda)
  nu <- sum(lambda)^2 / sum(lambda^2)
  list(q = length(fixed), D = D, scale = scale, nu = nu,
       p = stats::pchisq(max(D, 0) / scale, nu, lower.tail = FALSE),
       p_naive = stats::pchisq(max(D, 0), length(fixed), lower.tail = FALSE))
}

# The weights lambda of the statistic's limit sum(lambda_j Z_j^2): the
# eigenvalues of naive^-1 sandwich, by the symmetric U^-T sandwich U^-1 with
# naive = U'U.
ratio_weights <- function(sandwich, naive) {
  inverse_root <- backsolve(chol(naive), diag(nrow(naive)))
  eigen(crossprod(inverse_root, sandwich %*% inverse_root), symmetric = TRUE, only.values = TRUE)$values
}
