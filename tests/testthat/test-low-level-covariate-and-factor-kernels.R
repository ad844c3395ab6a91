# The kernels of the covariate (entry suffix 1), factor (22) and
# factor_covariate (4) models against the plain-R model, finite differences
# and the simpler models they reduce to; their limits and size errors.

fx <- kernel_fixture()
A <- fx$A
S <- fx$S
B <- fx$B  # K x (K + 1)
beta <- fx$beta
X <- fx$X
Y <- fx$Y
Q <- fx$Q
N <- fx$N
J <- fx$J
U <- X %*% beta
L <- A %*% B %*% t(B) %*% t(A)

test_that("each model's pseudo-likelihood and D follow the model", {
  M_covariate <- A %*% t(A) + S
  M_factor <- L + S
  expect_close(entry("neg_loglik_cpp1", A, S, beta, X, Y), model_neg_loglik(M_covariate, Y, U))
  expect_close(entry("loglik_cpp1", A, S, beta, X, Y), -N * model_neg_loglik(M_covariate, Y, U))
  expect_close(entry("neg_loglik_cpp22", A, S, B, Y), model_neg_loglik(M_factor, Y))
  expect_close(entry("neg_loglik_cpp4", A, S, B, Y, beta, X), model_neg_loglik(M_factor, Y, U))

  D_covariate <- entry("neg_loglik_dev_cpp1", M_covariate - S, S, beta, X, Y)
  expect_identical(D_covariate, t(D_covariate))
  expect_close(D_covariate, model_derivative(M_covariate, Y, U))
  expect_identical(entry("grad_S_cpp1", A, S, beta, X, Y), D_covariate)
  expect_close(entry("grad_S_cpp22", A, S, B, Y), model_derivative(M_factor, Y))
  D_factor_covariate <- entry("grad_S_cpp4", A, S, B, Y, beta, X)
  expect_identical(D_factor_covariate, t(D_factor_covariate))
  expect_close(D_factor_covariate, model_derivative(M_factor, Y, U))
})

test_that("every gradient agrees with finite differences of its objective", {
  f_covariate <- function(A = fx$A, S = fx$S, beta = fx$beta) entry("neg_loglik_cpp1", A, S, beta, X, Y)
  f_factor <- function(A = fx$A, S = fx$S, B = fx$B) entry("neg_loglik_cpp22", A, S, B, Y)
  f_factor_covariate <- function(A = fx$A, S = fx$S, B = fx$B, beta = fx$beta) {
    entry("neg_loglik_cpp4", A, S, B, Y, beta, X)
  }
  expect_true(any(Q == 0))
  cases <- list(
    list(entry("grad_beta_cpp1", A, S, beta, X, Y), numeric_gradient(function(b) f_covariate(beta = b), beta)),
    list(entry("grad_A_cpp1", A, S, Q, beta, X, Y), Q * numeric_gradient(function(a) f_covariate(A = a), A)),
    list(entry("grad_A_cpp22", A, S, B, Q, Y), Q * numeric_gradient(function(a) f_factor(A = a), A)),
    list(entry("grad_B_cpp22", A, S, B, Y), numeric_gradient(function(b) f_factor(B = b), B)),
    list(entry("grad_A_cpp4", A, S, B, Q, Y, beta, X), Q * numeric_gradient(function(a) f_factor_covariate(A = a), A)),
    list(entry("grad_B_cpp4", A, S, B, Y, beta, X), numeric_gradient(function(b) f_factor_covariate(B = b), B)),
    list(entry("grad_beta_cpp4", A, S, B, Y, beta, X), numeric_gradient(function(b) f_factor_covariate(beta = b), beta)))
  for (i in seq_along(cases)) expect_equal(cases[[i]][[1]], cases[[i]][[2]], tolerance = 1e-6, info = i)

  expect_pairs_match(function(s) f_covariate(S = s), S, entry("grad_S_cpp1", A, S, beta, X, Y))
  expect_pairs_match(function(s) f_factor(S = s), S, entry("grad_S_cpp22", A, S, B, Y))
  expect_pairs_match(function(s) f_factor_covariate(S = s), S, entry("grad_S_cpp4", A, S, B, Y, beta, X))
})

test_that("the covariate, factor and factor_covariate kernels reduce to the simpler models", {
  zero_beta <- 0 * beta
  no_X <- X[, 0, drop = FALSE]
  no_beta <- beta[0, , drop = FALSE]
  I <- diag(fx$K)
  Z <- matrix(rbinom(J * J, 1, 0.5), J, J)
  ones <- matrix(1, N, 1)
  intercepts <- matrix(c(0.5, -1, 0.25, 2), 1, J)
  shifted <- S + diag(2 * c(intercepts))
  D <- entry("grad_S_cpp", A, S, Y)
  D_covariate <- entry("grad_S_cpp1", A, S, beta, X, Y)
  cases <- list(
    "beta = 0" = list(entry("loglik_cpp1", A, S, zero_beta, X, Y), -N * entry("neg_loglik_cpp", A, S, Y)),
    "beta = 0" = list(entry("neg_loglik_cpp1", A, S, zero_beta, X, Y), entry("neg_loglik_cpp", A, S, Y)),
    "beta = 0" = list(entry("neg_loglik_dev_cpp1", L, S, zero_beta, X, Y),
                      entry("neg_loglik_dev_cpp", L, S, Y)),
    "beta = 0" = list(entry("grad_A_cpp1", A, S, Q, zero_beta, X, Y), entry("grad_A_cpp", A, S, Q, Y)),
    "beta = 0" = list(entry("grad_S_cpp1", A, S, zero_beta, X, Y), D),
    "beta = 0" = list(entry("neg_loglik_cpp4", A, S, B, Y, zero_beta, X),
                      entry("neg_loglik_cpp22", A, S, B, Y)),
    "beta = 0" = list(entry("grad_B_cpp4", A, S, B, Y, zero_beta, X), entry("grad_B_cpp22", A, S, B, Y)),
    "P = 0" = list(entry("neg_loglik_cpp1", A, S, no_beta, no_X, Y), entry("neg_loglik_cpp", A, S, Y)),
    "P = 0" = list(entry("grad_S_cpp1", A, S, no_beta, no_X, Y), D),
    "P = 0" = list(entry("grad_beta_cpp1", A, S, no_beta, no_X, Y), matrix(0, 0, J)),
    "P = 0" = list(entry("grad_A_cpp4", A, S, B, Q, Y, no_beta, no_X),
                   entry("grad_A_cpp22", A, S, B, Q, Y)),
    "P = 0" = list(entry("grad_beta_cpp4", A, S, B, Y, no_beta, no_X), matrix(0, 0, J)),
    "B = I" = list(entry("neg_loglik_cpp22", A, S, I, Y), entry("neg_loglik_cpp", A, S, Y)),
    "B = I" = list(entry("grad_S_cpp22", A, S, I, Y), D),
    "B = I" = list(entry("grad_A_cpp22", A, S, I, Q, Y), entry("grad_A_cpp", A, S, Q, Y)),
    "B = I" = list(entry("grad_S_supp_cpp22", A, S, I, Z, Y), entry("grad_S_supp_cpp", A, S, Z, Y)),
    "B = I" = list(entry("grad_B_cpp22", A, S, I, Y), 2 * t(A) %*% D %*% A),
    "B = I" = list(entry("neg_loglik_cpp4", A, S, I, Y, beta, X), entry("neg_loglik_cpp1", A, S, beta, X, Y)),
    "B = I" = list(entry("grad_S_cpp4", A, S, I, Y, beta, X), D_covariate),
    "B = I" = list(entry("grad_A_cpp4", A, S, I, Q, Y, beta, X), entry("grad_A_cpp1", A, S, Q, beta, X, Y)),
    "B = I" = list(entry("grad_beta_cpp4", A, S, I, Y, beta, X), entry("grad_beta_cpp1", A, S, beta, X, Y)),
    "B = I" = list(entry("grad_B_cpp4", A, S, I, Y, beta, X), 2 * t(A) %*% D_covariate %*% A),
    "ones" = list(entry("neg_loglik_cpp1", A, S, intercepts, ones, Y), entry("neg_loglik_cpp", A, shifted, Y)),
    "ones" = list(entry("grad_S_cpp1", A, S, intercepts, ones, Y), entry("grad_S_cpp", A, shifted, Y)),
    "ones" = list(entry("grad_beta_cpp1", A, S, intercepts, ones, Y),
                  matrix(2 * diag(entry("grad_S_cpp", A, shifted, Y)), 1)),
    "ones" = list(entry("neg_loglik_cpp4", A, S, B, Y, intercepts, ones),
                  entry("neg_loglik_cpp22", A, shifted, B, Y)))
  for (i in seq_along(cases)) {
    expect_close(cases[[i]][[1]], cases[[i]][[2]], info = paste(i, names(cases)[i]))
  }
})

# Every kernel that reads U, as a function of the covariate arguments.
covariate_kernels <- list(
  loglik_cpp1 = function(beta, X) list(A, S, beta, X, Y),
  neg_loglik_cpp1 = function(beta, X) list(A, S, beta, X, Y),
  neg_loglik_dev_cpp1 = function(beta, X) list(L, S, beta, X, Y),
  grad_A_cpp1 = function(beta, X) list(A, S, Q, beta, X, Y),
  grad_S_cpp1 = function(beta, X) list(A, S, beta, X, Y),
  grad_beta_cpp1 = function(beta, X) list(A, S, beta, X, Y),
  neg_loglik_cpp4 = function(beta, X) list(A, S, B, Y, beta, X),
  grad_A_cpp4 = function(beta, X) list(A, S, B, Q, Y, beta, X),
  grad_S_cpp4 = function(beta, X) list(A, S, B, Y, beta, X),
  grad_B_cpp4 = function(beta, X) list(A, S, B, Y, beta, X),
  grad_beta_cpp4 = function(beta, X) list(A, S, B, Y, beta, X))

test_that("U is read on its leading N x J block only, and must cover it", {
  tall_X <- rbind(X, matrix(100, 3, fx$P))
  wide_beta <- cbind(beta, 100)
  for (name in names(covariate_kernels)) {
    call <- function(beta, X) do.call(entry, c(name, covariate_kernels[[name]](beta, X)))
    expect_identical(call(wide_beta, tall_X), call(beta, X), info = name)
    for (short in list(list(beta, X[-N, ]), list(beta[, -J], X))) {
      e <- error_of(call(short[[1]], short[[2]]))
      expect_identical(conditionMessage(e), "Mat::operator(): index out of bounds", info = name)
    }
    e <- error_of(call(beta, cbind(X, 1)))
    expect_identical(conditionMessage(e),
                     "matrix multiplication: incompatible matrix dimensions: 9x3 and 2x4", info = name)
  }
})

test_that("no persons gives NaN; no items in the factor_covariate model gives -0", {
  Y0 <- Y[0, ]
  X0 <- X[0, ]
  nan <- function(rows, cols) matrix(NaN, rows, cols)
  cases <- list(
    list("loglik_cpp1", list(A, S, beta, X0, Y0), 0),
    list("neg_loglik_cpp1", list(A, S, beta, X0, Y0), NaN),
    list("neg_loglik_dev_cpp1", list(L, S, beta, X0, Y0), nan(J, J)),
    list("grad_A_cpp1", list(A, S, matrix(1, J, fx$K), beta, X0, Y0), nan(J, fx$K)),
    list("grad_S_cpp1", list(A, S, beta, X0, Y0), nan(J, J)),
    list("grad_beta_cpp1", list(A, S, beta, X0, Y0), nan(fx$P, J)),
    list("neg_loglik_cpp22", list(A, S, B, Y0), NaN),
    list("grad_A_cpp22", list(A, S, B, matrix(1, J, fx$K), Y0), nan(J, fx$K)),
    list("grad_S_cpp22", list(A, S, B, Y0), nan(J, J)),
    list("grad_B_cpp22", list(A, S, B, Y0), nan(fx$K, fx$K + 1)),
    list("grad_S_supp_cpp22", list(A, S, B, matrix(1, J, J), Y0), nan(J, J)),
    list("neg_loglik_cpp4", list(A, S, B, Y0, beta, X0), NaN),
    list("grad_A_cpp4", list(A, S, B, matrix(1, J, fx$K), Y0, beta, X0), nan(J, fx$K)),
    list("grad_S_cpp4", list(A, S, B, Y0, beta, X0), nan(J, J)),
    list("grad_B_cpp4", list(A, S, B, Y0, beta, X0), nan(fx$K, fx$K + 1)),
    list("grad_beta_cpp4", list(A, S, B, Y0, beta, X0), nan(fx$P, J)))
  for (case in cases) {
    expect_identical(do.call(entry, c(case[[1]], case[[2]])), case[[3]], info = case[[1]])
  }
  value <- entry("neg_loglik_cpp4", matrix(0, 0, 2), matrix(0, 0, 0), diag(2), matrix(0, N, 0),
                 matrix(0, 1, 0), matrix(1, N, 1))
  expect_identical(1 / value, -Inf)
})

test_that("a predictor beyond exp's range gives the soft-plus limit and saturated probabilities", {
  # One item, A = 0, the predictor carried by S (the factor model) or by a
  # column of ones in X (the models with covariates): eta is the same for every
  # person.
  y <- matrix(c(0, 1, 0, 0), 4, 1)
  x <- matrix(1, 4, 1)
  zero <- matrix(0, 1, 1)
  for (eta in c(710, 1000)) {
    expected <- eta - 0.25 * eta
    expect_identical(entry("neg_loglik_cpp1", zero, zero, matrix(eta), x, y), expected, info = eta)
    expect_identical(entry("loglik_cpp1", zero, zero, matrix(eta), x, y), -4 * expected, info = eta)
    expect_identical(entry("neg_loglik_cpp22", zero, matrix(2 * eta), diag(1), y), expected, info = eta)
    expect_identical(entry("neg_loglik_cpp4", zero, zero, diag(1), y, matrix(eta), x), expected,
                     info = eta)
  }
  # Probability exactly 1 for responses 1 and exactly 0 for responses 0.
  for (sign in c(1, -1)) {
    y <- matrix(sign > 0, 3, 1) + 0
    x <- matrix(1, 3, 1)
    big <- matrix(sign * 1000)
    expect_identical(entry("grad_beta_cpp1", zero, zero, big, x, y), matrix(0))
    expect_identical(entry("grad_S_cpp1", zero, zero, big, x, y), matrix(0))
    expect_identical(entry("grad_beta_cpp4", zero, zero, diag(1), y, big, x), matrix(0))
    expect_identical(entry("grad_S_cpp22", zero, 2 * big, diag(1), y), matrix(0))
  }
})

test_that("size mismatches raise the matrix library's errors", {
  product <- "^matrix multiplication: incompatible matrix dimensions: "
  bounds <- "^Mat::operator\\(\\): index out of bounds$"
  cases <- list(
    list("neg_loglik_cpp1", list(A, S[1:3, 1:3], beta, X, Y), "^addition: .* 4x4 and 3x3$"),
    list("neg_loglik_cpp1", list(A, S, beta, X, Y[, 1:3]), paste0(product, "4x4 and 3x9$")),
    list("neg_loglik_dev_cpp1", list(S, S[, 1:3], beta, X, Y), "^addition: .* 4x4 and 4x3$"),
    list("grad_A_cpp1", list(A, S, t(Q), beta, X, Y), "^element-wise multiplication: .* 4x2 and 2x4$"),
    # The covariate model forms U before E, the factor_covariate model after it.
    list("neg_loglik_cpp1", list(A, S, beta, cbind(X, 1), Y[, 1:3]), paste0(product, "9x3 and 2x4$")),
    list("grad_beta_cpp1", list(A, S, beta, cbind(X, 1), Y[, 1:3]), paste0(product, "9x3 and 2x4$")),
    list("neg_loglik_dev_cpp1", list(L, S, beta, cbind(X, 1), Y[, 1:3]), paste0(product, "9x3 and 2x4$")),
    list("neg_loglik_cpp4", list(A, S, B, Y[, 1:3], beta, cbind(X, 1)), paste0(product, "4x4 and 3x9$")),
    list("grad_beta_cpp4", list(A, S, B, Y[, 1:3], beta, cbind(X, 1)), paste0(product, "4x4 and 3x9$")),
    list("neg_loglik_cpp22", list(A, S, B[-1, , drop = FALSE], Y), product),
    list("neg_loglik_cpp22", list(A, S[, 1:3], B, Y), "^addition: .* 4x4 and 4x3$"),
    list("grad_A_cpp22", list(A, S, B, t(Q), Y), "^element-wise multiplication: .* 4x2 and 2x4$"),
    list("grad_B_cpp22", list(A, S, B, Y[, 1:3]), paste0(product, "4x4 and 3x9$")),
    list("grad_S_supp_cpp22", list(A, S, B, matrix(1, J, J - 1), Y), bounds),
    list("grad_B_cpp4", list(A, S, B[-1, , drop = FALSE], Y, beta, X), product),
    list("grad_S_cpp4", list(A, S[1:3, ], B, Y, beta, X), "^addition: .* 4x4 and 3x4$"),
    list("grad_A_cpp4", list(A, S, B, Q[, 1, drop = FALSE], Y, beta, X), "^element-wise multiplication: .* 4x2 and 4x1$"))
  for (case in cases) {
    e <- error_of(do.call(entry, c(case[[1]], case[[2]])))
    expect_match(conditionMessage(e), case[[3]], info = case[[1]])
  }
})
