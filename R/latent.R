# The traits' population law in the item-response reading of the models (see
# ?person_scores), and what is read off it: the traits' covariance and
# correlations, the standardised solution and the scores' reliability, each
# with delta-method standard errors that carry both the estimates' and the
# response moments' sampling error.

# The traits that the loadings load on, at a point of the form: their
# loadings (items x traits) and G with xi = G theta, where
# theta | y ~ N(W'y, I) and W are the loadings of orthonormal traits (A, or
# A B with the factor). A rotation is run again from `rotation` at a point
# away from the estimate (`moved`), and taken as it is at the estimate.
trait_map <- function(form, point, rotation = NULL, moved = TRUE) {
  K <- ncol(point$A)
  if (form$factor) return(list(loadings = point$A, W = point$A %*% point$B, G = point$B))
  if (is.null(rotation)) return(list(loadings = point$A, W = point$A, G = diag(K)))
  rotated <- if (moved) rotate(point$A, rotation$method, reference = rotation) else rotation
  list(loadings = rotated$loadings, W = point$A, G = solve(rotated$W))
}

# The traits' population mean and covariance from the mean and covariance
# of z = W'y: theta has mean E(z) and covariance I + Cov(z) (the posterior's
# I plus the spread of its means), xi = G theta. `posterior` is the traits'
# covariance given the responses, G G', the same for every person.
trait_law <- function(map, mean_z, covariance_z) {
  G <- map$G
  list(loadings = map$loadings, mean = drop(G %*% mean_z),
       covariance = G %*% (diag(ncol(G)) + covariance_z) %*% t(G), posterior = tcrossprod(G))
}

# sum_i s_i d_i' over the persons, s_i their scores (the gradients of their
# negative pseudo-log-likelihoods, of the observed responses where some are
# missing) and d_i the rows of `directions`, natively.
score_cross_products <- function(object, form, directions, threads = default_threads()) {
  computed_sandwich_parts(object, form, threads, directions)
}

# The responses' means and covariances. With missing responses each mean is
# over the persons who answered the item and each covariance over those who
# answered both (about the item means): the population's when the responses
# are missing completely at random.
response_moments <- function(Y) {
  if (!anyNA(Y)) return(list(mean = colMeans(Y), covariance = stats::cov(Y)))
  answered <- !is.na(Y)
  counts <- crossprod(answered)
  if (any(counts < 2)) {
    fail("the traits' population law needs the covariance of every pair of items, but fewer than two ",
         "persons answered some pairs together")
  }
  mean <- colSums(Y, na.rm = TRUE) / diag(counts)
  deviations <- sweep(Y, 2, mean)
  deviations[!answered] <- 0
  list(mean = mean, covariance = crossprod(deviations) / (counts - 1), counts = counts,
       deviations = deviations, answered = answered)
}

# Each person's influence d_i on the moments of z = W'y (the means, then the
# covariances at the positions `lower` of a K x K matrix), scaled so that
# the moments move by d_i / N when the person's weight grows by one. With
# missing responses, item j's mean moves by o_ij e_ij / n_j and the
# covariance of items j and m by o_ij o_im (e_ij e_im - C_jm) / n_jm (o the
# answered indicators, e the deviations from the means, n the counts).
moment_directions <- function(Y, moments, W, lower) {
  N <- nrow(Y)
  K <- ncol(W)
  column <- function(at) c(k = (at - 1) %% K + 1, l = (at - 1) %/% K + 1)
  if (is.null(moments$counts)) {
    z <- sweep(Y, 2, moments$mean) %*% W
    covariance_z <- crossprod(z) / (N - 1)
    products <- vapply(lower, function(at) {
      kl <- column(at)
      z[, kl[["k"]]] * z[, kl[["l"]]] - covariance_z[kl[["k"]], kl[["l"]]]
    }, numeric(N))
    return(cbind(z, matrix(products, N)))
  }
  E <- moments$deviations
  answered <- moments$answered * 1
  n <- moments$counts
  means <- N * sweep(E, 2, diag(n), "/") %*% W
  products <- vapply(lower, function(at) {
    kl <- column(at)
    w_l <- W[, kl[["l"]]]
    # (E %*% spread)[i, j] = sum over m of e_im W_ml / n_jm, and the same with
    # o_im C_jm for the covariances' own part.
    spread <- E %*% (w_l / n)
    level <- answered %*% (moments$covariance * w_l / n)
    N * drop((E * spread - answered * level) %*% W[, kl[["k"]]])
  }, numeric(N))
  cbind(means, matrix(products, N))
}

# A function of the traits' law, `target(law, point)` (a numeric vector),
# at the estimate, and with `se` its covariance by the delta method on the
# joint influence of the estimates and of the response moments: person i
# moves the estimate by -H^-1 s_i and the moments of z = W'y by
# d_i / N = (z_i - mean, (z_i - mean)(z_i - mean)' - Cov(z)) / N. Summed
# over persons, the products of the influences take V and H from the
# sandwich's parts and sum_i s_i d_i' from the persons' scores.
latent_delta <- function(object, form, rotation, target, se = TRUE) {
  Y <- object$Y
  N <- nrow(Y)
  K <- ncol(form$A)
  moments <- response_moments(Y)
  mean_y <- moments$mean
  covariance_y <- moments$covariance
  used <- form$parameters$block %in% 1:3
  v <- form_estimate(form)
  lower <- which(lower.tri(diag(K), diag = TRUE))
  shift_matrix <- function(s) {
    S <- matrix(0, K, K)
    S[lower] <- s
    S + t(S) - diag(diag(S), K)
  }
  at <- function(u, shift = numeric(K + length(lower))) {
    point <- form_point(form, replace(v, used, u))
    map <- trait_map(form, point, rotation, moved = !identical(u, v[used]))
    target(trait_law(map, crossprod(map$W, mean_y) + shift[seq_len(K)],
                     crossprod(map$W, covariance_y %*% map$W) + shift_matrix(shift[-seq_len(K)])), point)
  }
  estimate <- at(v[used])
  if (!se) return(list(estimate = estimate))
  covariance_v <- form_vcov(object, form)[used, used, drop = FALSE]
  # The estimate's side in the parametrisation of the sandwich's parts
  # (covariates on the fit's scale), mapped to the form's.
  internal <- standardised_form(object, form)
  inverse_H <- inverse_curvature(sandwich_parts_of(internal$object, internal$form)$H)
  step <- if (is.null(rotation) || rotation$method == "none") 1e-4 else 1e-3
  by_estimate <- numeric_jacobian(at, v[used], h = step)
  by_moments <- numeric_jacobian(function(s) at(v[used], s), numeric(K + length(lower)))
  directions <- moment_directions(Y, moments, trait_map(form, form, rotation, moved = FALSE)$W, lower)
  cross <- -(internal$to_user %*% inverse_H %*%
               score_cross_products(internal$object, internal$form, directions))[used, , drop = FALSE] / N
  joint <- by_estimate %*% cross %*% t(by_moments)
  covariance <- by_estimate %*% covariance_v %*% t(by_estimate) + joint + t(joint) +
    by_moments %*% crossprod(directions) %*% t(by_moments) / N^2
  list(estimate = estimate, covariance = covariance)
}

# The logistic-to-normal-ogive constant: plogis(1.702 x) is within 0.01 of
# pnorm(x) for every x.
normal_ogive_constant <- 1.702

# Everything pokav_latent() reports, as one vector: the traits' covariance,
# correlations, mean and reliability, the items' slopes on the traits' own
# scale (the loadings), and their standardised slopes, loadings and
# intercepts on the logistic or normal-ogive scale.
latent_target <- function(scale) {
  function(law, point) {
    spread <- sqrt(diag(law$covariance))
    correlation <- law$covariance / tcrossprod(spread)
    slopes <- law$loadings * rep(spread, each = nrow(law$loadings))
    intercepts <- point$b / 2 + drop(law$loadings %*% law$mean)
    residual <- if (scale == "normal") 1 else pi^2 / 3
    if (scale == "normal") {
      slopes <- slopes / normal_ogive_constant
      intercepts <- intercepts / normal_ogive_constant
    }
    loadings <- slopes / sqrt(rowSums((slopes %*% correlation) * slopes) + residual)
    c(law$covariance, correlation, law$mean, 1 - diag(law$posterior) / diag(law$covariance),
      law$loadings, slopes, loadings, intercepts)
  }
}

# The pieces of a latent_target() vector (or of its standard errors), shaped
# and named.
latent_pieces <- function(x, items, traits) {
  J <- length(items)
  K <- length(traits)
  sizes <- c(covariance = K * K, correlation = K * K, mean = K, reliability = K,
             item_slopes = J * K, slopes = J * K, loadings = J * K, intercepts = J)
  ends <- cumsum(sizes)
  piece <- function(name) x[(ends[[name]] - sizes[[name]] + 1):ends[[name]]]
  square <- function(name) matrix(piece(name), K, K, dimnames = list(traits, traits))
  per_item <- function(name) matrix(piece(name), J, K, dimnames = list(items, traits))
  list(covariance = square("covariance"), correlation = square("correlation"),
       mean = stats::setNames(piece("mean"), traits), reliability = stats::setNames(piece("reliability"), traits),
       item_slopes = per_item("item_slopes"), slopes = per_item("slopes"), loadings = per_item("loadings"),
       intercepts = stats::setNames(piece("intercepts"), items))
}

# The solution of pokav_latent() for a form, without the checks.
latent_solution <- function(object, form, rotation = NULL, scale = "logistic", se = TRUE) {
  items <- rownames(form$A)
  traits <- colnames(form$A)
  result <- latent_delta(object, form, rotation, latent_target(scale), se)
  out <- latent_pieces(result$estimate, items, traits)
  map <- trait_map(form, form, rotation, moved = FALSE)
  out$posterior <- matrix(tcrossprod(map$G), length(traits), dimnames = list(traits, traits))
  out$posterior_sd <- sqrt(diag(out$posterior))
  if (se) {
    spread <- sqrt(pmax(diag(result$covariance), 0))
    spread <- latent_pieces(spread, items, traits)
    diag(spread$correlation) <- 0
    names(spread) <- paste0(names(spread), "_se")
    out <- c(out, spread)
  }
  c(out, list(scale = scale, method = if (is.null(rotation)) "none" else rotation$method,
              incomplete = anyNA(object$Y),
              factor = form$factor))
}

#' The traits' population law and the standardised solution
#'
#' In the item-response reading of the models (see [person_scores()]), the
#' traits given a person's responses are normal, `theta | y ~ N(W'y, I)`
#' (W the loadings of orthonormal traits, `A`, or `A B` with the factor),
#' so over the population the traits have mean `W' E(y)` and covariance
#' `I + W' Cov(y) W`: the posterior's own covariance plus the spread of the
#' posterior means. The traits the reported loadings load on are
#' `xi = G theta`: `G = B` with a factor B that Q identifies (the loadings
#' are A), `G = solve(W_rot)` for a rotation with loadings `A W_rot`, and
#' `G = I` otherwise. Their population covariance is
#' `G (I + W' Cov(y) W) G'`, estimated with the responses' sample
#' moments. This is not `B B'` (nor a rotation's `solve(W_rot) solve(W_rot)'`):
#' that is the traits' covariance *given the responses*, here `posterior`.
#'
#' On that population scale:
#'
#' * the standardised slopes, `loadings %*% diag(sd(xi))`: the item
#'   response model's slopes on traits with mean 0 and variance 1 in the
#'   population, with the intercepts `b / 2 + loadings %*% E(xi)` that go
#'   with them (logistic scale); with `scale = "normal"` both are divided by
#'   1.702, the constant that takes the logistic curve to within 0.01 of the
#'   normal ogive;
#' * the standardised loadings of the latent-response formulation
#'   `y* = a' xi_std + e`, `y = 1` when `y* > 0`:
#'   `lambda_j = a_j / sqrt(a_j' R a_j + v)` with R the traits' correlations
#'   and v the error's variance, `pi^2 / 3` for the logistic (`scale =
#'   "logistic"`), 1 for the normal-ogive slopes (`scale = "normal"`, the
#'   convention of lavaan's standardised solution for ordered items,
#'   `std.all` with the delta parametrisation); with several traits these
#'   are pattern coefficients;
#' * the marginal reliability of each trait's score (its posterior mean),
#'   `1 - posterior[k, k] / Cov(xi)[k, k]`: the share of the trait's
#'   population variance that the scores carry, the squared correlation of
#'   score and trait. The posterior standard deviation `posterior_sd` is the
#'   same for every person in these models (the reading is Gaussian given
#'   y).
#'
#' The traits' law is not normal (it is a mixture of normals over the
#' response patterns), so these are moments, not the parameters of a normal
#' law. The standard errors are by the delta method on the joint influence
#' of the estimates (the sandwich's parts of [vcov.pokav()]) and of the
#' responses' sample mean and covariance, with the derivatives in the
#' estimates (a rotation's included) by central differences.
#'
#' With missing responses, the responses' means are taken over the persons
#' who answered each item and their covariances over those who answered
#' each pair (the population's when the responses are missing completely at
#' random), with the influence of each person on those moments in the
#' standard errors, and the scores of the observed-data pseudo-likelihood.
#' The reliability is then that of the scores of complete response
#' patterns: a row with missing responses has a wider posterior (see
#' [person_scores()]) and a less reliable score.
#'
#' @param object a fit from [pokav()].
#' @param rotation `NULL`, the name of a method of [pokav_rotate()], or a
#'   rotation from it.
#' @param scale `"logistic"` or `"normal"` (normal ogive), for the
#'   standardised slopes, intercepts and loadings.
#' @param se whether to compute standard errors.
#' @param x a result of `pokav_latent()`.
#' @param digits the number of significant digits printed.
#' @param ... not used.
#' @return An object of class `"pokav_latent"`: a list with the traits'
#'   population `covariance`, `correlation` and `mean`, the `posterior`
#'   covariance given the responses and `posterior_sd`, `reliability`, the
#'   loadings on the traits' own scale `item_slopes` (items x traits, the
#'   slopes of [item_parameters()]), the standardised `slopes`, `loadings`
#'   and `intercepts`,
#'   the `scale`, the rotation `method` and, with `se = TRUE`, the standard
#'   errors of each (`covariance_se`, `correlation_se`, ...).
#' @seealso [person_scores()], [pokav_rotate()], [summary.pokav()]
#' @examples
#' set.seed(15)
#' A <- cbind(c(0.8, 0.7, 0.9, 0.6, 0, 0, 0, 0), c(0, 0, 0, 0, 0.8, 0.7, 0.9, 0.6))
#' B <- matrix(c(1, 0.5, 0, 1), 2)
#' Y <- simulate_responses(1000, A, b = -rowSums(tcrossprod(A %*% B)), B = B)
#' fit <- pokav(Y, K = 2, factor = TRUE, Q = 1 * (A != 0), progress = FALSE)
#' latent <- pokav_latent(fit)
#' latent$correlation
#' latent$reliability
#' pokav_latent(fit, scale = "normal")$loadings
#' @export
pokav_latent <- function(object, rotation = NULL, scale = c("logistic", "normal"), se = TRUE) {
  check_fit(object)
  refuse_pairs(object, "pokav_latent()")
  scale <- match.arg(scale)
  se <- check_flag(se, "se")
  form <- identified_form(object)
  rotation <- as_rotation(object, rotation)
  if (se) warn_inference(object, form)
  structure(latent_solution(object, form, rotation, scale, se), class = "pokav_latent")
}

#' @rdname pokav_latent
#' @export
print.pokav_latent <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  with_se <- function(estimate, se) {
    if (is.null(se)) return(signif(estimate, digits))
    estimate[estimate == 0] <- 0  # a loading fixed at 0 prints without a sign
    cells <- matrix(sprintf("%s (%s)", format(signif(estimate, digits)), format(signif(se, digits))),
                    nrow(as.matrix(estimate)), dimnames = dimnames(as.matrix(estimate)))
    noquote(cells)
  }
  rotated <- if (x$method == "none") "" else sprintf(", %s rotation", x$method)
  cat(sprintf("Traits in the population%s (standard errors in brackets)\n", rotated))
  cat("\nCorrelations:\n")
  print(with_se(x$correlation, x$correlation_se))
  cat(sprintf("\nStandard deviations and marginal reliability of the scores%s:\n",
              if (isTRUE(x$incomplete)) " (of complete response patterns)" else ""))
  print(with_se(rbind(sd = sqrt(diag(x$covariance)), reliability = x$reliability),
                if (!is.null(x$reliability_se))
                  rbind(sd = x$covariance_se[cbind(seq_along(x$mean), seq_along(x$mean))] /
                          (2 * sqrt(diag(x$covariance))), reliability = x$reliability_se)))
  cat(sprintf("\nStandardised loadings (%s scale, error variance %s):\n", x$scale,
              if (x$scale == "normal") "1" else "pi^2/3"))
  print(with_se(x$loadings, x$loadings_se))
  invisible(x)
}
