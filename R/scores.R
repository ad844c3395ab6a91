# The item-response reading of the models: person scores and item
# parameters.

#' Person scores: the traits given the responses
#'
#' Every model of [pokav()] is the marginal law of a logistic item-response
#' model with continuous traits, and the traits given a person's responses
#' are normal. `person_scores()` gives their posterior mean for each person
#' and their posterior covariance, which is the same for everyone.
#'
#' **The reading.** The base model's conditional logits, item j given the
#' others, `0.5 * (L[j, j] + b[j]) + sum(L[j, -j] * y[-j])` with `L = A A'`,
#' are those of the joint law `P(y) ~ exp(0.5 y' L y + 0.5 b' y)` (with
#' `y_j^2 = y_j`, `0.5 * L[j, j]` of the conditional logit comes from the
#' quadratic form). By the Gaussian identity
#' `exp(0.5 |A'y|^2) = (2 pi)^(-K/2) integral exp(theta' A' y - 0.5 theta' theta) d theta`,
#'
#' `P(y) ~ integral prod_j P_j(y_j | theta) g(theta) d theta`,
#' `P_j(1 | theta) = plogis(A[j, ] theta + b[j] / 2)`,
#' `g(theta) ~ dnorm(theta) prod_j (1 + exp(A[j, ] theta + b[j] / 2))`:
#'
#' responses independent given K traits theta, item j with slopes `A[j, ]`
#' and intercept `b[j] / 2` (the conditional logit's `0.5 * (L[j, j] + b[j])`
#' less `0.5 * |A[j, ]|^2`). The traits' own law g is not `N(0, I)`: it is
#' the mixture of `N(A'y, I)` over the response patterns y with weights
#' `P(y)`. Given the responses, `theta | y ~ N(A'y, I)` exactly, whatever
#' the responses' law: the scores are weighted sums of the responses.
#'
#' * With the factor B, `L = (A B)(A B)'`: `A B` takes the place of A. The
#'   traits `eta = B theta`, whose slopes are A, have
#'   `eta | y ~ N(B B' A' y, B B')`, which is reported when Q identifies B;
#'   otherwise the traits of the loadings `A B` (see [vcov.pokav()]).
#' * With covariates, person i's intercept of item j is
#'   `b[j] / 2 + (x_i' beta)[j]`: the covariates act on the items directly
#'   (as in differential item functioning), not on the traits, and the
#'   trait law g then depends on x. `theta | y` is unchanged, so the scores
#'   do not depend on the covariates.
#' * Direct interactions between items (as [pokav_lasso()] fits) leave
#'   `theta | y` unchanged but make the responses dependent given theta.
#' * A rotation ([pokav_rotate()]) gives loadings `Lambda = A W` and traits
#'   `theta* = solve(W) theta`; with `P = solve(W) solve(W)'` (the
#'   rotation's `posterior`), `theta* | y ~ N(P Lambda' y, P)`.
#'
#' Over the population the traits have mean `A' E(y)` and covariance
#' `I + A' Cov(y) A` (and so on through B or a rotation): see
#' [pokav_latent()]. With `standardised = TRUE` the scores are on that
#' scale, centred at the traits' population mean and divided by their
#' population standard deviation (so the traits, not the scores, have mean 0
#' and variance 1; the scores' variance is the reliability), with the
#' posterior covariance scaled alike.
#'
#' **Missing responses.** Given only the observed responses, the traits'
#' law is a mixture over the missing ones. Each missing item's factor
#' `1 + exp(A[j, ] theta + b[j] / 2)` is expanded to second order around the
#' person's posterior mode t of theta, as the fit of incomplete responses
#' does (see [missing_loglik()]), which gives the normal law with mean t and
#' covariance `solve(H)`, `H = I - sum over missing j of w_j A[j, ] A[j, ]'`,
#' `w_j = p_j (1 - p_j)`, `p_j = plogis(A[j, ] t + b[j] / 2)` (the Laplace
#' approximation): the scores of an incomplete row are its mode, and its
#' covariance is its own. With covariates the intercepts, and so the scores
#' of incomplete rows, depend on x; new incomplete rows of a covariate model
#' are therefore refused.
#'
#' The scores take the estimates as known; they do not carry the
#' estimates' own uncertainty.
#'
#' @param object a fit from [pokav()].
#' @param newdata responses to score: a persons x items matrix or data frame
#'   of 0, 1 and NA (missing), matched to the fit's items by column name when it
#'   has column names; by default the fit's responses.
#' @param rotation `NULL` (the fitted loadings), the name of a rotation
#'   method of [pokav_rotate()], or a rotation from it.
#' @param standardised whether to put the scores on the scale of traits with
#'   population mean 0 and variance 1 (estimated from the fit's responses).
#' @param type `"scores"`, the only type.
#' @param se.fit whether `predict()` also returns the posterior standard
#'   deviations.
#' @param ... not used.
#' @return `person_scores()`: a persons x traits matrix of posterior means
#'   with the attribute `"covariance"`, the posterior covariance (traits x
#'   traits; with missing responses, one per person: traits x traits x
#'   persons). `predict()`: the same matrix, or with `se.fit = TRUE` a list
#'   with `fit` (the means), `se.fit` (the posterior standard deviations, one
#'   row per person) and `covariance`.
#' @seealso [item_parameters()], [pokav_rotate()]
#' @examples
#' set.seed(13)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(500, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1, progress = FALSE)
#' head(person_scores(fit))
#' predict(fit, newdata = Y[1:3, ], se.fit = TRUE)
#' @importFrom stats predict
#' @export
person_scores <- function(object, newdata = NULL, rotation = NULL, standardised = FALSE) {
  check_fit(object)
  refuse_pairs(object, "person_scores()")
  standardised <- check_flag(standardised, "standardised")
  form <- identified_form(object)
  rotation <- as_rotation(object, rotation)
  reading <- trait_reading(object, form, rotation)
  Y <- if (is.null(newdata)) object$Y else responses_to_score(newdata, object)
  if (anyNA(Y)) {
    scored <- incomplete_scores(object, Y, is.null(newdata), reading)
    means <- scored$means
    covariance <- scored$covariance
  } else {
    means <- Y %*% reading$loadings %*% reading$posterior
    covariance <- reading$posterior
  }
  if (standardised) {
    law <- latent_solution(object, form, rotation, se = FALSE)
    spread <- sqrt(diag(law$covariance))
    means <- sweep(sweep(means, 2, law$mean), 2, spread, "/")
    # Recycled over the persons' slices where each row has its own covariance.
    covariance <- covariance / as.vector(tcrossprod(spread))
  }
  dimnames(means) <- list(rownames(Y), colnames(reading$loadings))
  attr(means, "covariance") <- covariance
  means
}

# The scores of rows with missing responses: the posterior modes t and
# covariances solve(H) of the traits of W = A (A B) from the incomplete
# pass, taken to the reading's traits: W = Lambda C with C C' = posterior, so
# its traits are C t, with covariance C solve(H) C'. The covariance is then
# traits x traits x persons.
incomplete_scores <- function(object, Y, own_rows, reading) {
  if (!own_rows && !is.null(object$beta)) {
    fail(paste0("'newdata' has missing responses, and in a covariate model the scores of an ",
                "incomplete row depend on the person's covariates, which person_scores() is not ",
                "given: score the fit's own rows (newdata = NULL)"))
  }
  state <- incomplete_state(object, Y, if (own_rows) object$X)
  W <- if (is.null(object$B)) object$A else object$A %*% object$B
  C <- qr.solve(unname(reading$loadings), unname(W))
  K <- ncol(W)
  traits <- colnames(reading$loadings)
  list(means = state$T %*% t(C),
       covariance = array(apply(state$covariance, 1, function(v) C %*% matrix(v, K) %*% t(C)),
                          c(K, K, nrow(Y)), list(traits, traits, rownames(Y))))
}

#' @rdname person_scores
#' @export
predict.pokav <- function(object, newdata = NULL, type = "scores", se.fit = FALSE, rotation = NULL,
                          standardised = FALSE, ...) {
  check_choice(type, "type", "scores")
  se.fit <- check_flag(se.fit, "se.fit")
  means <- person_scores(object, newdata, rotation, standardised)
  if (!se.fit) return(means)
  covariance <- attr(means, "covariance")
  attr(means, "covariance") <- NULL
  spread <- if (length(dim(covariance)) == 3) {
    matrix(t(apply(covariance, 3, function(S) sqrt(diag(S)))), nrow(means), dimnames = dimnames(means))
  } else {
    matrix(sqrt(diag(covariance)), nrow(means), ncol(means), byrow = TRUE, dimnames = dimnames(means))
  }
  list(fit = means, se.fit = spread, covariance = covariance)
}

# Responses given to score, in the order of the fit's items.
responses_to_score <- function(newdata, object) {
  named <- !is.null(colnames(newdata))
  Y <- as_responses(newdata, "newdata", allow_na = TRUE, for_fit = FALSE)
  match_items(Y, colnames(object$Y), named, "newdata")
}

# The rotation asked for: NULL, a method's name, or a rotation of this fit.
as_rotation <- function(object, rotation) {
  if (is.null(rotation)) return(NULL)
  if (is.character(rotation)) return(pokav_rotate(object, rotation, se = FALSE))
  if (!inherits(rotation, "pokav_rotation")) {
    fail(sprintf("'rotation' must be NULL, a method of pokav_rotate() or a rotation from it, not %s",
                 shown(rotation)))
  }
  L <- low_rank(object)
  implied <- rotation$loadings %*% rotation$posterior %*% t(rotation$loadings)
  if (!identical(dim(implied), dim(L)) || max(abs(implied - L)) > 1e-6 * max(1, abs(L))) {
    fail("'rotation' is not a rotation of this fit's loadings")
  }
  rotation
}

# The loadings and the traits' covariance given the responses, `posterior`,
# of the item-response reading at a point of the form: the fitted loadings
# with the identity, A and B B' when Q identifies B, or the loadings rotated
# as `rotation` was (starting from it).
reading_at <- function(form, point, rotation = NULL) {
  map <- trait_map(form, point, rotation)
  list(loadings = map$loadings, posterior = tcrossprod(map$G))
}

trait_reading <- function(object, form, rotation) {
  rotation <- as_rotation(object, rotation)
  reading <- if (is.null(rotation)) reading_at(form, form) else rotation[c("loadings", "posterior")]
  dimnames(reading$posterior) <- list(colnames(form$A), colnames(form$A))
  reading
}

#' Item parameters on the item-response scale
#'
#' The slopes and intercepts of the logistic item-response model of which
#' the fitted model is the marginal (see [person_scores()] for the
#' derivation): `P(y_j = 1 | theta) = plogis(sum(slope_j * theta) + intercept_j)`,
#' with slopes the loadings (rotated, with `rotation`; A of the traits of
#' covariance B B' when Q identifies B) and intercept `b[j] / 2`. For one
#' trait also the difficulty `-intercept / slope`, the trait value at which
#' the probability is one half. With covariates the intercepts are those of
#' a person with all covariates 0 (on the scale of `X`); person i's are
#' `b[j] / 2 + (x_i' beta)[j]`.
#'
#' The standard errors are by the delta method from the sandwich covariance
#' of [vcov.pokav()] (with the derivatives of a rotation by central
#' differences). The trait scale is that of the traits given the responses,
#' whose posterior covariance is the identity without rotation or B (B B'
#' with B, the rotation's `posterior` with a rotation);
#' the traits' marginal law is not normal, so 0 is not their mean. The same
#' slopes on traits of population mean 0 and variance 1, and the
#' standardised loadings, are in [pokav_latent()].
#'
#' @param object a fit from [pokav()].
#' @param rotation as in [person_scores()].
#' @param se whether to add standard errors.
#' @return A data frame with one row per item: `slope.<trait>` for each
#'   trait, `intercept`, `difficulty` (one trait only) and, with `se = TRUE`,
#'   the standard errors `se.slope.<trait>`, `se.intercept` and
#'   `se.difficulty`. `coef(object, type = "irt")` gives the estimates as a
#'   matrix.
#' @seealso [person_scores()], [pokav_rotate()]
#' @examples
#' set.seed(14)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(800, A, b = -rowSums(A %*% t(A)))
#' fit <- pokav(Y, K = 1, progress = FALSE)
#' item_parameters(fit)
#' @export
item_parameters <- function(object, rotation = NULL, se = TRUE) {
  check_fit(object)
  refuse_pairs(object, "item_parameters()")
  se <- check_flag(se, "se")
  form <- identified_form(object)
  rotation <- as_rotation(object, rotation)
  K <- ncol(form$A)
  traits <- colnames(form$A)
  table_of <- function(reading, b) {
    intercept <- b / 2
    c(reading$loadings, intercept, if (K == 1) -intercept / reading$loadings[, 1])
  }
  columns <- c(paste0("slope.", traits), "intercept", if (K == 1) "difficulty")
  estimate <- table_of(if (is.null(rotation)) reading_at(form, form) else rotation, form$b)
  items <- rownames(form$A)
  out <- as.data.frame(matrix(estimate, length(items), dimnames = list(items, columns)))
  if (se) {
    covariance <- form_vcov(object, form)
    warn_inference(object, form)
    used <- form$parameters$block %in% 1:3
    v <- form_estimate(form)
    jacobian <- numeric_jacobian(function(u) {
      point <- form_point(form, replace(v, used, u))
      table_of(reading_at(form, point, rotation), point$b)
    }, v[used])
    spread <- sqrt(pmax(diag(jacobian %*% covariance[used, used] %*% t(jacobian)), 0))
    out <- cbind(out, matrix(spread, length(items), dimnames = list(items, paste0("se.", columns))))
  }
  out
}
