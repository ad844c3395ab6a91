# Plain R versions of the pseudo-likelihood and its derivative, written from
# the model's definitions: M is the full interaction matrix, row j of M
# enters item j's predictor.
r_neg_loglik <- function(M, Y) {
  eta <- 0.5 * diag(M) + (M - diag(diag(M))) %*% t(Y)
  -sum(t(Y) * eta - log(exp(eta) + 1)) / nrow(Y)
}
r_derivative <- function(M, Y) {
  Pi <- plogis(0.5 * diag(M) + (M - diag(diag(M))) %*% t(Y))
  R <- Y - t(Pi)
  G <- crossprod(Y, R)
  D <- -(G + t(G)) / (2 * nrow(Y))
  diag(D) <- -colSums(R) / (2 * nrow(Y))
  D
}
off_diagonal <- function(S) row(S) != col(S)
r_soft <- function(V, level) sign(V) * pmax(abs(V) - level, 0)

# R's own backtracking: the first of t0, rho*t0, rho^2*t0, ... whose
# candidate passes.
r_backtrack <- function(t0, rho, candidate, passes) {
  t <- t0
  while (!passes(candidate(t), t)) t <- rho * t
  t
}

set.seed(11)
J <- 4; K <- 2; N <- 40
A <- matrix(rnorm(J * K, sd = 0.5), J, K)
S <- matrix(rnorm(J * J, sd = 0.4), J, J)
S <- S + t(S)
diag(S) <- c(1.5, -2, 0.7, 3)
B <- matrix(c(1, 0.4, 0, 1), K, K)
Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
Q <- matrix(c(1, 1, 0, 1, 0, 1, 1, 1), J, K)
Z <- matrix(1, J, J); Z[1, 3] <- Z[3, 1] <- Z[2, 2] <- 0
L_base <- A %*% t(A)
L_22 <- A %*% B %*% t(B) %*% t(A)

test_that("obj_cpp adds lambda times every off-diagonal |S| to the pseudo-likelihood", {
  S_asym <- S; S_asym[1, 2] <- -0.9; S_asym[2, 1] <- 0.2
  for (lambda in c(0, 0.3, 2)) {
    expected <- r_neg_loglik(L_base + S_asym, Y) + lambda * sum(abs(S_asym[off_diagonal(S_asym)]))
    expect_close(entry("obj_cpp", A, S_asym, Y, lambda), expected, info = lambda)
  }
  expect_identical(entry("obj_cpp", A, S, Y, 0), entry("neg_loglik_cpp", A, S, Y))
})

test_that("fhat_cpp is the quadratic model around the current S", {
  S_new <- S + matrix(seq(-0.3, 0.45, length.out = J * J), J)
  for (t in c(0.05, 1)) {
    expect_identical(entry("fhat_cpp", S, S, A, Y, t), entry("neg_loglik_cpp", A, S, Y))
    delta <- S_new - S
    expected <- r_neg_loglik(L_base + S, Y) + sum(r_derivative(L_base + S, Y) * delta) +
      sum(delta^2) / (2 * t)
    expect_close(entry("fhat_cpp", S_new, S, A, Y, t), expected, info = t)
  }
})

# One row per update: how R calls it, its current point, how R builds the
# candidate of step t and tests it, and the mask (entries under a zero keep
# their values).
lambda <- 0.05
G_A <- 2 * r_derivative(L_base + S, Y) %*% A * Q
G_S <- r_derivative(L_base + S, Y)
G_supp <- G_S * Z
G_supp22 <- r_derivative(L_22 + S, Y) * Z
f_base <- r_neg_loglik(L_base + S, Y)
f_22 <- r_neg_loglik(L_22 + S, Y)
prox_candidate <- function(t) {
  V <- S - t * G_S
  S_new <- r_soft(V, lambda * t)
  diag(S_new) <- diag(V)
  S_new
}
updates <- list(
  list(name = "Update_A_cpp", call = function(t0, rho) entry("Update_A_cpp", A, S, Q, Y, t0, rho),
       input = A, mask = Q, candidate = function(t) A - t * G_A,
       passes = function(A_new, t) r_neg_loglik(A_new %*% t(A_new) + S, Y) <= f_base),
  list(name = "Update_S_cpp",
       call = function(t0, rho) entry("Update_S_cpp", A, S, lambda, Y, t0, rho),
       input = S, mask = NULL, candidate = prox_candidate,
       passes = function(S_new, t) {
         delta <- S_new - S
         r_neg_loglik(L_base + S_new, Y) <= f_base + sum(G_S * delta) + sum(delta^2) / (2 * t)
       }),
  list(name = "Update_S_supp_cpp",
       call = function(t0, rho) entry("Update_S_supp_cpp", A, S, Z, Y, t0, rho),
       input = S, mask = Z, candidate = function(t) S - t * G_supp,
       passes = function(S_new, t) r_neg_loglik(L_base + S_new, Y) <= f_base),
  list(name = "Update_S_supp_cpp22",
       call = function(t0, rho) unname(entry("Update_S_supp_cpp22", A, S, B, Z, Y, t0, rho)),
       input = S, mask = Z, candidate = function(t) S - t * G_supp22,
       passes = function(S_new, t) r_neg_loglik(L_22 + S_new, Y) <= f_22)
)

test_that("each update takes t0 when it passes and otherwise the first passing rho^k t0", {
  for (u in updates) {
    for (setting in list(c(t0 = 1e-3, rho = 0.5), c(t0 = 40, rho = 0.5), c(t0 = 40, rho = 0.8))) {
      t0 <- setting[["t0"]]; rho <- setting[["rho"]]
      info <- paste(u$name, t0, rho)
      result <- u$call(t0, rho)
      expected_t <- r_backtrack(t0, rho, u$candidate, u$passes)
      if (t0 < 1) expect_identical(expected_t, t0, info = info) else expect_lt(expected_t, t0)
      expect_identical(result[[2]], expected_t, info = info)
      expect_close(result[[1]], u$candidate(expected_t), info = info)
      if (!is.null(u$mask)) {
        expect_identical(result[[1]][u$mask == 0], u$input[u$mask == 0], info = info)
      }
    }
  }
})

test_that("the accepted candidate's objective is not above the reference or the model", {
  for (t0 in c(1e-3, 40)) {
    A_new <- entry("Update_A_cpp", A, S, Q, Y, t0, 0.5)[[1]]
    expect_lte(entry("neg_loglik_cpp", A_new, S, Y), entry("neg_loglik_cpp", A, S, Y))
    step <- entry("Update_S_cpp", A, S, lambda, Y, t0, 0.5)
    expect_lte(entry("neg_loglik_cpp", A, step[[1]], Y),
               entry("fhat_cpp", step[[1]], S, A, Y, step[[2]]))
    S_new <- entry("Update_S_supp_cpp", A, S, Z, Y, t0, 0.5)[[1]]
    expect_lte(entry("neg_loglik_cpp", A, S_new, Y), entry("neg_loglik_cpp", A, S, Y))
    S_new <- entry("Update_S_supp_cpp22", A, S, B, Z, Y, t0, 0.5)$S
    expect_lte(entry("neg_loglik_cpp22", A, S_new, B, Y), entry("neg_loglik_cpp22", A, S, B, Y))
  }
})

test_that("the proximal step keeps the plain diagonal step and zeroes small off-diagonals", {
  G <- entry("grad_S_cpp", A, S, Y)
  for (lam in c(0, 0.02, 0.1, 1e3)) {
    step <- entry("Update_S_cpp", A, S, lam, Y, 1, 0.5)
    S_new <- step[[1]]; t <- step[[2]]
    expect_identical(diag(S_new), diag(S) - t * diag(G), info = lam)
    V <- S - t * G
    small <- off_diagonal(V) & abs(V) < lam * t
    expect_identical(S_new[small], rep(0, sum(small)), info = lam)
    expect_close(S_new[off_diagonal(V)], r_soft(V, lam * t)[off_diagonal(V)], info = lam)
  }
  # At this level every off-diagonal entry goes.
  expect_true(all(entry("Update_S_cpp", A, S, 1e3, Y, 1, 0.5)[[1]][off_diagonal(S)] == 0))
})

test_that("a zero gradient or a NaN objective ends the search at t0", {
  zero_mask <- list(entry("Update_A_cpp", A, S, 0 * Q, Y, 40, 0.5),
                    entry("Update_S_supp_cpp", A, S, 0 * Z, Y, 40, 0.5),
                    unname(entry("Update_S_supp_cpp22", A, S, B, 0 * Z, Y, 40, 0.5)))
  inputs <- list(A, S, S)
  for (i in seq_along(zero_mask)) {
    expect_identical(zero_mask[[i]], list(inputs[[i]], 40), info = i)
  }
  Y_nan <- Y; Y_nan[3, 2] <- NaN
  for (u in c("Update_A_cpp", "Update_S_cpp", "Update_S_supp_cpp")) {
    third <- switch(u, Update_A_cpp = Q, Update_S_cpp = lambda, Update_S_supp_cpp = Z)
    expect_identical(entry(u, A, S, third, Y_nan, 1e6, 0.5)[[2]], 1e6, info = u)
  }
  expect_identical(entry("Update_S_supp_cpp22", A, S, B, Z, Y_nan, 1e6, 0.5)$step, 1e6)
})

test_that("a search that rejects every step returns the input with step 0", {
  # With all responses 1 the derivative at (1, 2) is negative, so a mask
  # entry of -Inf sends S(1, 2) to -Inf for every t > 0: item 1's predictor
  # is -Inf and the objective +Inf, above the finite reference.
  Y_ones <- matrix(1, 6, J)
  Z_inf <- matrix(0, J, J); Z_inf[1, 2] <- -Inf
  for (rho in c(0.5, 0.9)) {
    expect_identical(entry("Update_S_supp_cpp", A, S, Z_inf, Y_ones, 1, rho), list(S, 0),
                     info = rho)
    expect_identical(entry("Update_S_supp_cpp22", A, S, B, Z_inf, Y_ones, 1, rho),
                     list(S = S, step = 0), info = rho)
  }
})

test_that("the results are an unnamed list and a list named S, step", {
  for (u in updates[1:3]) {
    result <- u$call(1, 0.5)
    expect_null(names(result), info = u$name)
    expect_length(result, 2)
    expect_true(is.matrix(result[[1]]), info = u$name)
    expect_identical(dim(result[[1]]), dim(u$input), info = u$name)
    expect_true(is.double(result[[2]]) && length(result[[2]]) == 1 && is.null(dim(result[[2]])))
  }
  result <- entry("Update_S_supp_cpp22", A, S, B, Z, Y, 1, 0.5)
  expect_identical(names(result), c("S", "step"))
  expect_identical(dim(result$S), dim(S))
  expect_length(result$step, 1)
})

test_that("step settings that cannot end a search are refused before any work", {
  bad <- list(list(0, 0.5, "t0 must be a finite number above 0, not 0"),
              list(-1, 0.5, "t0 must be a finite number above 0, not -1"),
              list(Inf, 0.5, "t0 must be a finite number above 0, not Inf"),
              list(NaN, 0.5, "t0 must be a finite number above 0, not NaN"),
              list(1, 1.5, "rho must be a number in (0, 1), not 1.5"),
              list(1, 1, "rho must be a number in (0, 1), not 1"),
              list(1, 0, "rho must be a number in (0, 1), not 0"),
              list(1, -0.25, "rho must be a number in (0, 1), not -0.25"),
              list(1, NaN, "rho must be a number in (0, 1), not NaN"),
              list(1, -Inf, "rho must be a number in (0, 1), not -Inf"))
  # A has the wrong number of rows: any work done first would fail on sizes.
  A_bad <- A[-1, ]
  calls <- list(function(t0, rho) entry("Update_A_cpp", A_bad, S, Q, Y, t0, rho),
                function(t0, rho) entry("Update_S_cpp", A_bad, S, lambda, Y, t0, rho),
                function(t0, rho) entry("Update_S_supp_cpp", A_bad, S, Z, Y, t0, rho),
                function(t0, rho) entry("Update_S_supp_cpp22", A_bad, S, B, Z, Y, t0, rho))
  for (call in calls) for (case in bad) {
    e <- error_of(call(case[[1]], case[[2]]))
    expect_s3_class(e, "error")
    expect_identical(conditionMessage(e), case[[3]])
  }
})

test_that("size mismatches are the matrix library's errors", {
  e <- error_of(entry("fhat_cpp", S[, -1], S, A, Y, 1))
  expect_identical(conditionMessage(e), "subtraction: incompatible matrix dimensions: 4x3 and 4x4")
  e <- error_of(entry("Update_A_cpp", A, S, Q[, 1, drop = FALSE], Y, 1, 0.5))
  expect_identical(conditionMessage(e),
                   "element-wise multiplication: incompatible matrix dimensions: 4x2 and 4x1")
  e <- error_of(entry("Update_S_cpp", A, S, lambda, Y[, -1], 1, 0.5))
  expect_match(conditionMessage(e), "^matrix multiplication: incompatible matrix dimensions")
})

# Gibbs sampling from the base model, in R: item j given the others is
# logistic with predictor 0.5*M(j,j) + sum over k != j of M(j,k)*y(k).
r_gibbs <- function(M, N, sweeps) {
  Y <- matrix(rbinom(N * nrow(M), 1, 0.5), N, nrow(M))
  for (s in seq_len(sweeps)) for (j in seq_len(nrow(M))) {
    Y[, j] <- rbinom(N, 1, plogis(0.5 * M[j, j] + Y[, -j, drop = FALSE] %*% M[j, -j]))
  }
  Y
}

test_that("alternating A and S steps lower the objective and find a sparse support", {
  set.seed(1)
  J_sim <- 8
  A_true <- matrix(0.6, J_sim, 1)
  S_true <- diag(-1, J_sim)
  S_true[1, 2] <- S_true[2, 1] <- S_true[5, 6] <- S_true[6, 5] <- -2
  Y_sim <- r_gibbs(A_true %*% t(A_true) + S_true, 800, 30)
  lam <- 0.03
  A_fit <- matrix(0.1, J_sim, 1)
  S_fit <- matrix(0, J_sim, J_sim)
  objective <- entry("obj_cpp", A_fit, S_fit, Y_sim, lam)
  for (iteration in 1:60) {
    A_fit <- entry("Update_A_cpp", A_fit, S_fit, matrix(1, J_sim, 1), Y_sim, 1, 0.5)[[1]]
    objective <- c(objective, entry("obj_cpp", A_fit, S_fit, Y_sim, lam))
    S_fit <- entry("Update_S_cpp", A_fit, S_fit, lam, Y_sim, 1, 0.5)[[1]]
    objective <- c(objective, entry("obj_cpp", A_fit, S_fit, Y_sim, lam))
  }
  expect_true(all(diff(objective) < 0))
  off <- off_diagonal(S_true)
  expect_identical(S_fit[off] != 0, S_true[off] != 0)
})
