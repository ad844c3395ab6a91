# Orientation of the loadings: the signs of the traits, the lower-triangular
# form that identifies free loadings, and the rotations for interpretation.

# Column signs that make each trait's marker item load positively: the
# first item (in the order of the items) whose loading is at least a third
# of the trait's largest in absolute value. The sign of a column's sum flips
# between resamples when reverse-keyed items nearly cancel, and the sign of
# its largest loading when two of opposite signs are nearly the largest; a
# marker that is neither near zero nor chosen by a near tie flips far less
# (bench/honest-bootstrap-results.md).
sign_flips <- function(A) {
  vapply(seq_len(ncol(A)), function(k) {
    a <- A[, k]
    marker <- which(abs(a) >= max(abs(a)) / 3)[1]
    if (!is.na(marker) && a[marker] < 0) -1 else 1
  }, 1)
}

# A, and with it B, with the signs of sign_flips(A): flipping column k of A
# leaves L = A B B' A' unchanged when B becomes D B D, D = diag(flips), which
# is still unit lower triangular.
with_positive_signs <- function(A, B = NULL) {
  flips <- sign_flips(A)
  A <- A * rep(flips, each = nrow(A))
  if (!is.null(B)) B <- B * outer(flips, flips)
  list(A = A, B = B)
}

# A R, R orthogonal, with its first K rows lower triangular (A[j, k] = 0 for
# k > j): A and A R fit alike, and this is the form that Q = "lower" fits.
lower_rotation <- function(A) {
  K <- ncol(A)
  if (K == 1) return(A)
  lead <- seq_len(K)
  R <- qr.Q(qr(t(A[lead, , drop = FALSE])))
  rotated <- A %*% R
  rotated[lead, ][upper.tri(diag(K))] <- 0
  dimnames(rotated) <- dimnames(A)
  rotated
}

rotation_methods <- c("none", "varimax", "oblimin", "geomin")

#' Rotate the loadings of an exploratory fit
#'
#' The loadings of a fit whose mask leaves them free (`Q = "free"`, or
#' `Q = "lower"`, which only fixes their orientation) are determined up to a
#' rotation: with traits of covariance `P` given the responses (in the
#' item-response reading of [person_scores()]), the loadings `Lambda` and
#' `P` give the same interaction matrix `L = Lambda P Lambda'` as the fitted
#' loadings with `P = I`.
#' `pokav_rotate()` finds the rotation that simplifies the loadings by a
#' criterion:
#'
#' * `"varimax"` (orthogonal, [stats::varimax()]);
#' * `"oblimin"` (oblique, quartimin, `GPArotation::oblimin()`) and
#'   `"geomin"` (oblique, `GPArotation::geominQ()`); they need the
#'   GPArotation package;
#' * `"none"`: the fitted loadings (lower triangular in their first rows).
#'
#' A rotation acts on the traits' covariance given the responses (the
#' identity for the fitted loadings): an orthogonal rotation keeps it the
#' identity, an oblique one makes it a correlation matrix, `posterior`. The
#' traits' correlations in the population, `Phi`, are another matter: the
#' population covariance is the posterior's plus the spread of the
#' posterior means (see [pokav_latent()]), so even the traits of an
#' orthogonal rotation are correlated in the population, and `Phi` is what
#' a factor analysis of the same items reports as factor correlations.
#'
#' Each rotation starts from the fitted loadings, with Kaiser normalisation
#' (rows scaled to unit length during the rotation); the rotated traits are
#' ordered by decreasing sum of squared loadings and their signs are chosen so
#' that each trait's marker item loads positively, as in [pokav()]. The
#' standard errors
#' (delta method on the sandwich covariance of [vcov.pokav()], with the
#' rotation's derivative by central differences) treat the rotation criterion
#' as part of the estimator. An oblique criterion can have several local
#' optima; the one reached from the fitted loadings is reported.
#'
#' A fit whose mask pins the rotation (a confirmatory pattern with zeros
#' beyond the lower triangle) is not rotated. In the models with a factor B
#' that Q does not identify, the rotation applies to the loadings `A B`.
#'
#' @param object a fit from [pokav()].
#' @param rotation the criterion: `"varimax"`, `"oblimin"`, `"geomin"` or
#'   `"none"`.
#' @param se whether to compute standard errors.
#' @param ... for `pokav_rotate()`, the old name of an argument, still
#'   accepted with a deprecation warning: `method` (now `rotation`); not
#'   used by `print()`.
#' @param x a rotation from `pokav_rotate()`.
#' @param digits the number of significant digits printed.
#' @return An object of class `"pokav_rotation"`: a list with `loadings`
#'   (items x traits), `Phi` (the rotated traits' correlations in the
#'   population, see [pokav_latent()]), `covariance` (their population
#'   covariance), `posterior` (their covariance given the responses,
#'   `solve(W) %*% t(solve(W))`, a correlation matrix for the rotations here;
#'   `L = loadings %*% posterior %*% t(loadings)`), `W` (the matrix with
#'   `loadings = A0 %*% W` for the fitted loadings `A0` with orthonormal
#'   traits), `converged` (whether the criterion's optimisation converged; it
#'   warns when not), `method`, `orthogonal`, and with `se = TRUE` the
#'   standard errors `loadings_se` and `Phi_se`. [person_scores()],
#'   [item_parameters()] and `coef(type = "irt")` take it as `rotation`.
#' @seealso [person_scores()], [item_parameters()], [vcov.pokav()]
#' @examples
#' set.seed(11)
#' A <- cbind(c(1, 0.9, 1.1, 0.8, 0, 0.1, 0, 0.2), c(0, 0.1, 0.2, 0, 1, 0.9, 1.1, 0.8))
#' Y <- simulate_responses(1000, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 2, progress = FALSE)
#' pokav_rotate(fit, "varimax")
#' if (requireNamespace("GPArotation", quietly = TRUE)) pokav_rotate(fit, "oblimin")
#' @export
pokav_rotate <- function(object, rotation = "varimax", se = TRUE, ...) {
  renamed_arguments(c(method = "rotation"), "pokav_rotate()")
  check_fit(object)
  refuse_pairs(object, "pokav_rotate()")
  method <- check_choice(rotation, "rotation", rotation_methods)
  se <- check_flag(se, "se")
  form <- identified_form(object)
  check_rotatable(object, form, method)
  A0 <- form$A
  rotated <- rotate(A0, method)
  out <- c(rotated[c("loadings", "W", "converged")],
           list(posterior = rotated$posterior, method = method, orthogonal = method %in% c("none", "varimax")))
  reference <- c(rotated, list(method = method))
  latent <- latent_solution(object, form, if (method != "none") reference, se = se)
  out$Phi <- latent$correlation
  out$covariance <- latent$covariance
  if (se) {
    warn_inference(object, form)
    out$loadings_se <- latent$item_slopes_se
    out$Phi_se <- latent$correlation_se
  }
  structure(out, class = "pokav_rotation")
}

#' @rdname pokav_rotate
#' @export
print.pokav_rotation <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Loadings, %s rotation%s:\n", x$method,
              if (x$method == "none") "" else if (x$orthogonal) " (orthogonal)" else " (oblique)"))
  print(signif(x$loadings, digits))
  if (!is.null(x$loadings_se)) {
    cat("\nStandard errors:\n")
    print(signif(x$loadings_se, digits))
  }
  if (ncol(x$Phi) > 1) {
    cat("\nPopulation correlations of the traits, Phi:\n")
    print(signif(x$Phi, digits))
    if (!is.null(x$Phi_se)) {
      cat("\nStandard errors:\n")
      print(signif(x$Phi_se, digits))
    }
    if (x$orthogonal) cat("(orthogonal given the responses: their posterior covariance is the identity)\n")
  }
  invisible(x)
}

# A rotation of the loadings A0 (orthonormal traits) by `method`: the rotated
# loadings, their covariance given the responses (posterior) and W. With a `reference` rotation (for the derivatives) the
# criterion starts from the reference's rotation and the traits are matched
# to the reference's, so that a small change of A0 gives a small change of
# the result.
rotate <- function(A0, method, reference = NULL) {
  K <- ncol(A0)
  traits <- list(colnames(A0), colnames(A0))
  if (method == "none" || K == 1) {
    return(list(loadings = A0, posterior = matrix(diag(K), K, K, dimnames = traits), W = diag(K),
                converged = TRUE))
  }
  if (method == "varimax") {
    start <- if (is.null(reference)) diag(K) else reference$W
    result <- list(loadings = A0 %*% start %*% stats::varimax(A0 %*% start, eps = 1e-14)$rotmat,
                   converged = TRUE)
  } else {
    result <- oblique_rotation(A0, method, if (is.null(reference)) diag(K) else solve(t(reference$W)))
  }
  loadings <- matrix(result$loadings, nrow(A0), K)
  if (is.null(reference)) {
    loadings <- loadings[, order(-colSums(loadings^2)), drop = FALSE]
    flips <- sign_flips(loadings)
  } else {
    loadings <- loadings[, matched_traits(loadings, reference$loadings), drop = FALSE]
    flips <- ifelse(colSums(loadings * reference$loadings) < 0, -1, 1)
  }
  loadings <- loadings * rep(flips, each = nrow(loadings))
  dimnames(loadings) <- dimnames(A0)
  W <- qr.solve(A0, loadings)
  inverse <- solve(W)
  posterior <- if (method == "varimax") diag(K) else inverse %*% t(inverse)
  list(loadings = loadings, posterior = matrix(posterior, K, K, dimnames = traits), W = W,
       converged = result$converged)
}

# GPArotation's oblique rotation by `method` from the rotation `start`, run
# to a projected gradient of 1e-7 (beyond about that, its line search cannot
# tell the criterion's values apart, and its derivatives need the precision);
# it warns only when the gradient stayed above GPArotation's own default
# tolerance, 1e-5.
oblique_rotation <- function(A0, method, start) {
  if (!requireNamespace("GPArotation", quietly = TRUE)) {
    fail(sprintf("the %s rotation needs the GPArotation package: install.packages(\"GPArotation\") (Debian: r-cran-gparotation)",
                 method))
  }
  criterion <- switch(method, oblimin = GPArotation::oblimin, geomin = GPArotation::geominQ)
  result <- suppressWarnings(criterion(A0, Tmat = start, normalize = TRUE, eps = 1e-7, maxit = 200))
  converged <- isTRUE(result$convergence) || result$Table[nrow(result$Table), 3] <= -5
  if (!converged) warning(sprintf("the %s rotation did not converge", method), call. = FALSE)
  list(loadings = unname(result$loadings), converged = converged)
}

# The order of the columns of `loadings` that matches each column of
# `reference` to the one most like it, taking the closest pairs first.
matched_traits <- function(loadings, reference) {
  similarity <- abs(crossprod(reference, loadings))
  order <- integer(ncol(reference))
  for (step in seq_along(order)) {
    best <- which(similarity == max(similarity), arr.ind = TRUE)[1, ]
    order[best[1]] <- best[2]
    similarity[best[1], ] <- -Inf
    similarity[, best[2]] <- -Inf
  }
  order
}

# Only loadings whose orientation is arbitrary can be rotated: those of a
# fit with every loading free or with the lower-triangular mask.
check_rotatable <- function(object, form, method) {
  if (method == "none") return(invisible())
  J <- nrow(object$Q)
  K <- ncol(object$Q)
  exploratory <- all(object$Q == 1) || all(object$Q == lower_mask(J, K))
  if (!exploratory || (!is.null(object$B) && isTRUE(object$identification$B_identified) && K > 1)) {
    fail("the loadings of this fit are identified by its mask Q, which pins their rotation; ",
         "only the loadings of a fit with Q = \"free\" or Q = \"lower\" are rotated")
  }
}
