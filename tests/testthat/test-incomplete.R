# Fits of responses with missing entries: the pseudo-likelihood of the
# observed responses against the missing-data entry point, exact
# enumeration over the missing responses and finite differences; complete
# data as before; the designs in which rows or items have nothing observed.

set.seed(11)
J <- 6
K <- 2
N <- 30
W0 <- matrix(round(runif(J * K, -0.6, 1.1), 2), J, K)
b0 <- round(runif(J, -2, -0.5), 2)
Y <- simulate_responses(N, W0, b = b0)
Y[sample(length(Y), 45)] <- NA
Y[2, ] <- c(NA, 1, NA, 0, NA, NA)
X <- cbind(rnorm(N))
Q <- cbind(1, c(0, 1, 1, 1, 1, 1))
B <- matrix(c(1, 0.4, 0, 1), 2)
beta <- matrix(round(rnorm(J, 0, 0.3), 2), 1, J)

# The four variants as (A, b, B, beta, X, factor), and their W and the
# persons' intercept shifts X beta.
variants <- list(
  base = list(A = W0, B = diag(K), beta = matrix(0, 0, J), X = matrix(0, N, 0), factor = FALSE),
  covariate = list(A = W0, B = diag(K), beta = beta, X = X, factor = FALSE),
  factor = list(A = W0 * Q, B = B, beta = matrix(0, 0, J), X = matrix(0, N, 0), factor = TRUE),
  both = list(A = W0 * Q, B = B, beta = beta, X = X, factor = TRUE))

# exact_limit -1 takes the expansion for every person.
evaluation <- function(v, A = v$A, b = b0, Bf = v$B, betaf = v$beta, T = matrix(0, 0, K),
                       Yv = Y, threads = 1L, exact_limit = -1L) {
  entry("incomplete_evaluation", Yv,
        list(A = A, b = b, Q = if (v$factor) Q else matrix(1, J, K), B = if (v$factor) Bf,
             beta = if (ncol(v$X)) betaf), v$X, T, list(threads = threads, exact_limit = exact_limit))
}

# The fits' objective written from the missing-data entry point's formula,
# each observed item's conditional around the mode given the person's other
# observed responses (found here by Newton's method).
leave_one_out_loglik <- function(Y, W, a) {
  K <- ncol(W)
  sapply(seq_len(nrow(Y)), function(i) {
    y <- Y[i, ]
    missing <- which(is.na(y))
    sum(vapply(which(!is.na(y)), function(o) {
      given <- setdiff(which(!is.na(y)), o)
      t <- numeric(K)
      for (step in 1:20) {
        p <- plogis(drop(W[missing, , drop = FALSE] %*% t) + a[missing])
        H <- diag(K) - crossprod(W[missing, , drop = FALSE] * sqrt(p * (1 - p)))
        ascent <- colSums(W[given, , drop = FALSE] * y[given]) + colSums(W[missing, , drop = FALSE] * p) - t
        t <- t + solve(H, ascent)
      }
      eta <- sum(W[o, ] * t) + 0.5 * sum(W[o, ] * solve(H, W[o, ])) + a[o]
      y[o] * eta - log1p(exp(eta))
    }, 0))
  })
}

test_that("the objective is the missing-data entry point's, near the exact marginal, for every variant", {
  # At given points, one per person: the entry point's objective.
  modes <- evaluation(variants$base)$T
  at_modes <- evaluation(variants$base, T = modes)
  expect_close(at_modes$objective,
               entry("presudo_lik_mis", c(W0, b0 / 2), matrix(1, J, K), modes, Y))
  # The fits' points, one per observed response.
  base <- evaluation(variants$base)
  expect_close(drop(base$per_person), leave_one_out_loglik(Y, W0, b0 / 2), tolerance = 1e-9)
  expect_close(-sum(base$per_person) / N, base$objective)
  for (name in names(variants)) {
    v <- variants[[name]]
    e <- evaluation(v)
    W <- if (v$factor) v$A %*% v$B else v$A
    U <- if (ncol(v$X)) v$X %*% v$beta else matrix(0, N, J)
    exact <- exact_observed_loglik(Y, W, b0, U)
    # The expansion is an approximation: close, not equal (bench/ reports how close).
    expect_lt(mean(abs(e$per_person - exact)), 0.05, label = name)
    expect_lt(abs(sum(e$per_person - exact)), 0.005 * abs(sum(exact)), label = name)
  }
})

test_that("the exact route is the enumeration over the missing responses, for every variant", {
  for (name in names(variants)) {
    v <- variants[[name]]
    W <- if (v$factor) v$A %*% v$B else v$A
    U <- if (ncol(v$X)) v$X %*% v$beta else matrix(0, N, J)
    e <- evaluation(v, exact_limit = J)
    expect_close(drop(e$per_person), exact_observed_loglik(Y, W, b0, U), tolerance = 1e-12)
    expect_close(-sum(e$per_person) / N, e$objective)
    # Its logits are the exact conditionals: of an observed item given the
    # other observed responses, of a missing one given all of them.
    i <- 2
    seen <- which(!is.na(Y[i, ]))
    y1 <- replace(Y[i, , drop = FALSE], seen[1], 1)
    y0 <- replace(Y[i, , drop = FALSE], seen[1], 0)
    drop_first <- function(y) exact_observed_loglik(y[, -seen[-1], drop = FALSE],
                                                    W[-seen[-1], , drop = FALSE], b0[-seen[-1]],
                                                    U[i, -seen[-1], drop = FALSE])
    expect_close(e$logits[i, seen[1]], drop_first(y1) - drop_first(y0), tolerance = 1e-10)
  }
})

test_that("the gradient is exact at fixed expansion points and with the modes moving", {
  for (name in names(variants)) {
    v <- variants[[name]]
    T <- evaluation(v)$T
    free <- c(if (v$factor) Q != 0 else rep(TRUE, J * K), rep(TRUE, J), v$factor,
              rep(TRUE, length(v$beta)))
    point <- function(x) {
      A <- matrix(0, J, K)
      A[free[1:(J * K)]] <- x[seq_len(sum(free[1:(J * K)]))]
      rest <- x[-seq_len(sum(free[1:(J * K)]))]
      list(A = A, b = rest[1:J], B = if (v$factor) matrix(c(1, rest[J + 1], 0, 1), 2) else diag(K),
           beta = matrix(rest[-seq_len(J + v$factor)], nrow(v$beta), J))
    }
    x <- c(v$A[free[1:(J * K)]], b0, if (v$factor) B[2, 1], v$beta)
    # At fixed points, with the modes moving, and the exact route for the
    # persons with at most 2 missing responses (the expansion for the others).
    for (route in list(list(fixed = TRUE, limit = -1L), list(fixed = FALSE, limit = -1L),
                       list(fixed = FALSE, limit = 2L))) {
      at <- function(x) {
        p <- point(x)
        evaluation(v, p$A, p$b, p$B, p$beta, if (route$fixed) T else matrix(0, 0, K),
                   exact_limit = route$limit)
      }
      e <- at(x)
      analytic <- c(e$A[free[1:(J * K)]], e$b, if (v$factor) e$B[2, 1], e$beta)
      numeric <- numeric_gradient(function(x) at(x)$objective, x, h = 1e-5)
      expect_equal(analytic, numeric, tolerance = 1e-7, label = paste(name, route$fixed, route$limit))
    }
  }
})

test_that("the evaluation is the same for any number of threads", {
  for (v in variants[c("base", "both")]) {
    expect_identical(evaluation(v, threads = 3L), evaluation(v))
    expect_identical(evaluation(v, threads = 3L, exact_limit = 3L), evaluation(v, exact_limit = 3L))
  }
})

test_that("on complete data the incomplete route gives the complete-data fit bit for bit", {
  set.seed(2)
  A <- matrix(c(1, 0.8, 1.2, 0.9, 1.1), ncol = 1)
  Yc <- simulate_responses(150, A, b = -rowSums(A %*% t(A)))
  fit <- pokav(Yc, K = 1, progress = FALSE)
  expect_null(fit$incomplete)
  settings <- c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L))
  args <- list(Yc, list(A = fit$start$A, b = fit$start$b, Q = matrix(1, 5, 1)), matrix(0, 150, 0))
  complete <- do.call(entry, c("fit_model", args, list(settings)))
  incomplete <- do.call(entry, c("fit_incomplete", args, list(c(settings, exact_limit = 14L))))
  expect_identical(incomplete[names(complete)], complete)
})

test_that("pokav() fits incomplete responses in every model, the same for any thread count", {
  set.seed(4)
  A <- cbind(c(0.9, 0.8, 1, 0.7, 0, 0), c(0, 0, 0.3, 0.5, 0.9, 1))
  Yf <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
  Yf[sample(length(Yf), 180)] <- NA
  Xf <- cbind(age = rnorm(300, 40, 10))
  for (args in list(list(), list(X = Xf), list(factor = TRUE), list(X = Xf, factor = TRUE))) {
    fit <- do.call(pokav, c(list(Yf, K = 2, progress = FALSE), args))
    expect_true(fit$converged)
    expect_equal(fit$incomplete$missing, 180)
    expect_output(print(fit), "180 missing responses \\(10.0%\\)")
    # The reported objective is the evaluation's at the estimate and its modes.
    state <- pokav:::incomplete_state(fit)
    expect_close(fit$neg_loglik, -sum(state$per_person), tolerance = 1e-9)
  }
  exact <- pokav(Yf, K = 2, progress = FALSE, threads = 1)
  expect_identical(coef(pokav(Yf, K = 2, progress = FALSE, threads = 3)), coef(exact))
  expect_identical(exact$incomplete[c("method", "exact_persons", "expansion_persons")],
                   list(method = "exact", exact_persons = sum(rowSums(is.na(Yf)) > 0),
                        expansion_persons = 0L))
  expect_output(print(exact), "summed out exactly in every incomplete row")
  # At the returned point the objective is the enumeration's.
  expect_close(unname(exact$incomplete$per_person),
               exact_observed_loglik(unname(exact$Y), unname(exact$A), unname(exact$b)),
               tolerance = 1e-9)
  expect_equal(missing_loglik(exact, Yf, per_person = TRUE),
               exact$incomplete$per_person, tolerance = 1e-12)
  expect_close(-sum(exact$incomplete$per_person), exact$neg_loglik, tolerance = 1e-9)
  # A limit below some persons' missing counts sends them to the expansion.
  mixed <- pokav(Yf, K = 2, progress = FALSE, threads = 1, exact_limit = 1)
  expect_true(mixed$converged)
  expect_identical(mixed$incomplete$expansion_persons, sum(rowSums(is.na(Yf)) > 1))
  expect_output(print(mixed), sprintf("exactly in %d incomplete rows, by the expansion in %d",
                                      sum(rowSums(is.na(Yf)) == 1), sum(rowSums(is.na(Yf)) > 1)))
  base <- pokav(Yf, K = 2, progress = FALSE, threads = 1, na_method = "expansion")
  expect_identical(base$incomplete$exact_persons, 0L)
  expect_output(print(base), "by the expansion in every incomplete row")
  # At the returned point the objective is the formula's, each conditional
  # around its own mode.
  expect_close(-sum(base$incomplete$per_person), base$neg_loglik, tolerance = 1e-9)
  expect_close(unname(base$incomplete$per_person[1:60]),
               leave_one_out_loglik(unname(base$Y[1:60, ]), unname(base$A), base$b / 2),
               tolerance = 1e-9)
  expect_equal(sum(missing_loglik(base, Yf, per_person = TRUE, na_method = "expansion")),
               missing_loglik(base, Yf, na_method = "expansion"),
               tolerance = 1e-9)
  se <- sqrt(diag(vcov(base)))
  expect_true(all(is.finite(se) & se > 0))
  expect_output(print(summary(base)), "180 missing responses")
  expect_true(all(is.na(residuals(base)) == is.na(Yf)))
})

test_that("rows and items with nothing observed, and a booklet design", {
  set.seed(6)
  A <- matrix(c(1, 0.9, 1.1, 0.8, 1, 0.9), ncol = 1)
  Yb <- simulate_responses(240, A, b = -rowSums(A %*% t(A)))
  Yb[1:2, ] <- NA
  expect_message(fit <- pokav(Yb, K = 1, progress = FALSE),
                 "2 persons have no observed response and are left out of the fit")
  expect_equal(nobs(fit), 238)
  expect_error(pokav(replace(Yb, cbind(1:240, 3), NA), K = 1, progress = FALSE),
               "no observed response on item 'item3'")
  warnings <- capture_warnings(pokav(replace(Yb, cbind(10:240, 2), NA), K = 1, progress = FALSE))
  expect_match(warnings, "item 'item2' is observed for fewer than 10 persons \\(7\\)", all = FALSE)
  expect_error(pokav_lasso(Yb, K = 1), "pokav_lasso\\(\\) needs complete responses")
  # Three booklets of two blocks each out of three blocks of two items: no
  # row is complete.
  booklet <- rep(1:3, length.out = 240)
  blocks <- list(1:2, 3:4, 5:6)
  shown <- list(c(1, 2), c(2, 3), c(1, 3))
  Yd <- simulate_responses(240, A, b = -rowSums(A %*% t(A)))
  for (i in 1:240) Yd[i, -unlist(blocks[shown[[booklet[i]]]])] <- NA
  fit <- pokav(Yd, K = 1, progress = FALSE)
  expect_true(fit$converged)
  expect_equal(fit$incomplete$incomplete_rows, 240)
  expect_equal(fit$incomplete$exact_persons, 240)
  expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
})

test_that("the scores of incomplete rows are near the posterior means by numerical integration", {
  set.seed(8)
  A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
  Ys <- simulate_responses(200, A, b = -rowSums(A %*% t(A)))
  Ys[sample(length(Ys), 250)] <- NA
  fit <- pokav(Ys, K = 1, progress = FALSE, na_method = "expansion")
  scores <- predict(fit, se.fit = TRUE)
  w <- fit$A[, 1]
  a <- fit$b / 2
  rows <- which(rowSums(is.na(Ys)) > 0)[1:15]
  moments <- t(sapply(rows, function(i) {
    y <- Ys[i, ]
    seen <- !is.na(y)
    log_density <- function(t) {
      -t^2 / 2 + t * sum(y[seen] * w[seen]) +
        vapply(t, function(s) sum(log1p(exp(w[!seen] * s + a[!seen]))), 0)
    }
    centre <- scores$fit[i, 1]
    density <- function(t) exp(log_density(t) - log_density(centre))
    mass <- integrate(density, centre - 12, centre + 12)$value
    mean <- integrate(function(t) t * density(t), centre - 12, centre + 12)$value / mass
    c(mean, sqrt(integrate(function(t) (t - mean)^2 * density(t), centre - 12, centre + 12)$value / mass))
  }))
  # The mode and the curvature there stand for the mean and the spread:
  # within a quarter of a posterior standard deviation here.
  expect_lt(max(abs(scores$fit[rows, 1] - moments[, 1]) / moments[, 2]), 0.25)
  expect_lt(max(abs(scores$se.fit[rows, 1] / moments[, 2] - 1)), 0.15)
  complete <- which(rowSums(is.na(Ys)) == 0)
  expect_close(unname(scores$fit[complete, 1]), drop(Ys[complete, ] %*% fit$A))
})

test_that("an incomplete fit is judged as a complete one: far starts, divergence, covariates, bootstrap", {
  set.seed(12)
  A <- matrix(c(1, 0.8, 1.2, 0.9, 1.1, 0.7), ncol = 1)
  X <- cbind(x = rnorm(300))
  Yi <- simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = matrix(0.5, 1, 6), X = X)
  Yi[sample(length(Yi), 120)] <- NA
  best <- pokav(Yi, K = 1, progress = FALSE, threads = 1)
  expect_true(best$converged)
  # A start far out is never converged falsely; a non-finite point never is.
  # (Cut short: from far out the runs grind on for long.)
  short <- pokav_control(max_iterations = 20)
  for (start in list(list(b = rep(1e10, 6)), best)) {
    fit <- suppressWarnings(pokav(Yi, K = 1, start = start, control = short, progress = FALSE, threads = 1))
    if (fit$converged) expect_lt(abs(fit$neg_loglik - best$neg_loglik), 1e-6 * best$neg_loglik)
    else expect_true(fit$optim$status_name %in% c("diverging", "non_finite", "LBFGSERR_MAXIMUMITERATION"))
  }
  settings <- c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L, exact_limit = 14L))
  result <- entry("fit_incomplete", unname(Yi),
                  list(A = unname(best$A), b = replace(unname(best$b), 1, Inf), Q = matrix(1, 6, 1)),
                  matrix(0, 300, 0), settings)
  expect_false(result$converged)
  expect_identical(result$status_name, "non_finite")
  # A copied item (missing where its original is) is named diverging.
  copied <- suppressWarnings(pokav(cbind(Yi, copy = Yi[, 1]), K = 2, progress = FALSE, threads = 1))
  expect_identical(copied$optim$status_name, "diverging")
  expect_true(all(c("item1", "copy") %in% unlist(copied$optim$diverging[c("item", "partner")])))
  # The sandwich on the covariates' own scale: a shift of X does not spoil it.
  plain <- sqrt(diag(vcov(pokav(Yi, K = 1, X = X, progress = FALSE, threads = 1))))
  shifted <- sqrt(diag(vcov(pokav(Yi, K = 1, X = X + 1e12, progress = FALSE, threads = 1))))
  beta <- grep("^beta", names(plain))
  expect_equal(shifted[beta], plain[beta], tolerance = 1e-4)
  # The bootstrap resamples persons with their missing responses.
  set.seed(5)
  boot <- pokav_bootstrap(best, R = 3, threads = 1)
  expect_identical(colnames(boot$t), names(coef(best)))
  expect_true(all(boot$converged) && all(boot$se > 0))
  set.seed(5)
  persons <- sample.int(300, 300, replace = TRUE)
  refit <- pokav(best$Y[persons, ], K = 1, start = best[c("A", "b")], progress = FALSE, threads = 1)
  expect_equal(unname(boot$t[1, ]), unname(coef(refit)), tolerance = 1e-10)
})

test_that("the persons whose posterior may have two modes are counted by their missing items", {
  W <- matrix(c(2.2, 0.5, 1.8, 0.4), ncol = 1)
  Yn <- rbind(c(NA, 1, NA, 0), c(1, NA, 0, NA), c(NA, 1, 0, 1), c(1, 0, 1, 0))
  fit <- list(A = W, B = NULL, Y = Yn)
  # 1 - sum r_m^2 / 4 over the missing items: 1 - (2.2^2 + 1.8^2) / 4 < 0,
  # 1 - (0.5^2 + 0.4^2) / 4 > 0, 1 - 2.2^2 / 4 < 0; a complete row's is 1.
  expect_identical(pokav:::concave_posterior(fit), c(FALSE, TRUE, FALSE, TRUE))
})
