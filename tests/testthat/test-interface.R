# The R functions' main paths on small simulated data, checked against the
# known model and against the plain-R model of helper-drivers.R.

model <- interface_model()
set.seed(3)
N <- 400
X <- matrix(rnorm(N), N, 1, dimnames = list(NULL, "age"))
Y <- simulate_responses(A = model$A, b = model$b, beta = matrix(rep(c(0.6, -0.6), 4), 1), X = X)

test_that("a base fit recovers A A' and b of a known model, and a covariate fit beta", {
  set.seed(42)
  fit <- pokav(simulate_responses(10000, model$A, b = model$b), K = 2, progress = FALSE)
  expect_lt(max(abs(fit$A %*% t(fit$A) - model$L)), 0.25)
  expect_lt(max(abs(fit$b - model$b)), 0.5)

  beta <- matrix(rep(c(0.8, -0.8), 4), 1)
  Xbig <- matrix(rnorm(3000), 3000, 1)
  fit <- pokav(simulate_responses(A = model$A, b = model$b, beta = beta, X = Xbig), K = 2,
               X = Xbig, progress = FALSE)
  expect_lt(max(abs(fit$beta - beta)), 0.1)
})

test_that("every variant ends at an optimum of its own pseudo-likelihood, with masked loadings at 0", {
  cases <- list(base = list(), covariate = list(X = X), factor = list(factor = TRUE),
                factor_covariate = list(X = X, factor = TRUE),
                masked = list(Q = cbind(rep(1, 8), c(0, 0, 0, 1, 1, 1, 1, 1))))
  for (name in names(cases)) {
    fit <- do.call(pokav, c(list(Y, K = 2, progress = FALSE), cases[[name]]))
    B <- if (is.null(fit$B)) diag(2) else fit$B
    plain <- pseudo_nll(fit$A, fit$b, Y, B, fit$beta, if (!is.null(fit$beta)) X)
    expect_close(fit$neg_loglik, plain$value, tolerance = 1e-8, info = name)
    # Near the optimiser's gradient test (per response and relative to the
    # point), far below the gradient at the start.
    gradient <- c(plain$A[fit$Q == 1], plain$b, plain$B[lower.tri(B)], plain$beta)
    point <- c(fit$A[fit$Q == 1], fit$b, fit$B[lower.tri(B)], fit$beta)
    expect_lt(sqrt(sum(gradient^2)) / N, 1e-6 * max(1, sqrt(sum(point^2))))
    expect_true(fit$converged, info = name)
    expect_true(all(fit$A[fit$Q == 0] == 0), info = name)
    expect_identical(fit$variant, if (name == "masked") "base" else name)
    expect_identical(dimnames(fit$A), list(paste0("item", 1:8), c("F1", "F2")))
  }
  expect_identical(pokav(Y, K = 2, factor = TRUE, progress = FALSE)$Q, pokav(Y, K = 2, Q = "lower", progress = FALSE)$Q)
})

test_that("the default start is deterministic, fits each item mean, and an earlier fit can start a fit", {
  first <- pokav(Y, K = 2, progress = FALSE)
  again <- pokav(Y, K = 2, progress = FALSE)
  again$optim$elapsed <- first$optim$elapsed
  expect_identical(again, first)
  start <- first$start
  expect_identical(start$A[1, 2], 0)
  expect_gt(min(diag(start$A[1:2, ])), 0)
  # Item j's logit at the item means p is the logit of p_j.
  p <- colMeans(Y)
  L <- start$A %*% t(start$A)
  logit <- 0.5 * (diag(L) + start$b) + (L - diag(diag(L))) %*% p
  expect_close(c(logit), unname(qlogis(p)), tolerance = 1e-8)

  again <- pokav(Y, K = 2, start = first, progress = FALSE)
  expect_close(again$neg_loglik, first$neg_loglik, tolerance = 1e-6)
  given <- pokav(Y, K = 2, start = list(b = rep(-1, 8)), progress = FALSE)
  expect_identical(given$start$b, rep(-1, 8))
})

test_that("progress = FALSE prints nothing; progress = TRUE prints the status line; both fit alike", {
  printed <- capture.output(fit <- pokav(Y, K = 1, progress = FALSE))
  expect_identical(printed, character(0))
  printed <- capture.output(shown <- pokav(Y, K = 1, progress = TRUE))
  expect_match(printed[length(printed)], sprintf("Iteration %d: objective", fit$optim$iterations))
  expect_identical(shown$A, fit$A)
})

test_that("coef, logLik, BIC and fitted agree with the fit and the plain-R model", {
  fit <- pokav(Y, K = 2, X = X, progress = FALSE)
  # All loadings free: returned in the lower-triangular rotation, whose
  # entries on and below the diagonal are the parameters.
  expect_identical(fit$A[1, 2], 0)
  expect_identical(unname(coef(fit)), unname(c(fit$A[lower.tri(fit$A, diag = TRUE)], fit$b, c(fit$beta))))
  expect_identical(names(coef(fit))[c(1, 16, 24)], c("A[item1,F1]", "b[item1]", "beta[age,item1]"))
  expect_identical(as.numeric(logLik(fit)), -fit$neg_loglik)
  expect_identical(fit$df, 16 - 1 + 8 + 8)
  expect_close(BIC(fit), 2 * fit$neg_loglik + log(N) * fit$df)
  M <- fit$A %*% t(fit$A) + diag(fit$b)
  expect_close(fitted(fit), t(plogis(model_eta(M, Y, X %*% fit$beta))), ignore_attr = TRUE)
})

test_that("print, summary and plot show the fit", {
  fit <- pokav(Y, K = 2, factor = TRUE, X = X, progress = FALSE)
  expect_output(print(fit), "model with latent covariance factor B and covariates, K = 2")
  expect_output(print(fit), "Covariate coefficients beta")
  expect_output(print(summary(fit)), "B is not identified by the mask Q")
  expect_false(any(grepl("Latent covariance", capture.output(print(summary(fit))))))
  expect_output(print(summary(fit)), "Converged after [0-9]+ iterations")
  expect_output(print(fit), "Converged after [0-9]+ iterations")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  expect_identical(plot(fit, which = "interaction"), fit)
})

test_that("the lasso path: fewer interactions as lambda grows, its criteria, and the refit", {
  S <- diag(model$b - 1)
  S[1, 5] <- S[5, 1] <- 1.2
  S[2, 6] <- S[6, 2] <- -0.8
  set.seed(8)
  Ys <- simulate_responses(1500, model$A, S = S)
  path <- pokav_lasso(Ys, K = 2, nlambda = 6, refit = TRUE)
  p <- path$path
  expect_true(all(diff(p$lambda) < 0))
  expect_true(all(diff(p$nonzero) >= 0))
  expect_gt(p$nonzero[6], p$nonzero[1])
  expect_true(all(p$converged))
  # The strongest true interaction is selected before any other pair.
  first <- which(p$nonzero > 0)[1]
  expect_true(path$S[[first]][1, 5] > 0)
  for (i in seq_len(nrow(p))) {
    S_i <- path$S[[i]]
    penalty <- p$lambda[i] * sum(abs(S_i[row(S_i) != col(S_i)]))
    expect_close(p$objective[i], p$neg_loglik[i] + 1500 * penalty, tolerance = 1e-8)
    expect_close(p$pseudo_bic[i], 2 * p$refit_neg_loglik[i] + log(1500) * (16 - 1 + 8 + p$nonzero[i]))
    expect_lte(p$refit_neg_loglik[i], p$neg_loglik[i])
    expect_true(all(path$refit_S[[i]][S_i == 0] == 0))
  }
  expect_identical(path$best, which.min(p$pseudo_bic))
  expect_output(print(path), "pokav lasso path: 6 values of lambda, K = 2")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(path), path)
  expect_identical(plot(path, which = "path"), path)
})

test_that("simulation honours set.seed and reaches each sampler with the model's matrices", {
  A <- model$A
  B <- matrix(c(1, 0.5, 0, 1), 2)
  b <- model$b
  set.seed(1)
  first <- list(simulate_responses(20, A, b = b), simulate_responses(20, A, b = b))
  set.seed(1)
  again <- list(simulate_responses(20, A, b = b), simulate_responses(20, A, b = b))
  expect_identical(first, again)
  expect_false(identical(first[[1]], first[[2]]))

  # The factor enters as B B': the same draws as the base sampler with loadings A B.
  set.seed(2)
  with_factor <- simulate_responses(30, A, b = b, B = B)
  set.seed(2)
  folded <- entry("sample_flag_cpp", A %*% B, diag(b), 30L, 100L)
  expect_identical(unname(with_factor), folded)
  # With zero coefficients, covariates and the factor draw as the factor alone.
  set.seed(2)
  both <- simulate_responses(A = A, b = b, B = B, beta = matrix(0, 1, 8), X = X[1:30, , drop = FALSE])
  expect_identical(both, with_factor)

  fit <- pokav(Y, K = 2, X = X, progress = FALSE)
  set.seed(9)
  before <- runif(1)
  set.seed(9)
  sims <- simulate(fit, nsim = 2, seed = 4, sweeps = 10)
  expect_identical(runif(1), before)
  set.seed(4)
  expect_identical(sims$sim_1, simulate_responses(A = fit$A, b = fit$b, beta = fit$beta, X = X,
                                                  sweeps = 10))
  expect_identical(attr(sims, "seed")[1], 4)
  expect_identical(dim(sims$sim_2), dim(Y))
})

# The linearised likelihood written out for one person at a time.
plain_missing_loglik <- function(Y, A, c, T) {
  total <- 0
  for (i in seq_len(nrow(Y))) {
    x <- Y[i, ]
    t <- T[i, ]
    mis <- is.na(x)
    H <- diag(ncol(A))
    v <- colSums(A[!mis, , drop = FALSE] * x[!mis])
    for (m in which(mis)) {
      r <- A[m, ]
      E <- exp(sum(r * t) + c[m])
      w <- E / (E + 1)^2
      H <- H - w * r %o% r
      v <- v + (E / (E + 1)) * r - w * sum(r * t) * r
    }
    Hinv <- solve(H)
    for (o in which(!mis)) {
      r <- A[o, ]
      eta <- c[o] + 0.5 * sum(r * (Hinv %*% r)) + sum(r * (Hinv %*% (v - x[o] * r)))
      total <- total + x[o] * eta - log(1 + exp(eta))
    }
  }
  total
}

test_that("the missing-data pseudo-likelihood: the fit's own on complete data, the formula with NA", {
  for (factor in c(FALSE, TRUE)) {
    fit <- pokav(Y, K = 2, factor = factor, progress = FALSE)
    expect_close(missing_loglik(fit, Y), as.numeric(logLik(fit)), tolerance = 1e-8)
  }
  fit <- pokav(Y, K = 2, progress = FALSE)
  set.seed(5)
  Yna <- Y[1:40, ]
  Yna[sample(length(Yna), 60)] <- NA
  Yna[3, ] <- NA
  value <- missing_loglik(fit, Yna, na_method = "expansion")
  T <- pokav:::latent_modes(Yna, unname(fit$A), fit$b / 2)
  # The default expansion points solve the fixed-point equation of the modes.
  P <- plogis(T %*% t(fit$A) + rep(fit$b / 2, each = 40))
  expect_close(T, ifelse(is.na(Yna), P, Yna) %*% fit$A, tolerance = 1e-9, ignore_attr = TRUE)
  expect_close(value, unname(plain_missing_loglik(Yna, unname(fit$A), fit$b / 2, T)), tolerance = 1e-9)
  expect_close(missing_loglik(fit, Yna[-3, ], na_method = "expansion"), value)
  expect_false(isTRUE(all.equal(missing_loglik(fit, Yna, T = T + 0.5, na_method = "expansion"), value)))
})

test_that("the summed curvature is the symmetric, negative definite Hessian at a fitted optimum", {
  fit <- pokav(Y, K = 2, X = X, Q = "lower", progress = FALSE)
  H <- pokav_curvature(fit)
  expect_identical(dimnames(H), list(names(coef(fit)), names(coef(fit))))
  expect_identical(H, t(H))
  expect_lt(max(eigen(H, symmetric = TRUE)$values), 0)

  # Against central differences of the plain-R gradient of minus the
  # pseudo-log-likelihood, in the order of coef().
  lower <- fit$Q == 1
  unpack <- function(v) {
    A <- fit$A * 0
    A[lower] <- v[seq_len(sum(lower))]
    list(A = A, b = v[sum(lower) + 1:8], beta = matrix(v[-seq_len(sum(lower) + 8)], 1))
  }
  gradient <- function(v) {
    p <- unpack(v)
    g <- pseudo_nll(p$A, p$b, Y, diag(2), p$beta, X)
    c(g$A[lower], g$b, c(g$beta))
  }
  v <- unname(coef(fit))
  h <- 1e-5
  numeric <- vapply(seq_along(v), function(i) {
    e <- replace(numeric(length(v)), i, h)
    -(gradient(v + e) - gradient(v - e)) / (2 * h)
  }, numeric(length(v)))
  expect_equal(unname(H), unname(numeric), tolerance = 1e-6)
})
