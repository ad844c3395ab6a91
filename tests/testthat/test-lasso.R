# The lasso path checked against the optimality conditions of its problem,
# computed with the kernels (an independent route to the same derivatives),
# against fits of single values of lambda, and for what it reports.

# Seven items on one trait, with two direct interactions beside it.
set.seed(11)
J <- 7
A_true <- matrix(0.5, J, 1)
S_true <- matrix(0, J, J)
S_true[1, 4] <- S_true[4, 1] <- 1
S_true[2, 6] <- S_true[6, 2] <- -0.8
diag(S_true) <- -rowSums(A_true %*% t(A_true)) - rowSums(S_true)
Y <- simulate_responses(800, A_true, S = S_true)
Yu <- unname(Y)
base <- pokav(Y, K = 1, progress = FALSE)
Q <- matrix(1, J, 1)

# How far a solution (A, S) is from the optimality conditions of the lasso
# at lambda, with F the per-person negative pseudo-log-likelihood: dF/dS(j, k)
# within [-lambda, lambda] where S(j, k) = 0 and equal to
# -lambda * sign(S(j, k)) elsewhere; dF/dA (where Q is 1) and the diagonal of
# dF/dS equal to 0.
kkt_violation <- function(A, S, lambda) {
  A <- unname(A)
  S <- unname(S)
  G <- entry("grad_S_cpp", A, S, Yu)
  G_A <- entry("grad_A_cpp", A, S, Q, Yu)
  off <- row(S) != col(S)
  zero <- off & S == 0
  moving <- off & S != 0
  c(zero = max(0, abs(G[zero]) - lambda),
    nonzero = max(0, abs(G[moving] + lambda * sign(S[moving]))),
    diagonal = max(abs(diag(G))), A = max(abs(G_A[Q == 1])))
}

kkt_tolerance <- 1e-5

# Tighter than the default test, so that the conditions hold to kkt_tolerance.
path <- pokav_lasso(Y, K = 1, nlambda = 8, start = base, refit = TRUE, progress = FALSE,
                    kkt_tol = 1e-4)

test_that("every solution of the path meets the optimality conditions of its lambda", {
  p <- path$path
  expect_true(path$converged)
  expect_true(all(p$converged))
  expect_gt(max(p$nonzero), 2)
  for (i in seq_len(nrow(p))) {
    expect_lt(max(kkt_violation(path$A[[i]], path$S[[i]], p$lambda[i])), kkt_tolerance,
              label = sprintf("violation at lambda %d", i))
  }
  # The check has teeth: a solution with interactions does not meet the
  # next lambda's conditions.
  stale <- vapply(which(p$nonzero[-nrow(p)] > 0), function(i) {
    max(kkt_violation(path$A[[i]], path$S[[i]], p$lambda[i + 1]))
  }, 0)
  expect_true(all(stale > 10 * kkt_tolerance))
})

test_that("the path starts at lambda_max with every interaction at 0", {
  G <- entry("grad_S_cpp", unname(base$A), diag(unname(base$b)), Yu)
  expect_close(path$lambda_max, max(abs(G[row(G) != col(G)])))
  expect_close(path$path$lambda[1], path$lambda_max)
  expect_close(path$path$lambda[8], 0.05 * path$lambda_max)
  expect_close(diff(log(path$path$lambda)), rep(log(0.05) / 7, 7))
  S1 <- path$S[[1]]
  expect_true(all(S1[row(S1) != col(S1)] == 0))
  expect_identical(path$path$nonzero[1], 0L)
})

test_that("a warm-started path finds the solutions of fits from the base fit", {
  lambda <- path$path$lambda[c(3, 5, 7)]
  warm <- pokav_lasso(Y, K = 1, lambda = lambda, start = base, progress = FALSE)
  for (i in seq_along(lambda)) {
    cold <- pokav_lasso(Y, K = 1, lambda = lambda[i], start = base, progress = FALSE)
    expect_close(warm$path$objective[i], cold$path$objective, tolerance = 1e-7)
    expect_close(warm$S[[i]], cold$S[[1]], tolerance = 1e-4)
    expect_close(warm$A[[i]], cold$A[[1]], tolerance = 1e-4)
  }
  # The same lambdas give the same points as the default path.
  expect_identical(warm$path$lambda, lambda)
})

test_that("the refits have zeros off the support and a zero gradient on it", {
  p <- path$path
  for (i in seq_len(nrow(p))) {
    S <- path$S[[i]]
    refit_S <- unname(path$refit_S[[i]])
    expect_true(all(refit_S[S == 0] == 0))
    G <- entry("grad_S_cpp", unname(path$refit_A[[i]]), refit_S, Yu)
    G_A <- entry("grad_A_cpp", unname(path$refit_A[[i]]), refit_S, Q, Yu)
    expect_lt(max(abs(G[S != 0 | row(S) == col(S)])), kkt_tolerance)
    expect_lt(max(abs(G_A)), kkt_tolerance)
    expect_lte(p$refit_neg_loglik[i], p$neg_loglik[i])
    expect_close(p$refit_neg_loglik[i],
                 800 * entry("neg_loglik_cpp", unname(path$refit_A[[i]]), refit_S, Yu))
  }
  expect_true(all(p$refit_converged))
  # A support that repeats keeps its refit.
  repeated <- which(vapply(seq_len(nrow(p))[-1], function(i) {
    identical(path$S[[i]] != 0, path$S[[i - 1]] != 0)
  }, TRUE)) + 1
  expect_gt(length(repeated), 0)
  for (i in repeated) expect_identical(path$refit_S[[i]], path$refit_S[[i - 1]])
  # The pseudo-BIC counts J intercepts, J loadings and the non-zero pairs.
  expect_close(p$pseudo_bic, 2 * p$refit_neg_loglik + log(800) * (2 * J + p$nonzero))
})

test_that("the path reports its objective, counts and status", {
  p <- path$path
  for (i in seq_len(nrow(p))) {
    S <- unname(path$S[[i]])
    expect_close(p$neg_loglik[i], 800 * entry("neg_loglik_cpp", unname(path$A[[i]]), S, Yu))
    expect_close(p$objective[i], 800 * entry("obj_cpp", unname(path$A[[i]]), S, Yu, p$lambda[i]))
    expect_identical(p$nonzero[i], sum(S[upper.tri(S)] != 0))
    expect_true(isSymmetric(S))
  }
  expect_true(all(p$evaluations >= p$iterations))  # one per step tried, at least
  expect_true(all(p$status == "converged"))
  expect_true(all(p$violation <= 1e-4 * p$lambda))
  expect_false(path$interrupted)
  expect_identical(names(p), c("lambda", "objective", "neg_loglik", "nonzero", "pseudo_bic", "ebic",
                               "active", "iterations", "evaluations", "sweeps", "violation",
                               "status", "converged", "refit_neg_loglik", "refit_converged"))
})

test_that("a path that stops short of convergence says so and warns", {
  expect_warning(
    short <- pokav_lasso(Y, K = 1, nlambda = 3, start = base,
                         control = pokav_control(max_newton_steps = 1), progress = FALSE),
    paste0("^the penalised fit at lambda = [0-9.e-]+ \\(value 2 of 3; 2 such values in all\\) ",
           "did not converge after 1 iterations: the limit of Newton steps was reached"))
  expect_false(short$converged)
  expect_identical(short$path$converged, c(TRUE, FALSE, FALSE))
  expect_identical(short$path$status[2], "iteration_limit")
  expect_output(print(short), "Some fits of the path did not converge")
})

test_that("the progress bar runs over the lambdas", {
  text <- capture.output(pokav_lasso(Y, K = 1, nlambda = 4, start = base, progress = TRUE))
  bar <- paste(text, collapse = "\n")
  expect_match(bar, "|                                        |   0%", fixed = TRUE)
  expect_match(bar, "|==========                              |  25%", fixed = TRUE)
  expect_match(bar, "|========================================| 100%", fixed = TRUE)
  expect_silent(pokav_lasso(Y, K = 1, nlambda = 2, start = base, progress = FALSE))
})

test_that("the native path refuses what it cannot fit, with clear messages", {
  call_path <- function(A = base$A, b = base$b, Y = Yu, Q = matrix(1, J, 1), lambda = numeric(0),
                        nlambda = 3L, ratio = 0.1) {
    entry("lasso_path", Y, list(A = unname(A), b = unname(b), Q = Q), matrix(0, nrow(Y), 0),
          lambda, list(nlambda = nlambda, lambda_min_ratio = ratio, refit = 0L, screen = 1L,
                       max_iterations = 100L, kkt_tol = 1e-4, progress = 0L, threads = 1L))
  }
  cases <- list(
    list(list(A = matrix(0, 3, 1)), "A must be 7 x 1, not 3 x 1"),
    list(list(b = 1:3), "b must have 7 entries, not 3"),
    list(list(Q = matrix(2, J, 1)), "Q must contain only 0 and 1"),
    list(list(lambda = c(0.1, -1)), "lambda must hold finite numbers >= 0; entry 2 is -1.000000"),
    list(list(lambda = c(0.1, 0.2)), "lambda must be non-increasing; entry 2 exceeds the one before"),
    list(list(nlambda = 0L), "nlambda must be a whole number >= 1, not 0"),
    list(list(ratio = 0), "lambda_min_ratio must be in (0, 1], not 0.000000"),
    list(list(b = rep(Inf, J)), "the pseudo-likelihood or its gradient is not finite at the start"))
  for (case in cases) {
    error <- error_of(do.call(call_path, case[[1]]))
    expect_identical(conditionMessage(error), case[[2]])
  }
})

test_that("screening the pairs gives the solutions of fitting every pair", {
  every <- pokav_lasso(Y, K = 1, nlambda = 8, start = base, refit = TRUE, screen = FALSE,
                       progress = FALSE)
  expect_identical(every$path$lambda, path$path$lambda)
  expect_identical(every$path$active, rep(21L, 8))
  expect_true(all(path$path$active <= J * (J - 1) / 2))
  expect_lt(path$path$active[2], J * (J - 1) / 2)
  expect_true(every$converged)
  for (i in seq_len(8)) {
    expect_close(path$path$objective[i], every$path$objective[i], tolerance = 1e-7)
    expect_close(path$S[[i]], every$S[[i]], tolerance = 1e-4)
    expect_close(path$A[[i]], every$A[[i]], tolerance = 1e-4)
    expect_close(path$path$refit_neg_loglik[i], every$path$refit_neg_loglik[i], tolerance = 1e-7)
  }
})

test_that("the path's sums and Cholesky factor are plain arithmetic, the same in either code", {
  set.seed(5)
  # 14 columns: the factor takes them four at a time, and two are left.
  M <- matrix(rnorm(14 * 14), 14)
  H <- crossprod(M) + diag(14)
  H[3, 7] <- H[7, 3] <- 0  # a zero the factor's update skips
  H <- H + diag(14) * 20
  # 13 items: rows padded to 16 entries, so the padding is summed too, in
  # one group of columns; 37 items (40 entries): the sums take the columns
  # in groups of 32 or 16, and a shorter group is left.
  for (J in c(13, 37)) {
    Ys <- matrix(rbinom(60 * J, 1, 0.4), 60, J)
    w <- runif(60)
    W <- rnorm(J)
    tables <- entry("path_kernel_tables", Ys, w, W, H)
    crossed <- W * crossprod(Ys, Ys * w) - W^2 * crossprod(Ys)
    expected <- cbind(crossprod(Ys, Ys * w), crossprod(Ys), crossprod(Ys, Ys * w),
                      crossprod(Ys, Ys * w), crossed)
    expect_equal(tables$sums, expected, tolerance = 1e-12)
    expect_equal(tables$factor, t(chol(H)), tolerance = 1e-12)
    # Rows added to a factor (from the 7th, within a group of four columns)
    # get the operations of a factorisation from scratch.
    expect_identical(tables$extended_factor, tables$factor)
    expect_identical(dim(entry("path_kernel_tables", Ys, w, W, -H)$factor), c(0L, 0L))
    if (!is.null(tables$wide_sums)) {
      expect_identical(tables$wide_sums, tables$sums)
      expect_identical(tables$wide_factor, tables$factor)
      expect_identical(tables$wide_extended_factor, tables$factor)
    }
  }
})

test_that("a refit of the path is a pokav fit: vcov, confint, summary and the df of any fit", {
  refit <- lasso_refit(path, which = path$best)
  expect_s3_class(refit, c("pokav_refit", "pokav"), exact = TRUE)
  estimate <- coef(refit)
  covariance <- vcov(refit)
  expect_identical(dimnames(covariance), list(names(estimate), names(estimate)))
  se <- sqrt(diag(covariance))
  expect_true(all(is.finite(se) & se > 0))
  expect_equal(unname(confint(refit)), unname(cbind(estimate, estimate) + outer(se, qnorm(c(0.025, 0.975)))),
               tolerance = 1e-12)
  table <- summary(refit, fit_stats = FALSE)$coefficients
  expect_identical(rownames(table), names(estimate))
  expect_equal(unname(table[, "Std. Error"]), unname(se), tolerance = 1e-12)
  expect_output(print(summary(refit, fit_stats = FALSE)), "Converged: the lasso path's Newton steps passed")
  # The same pairs fitted by pokav(): the same parameters counted, about the same estimate.
  same <- pokav(Y, K = 1, pairs = refit$pairs, progress = FALSE)
  expect_identical(refit$df, same$df)
  expect_equal(logLik(refit), logLik(same), tolerance = 1e-6)
})
