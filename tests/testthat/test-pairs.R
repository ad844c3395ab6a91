# Fits with fixed direct interactions between pairs of items: pokav(pairs =).

pair_fixture <- local({
  set.seed(31)
  A <- matrix(seq(0.6, 1.1, length.out = 6), 6, 1)
  S <- diag(-rowSums(tcrossprod(A)))
  S[1, 2] <- S[2, 1] <- 1.2
  Y <- simulate_responses(400, A, S = S)
  list(Y = Y, pairs = rbind(c(1, 2), c(5, 3)))
})

# The negative pseudo-log-likelihood summed over persons, written out: item
# j's logit is 0.5 M[j, j] + sum_{k != j} M[j, k] y_k, M = A A' + S with the
# intercepts on S's diagonal and the pairs' interactions off it.
pair_objective <- function(Y, A, b, pairs, s) {
  M <- tcrossprod(A) + diag(b)
  M[pairs] <- M[pairs] + s
  M[pairs[, 2:1, drop = FALSE]] <- M[pairs[, 2:1, drop = FALSE]] + s
  eta <- Y %*% (M - diag(diag(M))) + rep(0.5 * diag(M), each = nrow(Y))
  -sum(Y * eta - log1p(exp(eta)))
}

evaluate_pairs <- function(Y, A, b, pairs, s) {
  entry("model_evaluation", Y,
        list(A = A, b = b, Q = matrix(1, ncol(Y), 1), pairs = pairs, interactions = s),
        matrix(0, nrow(Y), 0), list(threads = 1L, route = 1L))
}

test_that("the objective and gradient with pairs match a written-out pseudo-likelihood and its finite differences", {
  Y <- pair_fixture$Y
  pairs <- rbind(c(1, 2), c(3, 5))
  A <- matrix(seq(0.5, 1, length.out = 6), 6, 1)
  b <- seq(-1.5, -0.5, length.out = 6)
  s <- c(0.7, -0.3)
  N <- nrow(Y)
  r <- evaluate_pairs(Y, A, b, pairs, s)
  expect_close(N * r$objective, pair_objective(Y, A, b, pairs, s))
  x <- c(A, b, s)
  f <- function(x) pair_objective(Y, matrix(x[1:6], 6, 1), x[7:12], pairs, x[13:14])
  expect_equal(N * c(r$A, r$b, r$interactions), numeric_gradient(f, x, 1e-5), tolerance = 1e-7)
})

test_that("a fit with pairs ends at its optimality conditions, with its interactions labelled", {
  Y <- pair_fixture$Y
  fit <- pokav(Y, K = 1, pairs = pair_fixture$pairs, progress = FALSE)
  base <- pokav(Y, K = 1, progress = FALSE)
  expect_true(fit$converged)
  expect_identical(pokav(Y, K = 1, pairs = pair_fixture$pairs, progress = FALSE, threads = 2)$interactions,
                   fit$interactions)
  # Each row with the smaller item first, in the order of upper.tri().
  expect_identical(fit$pairs, rbind(c(1L, 2L), c(3L, 5L)))
  expect_identical(names(fit$interactions), c("S[item1,item2]", "S[item3,item5]"))
  r <- evaluate_pairs(Y, unname(fit$A), unname(fit$b), fit$pairs, unname(fit$interactions))
  expect_lt(max(abs(c(r$A, r$b, r$interactions))), 1e-5)
  expect_close(fit$neg_loglik, pair_objective(Y, unname(fit$A), unname(fit$b), fit$pairs, unname(fit$interactions)))
  # The other methods see the interactions: fitted probabilities, df, coef,
  # vcov and confint name them, and the planted pair is found.
  s <- unname(fit$interactions)
  M <- tcrossprod(unname(fit$A)) + diag(unname(fit$b))
  M[fit$pairs] <- M[fit$pairs] + s
  M[fit$pairs[, 2:1]] <- M[fit$pairs[, 2:1]] + s
  expect_close(unname(fitted(fit)), stats::plogis(Y %*% (M - diag(diag(M))) + rep(0.5 * diag(M), each = nrow(Y))))
  expect_identical(fit$df, base$df + 2)
  expect_identical(tail(names(coef(fit)), 2), names(fit$interactions))
  covariance <- vcov(fit)
  expect_identical(rownames(covariance), names(coef(fit)))
  expect_identical(rownames(confint(fit, names(fit$interactions))), names(fit$interactions))
  z <- coef(fit)[names(fit$interactions)] / sqrt(diag(covariance)[names(fit$interactions)])
  expect_gt(z[[1]], 4)
  expect_lt(abs(z[[2]]), 4)
  expect_output(print(fit), "Direct interactions S")
})

test_that("anova() between fits with and without pairs is the adjusted test from the sandwich's parts", {
  Y <- pair_fixture$Y
  base <- pokav(Y, K = 1, progress = FALSE)
  one <- pokav(Y, K = 1, pairs = rbind(c("item1", "item2")), start = base, progress = FALSE)
  two <- pokav(Y, K = 1, pairs = pair_fixture$pairs, start = one, progress = FALSE)
  table <- anova(base, two)
  expect_close(table$D[2], 2 * (base$neg_loglik - two$neg_loglik))
  fixed <- names(two$interactions)
  lambda <- eigen(solve(vcov(two, type = "hessian")[fixed, fixed], vcov(two)[fixed, fixed]),
                  only.values = TRUE)$values
  expect_close(table$scale[2], sum(lambda^2) / sum(lambda), tolerance = 1e-8)
  expect_close(table$nu[2], sum(lambda)^2 / sum(lambda^2), tolerance = 1e-8)
  expect_close(table[["Pr(>Chi)"]][2], pchisq(table$D[2] / table$scale[2], table$nu[2], lower.tail = FALSE))
  nested <- anova(one, two)
  expect_identical(nested$q[2], 1)
  expect_close(nested$scale[2], vcov(two)[fixed[2], fixed[2]] / vcov(two, type = "hessian")[fixed[2], fixed[2]],
               tolerance = 1e-8)
})

test_that("pairs that the data cannot determine, or that the fit cannot take, are refused with the reason", {
  Y <- pair_fixture$Y
  cases <- list(
    list(Y[, 1:3], rbind(c(1, 2)), "'S\\[item1,item2\\]' is confounded with the loadings"),
    list(Y, rbind(c(1, 2), c(2, 1)), "gives 'S\\[item1,item2\\]' more than once"),
    list(Y, rbind(c(3, 3)), "two different items, not 'item3' twice"),
    list(Y, rbind(c("item1", "item9")), "names items that Y does not have: 'item9'"),
    list(Y, rbind(c(1, 7)), "item numbers from 1 to 6"),
    list(Y, c(1, 2), "two-column matrix"),
    list(replace(Y, 1, NA), rbind(c(1, 2)), "'pairs' needs complete responses"))
  for (case in cases) expect_error(pokav(case[[1]], K = 1, pairs = case[[2]], progress = FALSE), case[[3]])
  # The native fit refuses a repeated pair on its own.
  expect_error(entry("fit_model", Y,
                     list(A = matrix(0.5, 6, 1), b = rep(-1, 6), Q = matrix(1, 6, 1),
                          pairs = rbind(c(1, 2), c(2, 1)), interactions = c(0, 0)),
                     matrix(0, nrow(Y), 0), c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L))),
               "given twice")
  fit <- pokav(Y, K = 1, pairs = rbind(c(1, 2)), progress = FALSE)
  for (call in list(quote(person_scores(fit)), quote(pokav_latent(fit)), quote(pokav_fit_stats(fit)),
                    quote(pokav_bootstrap(fit, R = 2)))) {
    expect_error(eval(call), "takes fits without direct interactions", info = deparse(call))
  }
})

test_that("pairs selected on one half are tested on the other; on the selecting half anova() refuses", {
  Y <- pair_fixture$Y
  first <- seq_len(nrow(Y)) <= 200
  path <- pokav_lasso(Y[first, ], K = 1, nlambda = 6, progress = FALSE)
  selected <- selected_pairs(path)
  expect_identical(colnames(selected), c("item", "partner"))
  expect_true(nrow(selected) >= 1)
  expect_output(print(selected), sprintf("%d pairs? selected by the lasso on 200 persons", nrow(selected)))
  held <- Y[!first, ]
  refit <- lasso_refit(path, newdata = held)
  expect_identical(coef(refit), coef(pokav(held, K = 1, pairs = selected, progress = FALSE)))
  expect_null(refit$selection)
  expect_s3_class(anova(pokav(held, K = 1, progress = FALSE), refit), "anova")
  same <- pokav(Y[first, ], K = 1, pairs = selected, progress = FALSE)
  expect_identical(same$selection, "lasso")
  expect_error(anova(pokav(Y[first, ], K = 1, progress = FALSE), same), "selected by the lasso on these responses")
  expect_error(lasso_refit(path, newdata = held[, 6:1]), "the path's 6 items")
})
