# One person's log pseudo-likelihood in the model M = A*A' + diag(b) with
# covariate term beta(, j)'*z.
person_loglik_r <- function(A, b, beta, x, z) {
  L <- A %*% t(A)
  eta <- 0.5 * (diag(L) + b) + drop((L - diag(diag(L))) %*% x) + drop(t(beta) %*% z)
  sum(x * eta - log1p(exp(eta)))
}

# Central finite-difference Hessian of f at theta.
numeric_hessian <- function(f, theta, h = 1e-4) {
  n <- length(theta)
  H <- matrix(0, n, n)
  step <- function(i, s) { d <- numeric(n); d[i] <- s * h; d }
  for (a in seq_len(n)) for (c in seq_len(n)) {
    H[a, c] <- (f(theta + step(a, 1) + step(c, 1)) - f(theta + step(a, 1) - step(c, 1)) -
                f(theta - step(a, 1) + step(c, 1)) + f(theta - step(a, 1) - step(c, 1))) / (4 * h^2)
  }
  H
}

test_that("one item, one dimension, one covariate: the closed forms", {
  cases <- list(c(a = 0.3, b = 0.2, beta = 0.5, x = 1, z = 0.7),
                c(a = -1.2, b = 0.4, beta = -0.3, x = 0, z = 2),
                c(a = 0.8, b = -1, beta = 1.5, x = 1, z = -0.4))
  for (case in cases) {
    with(as.list(case), {
      eta <- 0.5 * (a^2 + b) + beta * z
      p <- 1 / (1 + exp(-eta))
      w <- p * (1 - p)
      expected <- matrix(c(-w * a^2 + (x - p), 0, 0,
                           -0.5 * w * a, -0.25 * w, 0,
                           -w * z * a, -0.5 * w * z, -w * z^2), 3, 3)
      got <- entry("calcu_2dev_cpp", matrix(a), b, matrix(beta), x, z)
      expect_close(got, expected)
      expect_identical(got[lower.tri(got)], c(0, 0, 0))
    })
  }
})

test_that("the upper block triangle is the Hessian of the person's log pseudo-likelihood", {
  J <- 4; K <- 2; P <- 2
  set.seed(17)
  A <- matrix(rnorm(J * K, sd = 0.6), J, K)
  A[1, 2] <- 0.6  # above the diagonal: in eta, but not a parameter
  free <- lower.tri(A, diag = TRUE)
  n_A <- sum(free)
  b <- rnorm(J)
  beta <- matrix(rnorm(P * J, sd = 0.5), P, J)
  z <- c(0.8, -1.1)
  theta <- c(A[free], b, beta)
  n <- length(theta)
  for (x in list(c(1, 0, 1, 1), c(0, 0, 1, 0))) {
    f <- function(theta) {
      A_theta <- A
      A_theta[free] <- theta[seq_len(n_A)]
      person_loglik_r(A_theta, theta[n_A + seq_len(J)],
                      matrix(theta[n_A + J + seq_len(P * J)], P, J), x, z)
    }
    got <- entry("calcu_2dev_cpp", A, b, beta, x, z)
    expect_identical(dim(got), rep(as.integer((K + P + 1) * J - K * (K - 1) / 2), 2))
    expect_identical(nrow(got), n)
    # The blocks on and above the block diagonal, the loading block only on
    # and above its diagonal; the coefficient block is whole.
    coefficients <- n_A + J + seq_len(P * J)
    filled <- upper.tri(got, diag = TRUE)
    filled[coefficients, coefficients] <- TRUE
    expect_equal(got[filled], numeric_hessian(f, theta)[filled], tolerance = 1e-6)
    expect_identical(got[!filled], numeric(sum(!filled)))
  }
})

test_that("a predictor where exp overflows gives weight 0 and probability 1", {
  # With w = 0 only the loading's own second derivative x - pi remains.
  for (eta in c(710, 1000)) {
    for (x in c(0, 1)) {
      got <- entry("calcu_2dev_cpp", matrix(1), 2 * eta - 1, matrix(0), x, 1)
      expect_identical(got, matrix(c(x - 1, rep(0, 8)), 3, 3), info = paste(eta, x))
    }
  }
})

test_that("sizes the blocks cannot hold are the matrix library's errors", {
  A <- matrix(0.5, 4, 2)
  b <- rep(0.1, 4)
  beta <- matrix(0.2, 2, 4)
  x <- c(1, 0, 1, 0)
  z <- c(1, -1)
  submat <- "Mat::submat(): indices out of bounds or incorrectly used"
  index <- "Mat::operator(): index out of bounds"
  cases <- list(
    list(list(A, b, matrix(0, 0, 4), x, numeric(0)), submat),       # no covariates
    list(list(matrix(0, 4, 0), b, beta, x, z), submat),              # no dimensions
    list(list(matrix(0.5, 1, 3), 0.1, matrix(0.2, 2, 1), 1, z), index),  # J < K - 1
    list(list(matrix(0.5, 1, 5), 0.1, matrix(0.2, 2, 1), 1, z), index),
    list(list(A, b, matrix(0.2, 3, 4), x, z),
         "matrix multiplication: incompatible matrix dimensions: 1x3 and 2x1"),
    list(list(A, b, beta[, 1:3], x, z), "Mat::col(): index out of bounds"),
    list(list(A, b[1:3], beta, x, z), index),
    list(list(A, b, beta, x[1:3], z), index))
  for (case in cases) {
    err <- error_of(do.call(entry, c("calcu_2dev_cpp", case[[1]])))
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("the summed curvature adds the persons' curvatures in person order, in one call", {
  set.seed(23)
  J <- 5; K <- 2; P <- 2; N <- 150
  A <- matrix(rnorm(J * K, sd = 0.6), J, K)
  b <- rnorm(J)
  beta <- matrix(rnorm(P * J, sd = 0.5), P, J)
  X <- matrix(rnorm(N * P), N, P)
  Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
  model <- list(A = A, b = b, Q = 1 * (col(A) <= row(A)), beta = beta)
  by_person <- 0
  for (i in seq_len(N)) by_person <- by_person + entry("calcu_2dev_cpp", A, b, beta, Y[i, ], X[i, ])
  expect_identical(entry("summed_curvature", Y, model, X), by_person)
  expect_identical(conditionMessage(error_of(entry("summed_curvature", Y, model, X[-1, ]))),
                   "X must be 150 x 2, not 149 x 2")
})

test_that("the summed curvature takes the covariate model with lower-triangular loadings, and no other", {
  set.seed(29)
  J <- 4; K <- 2; P <- 1; N <- 5
  A <- matrix(rnorm(J * K), J, K)
  model <- list(A = A, b = rnorm(J), Q = 1 * (col(A) <= row(A)), beta = matrix(rnorm(P * J), P, J))
  X <- matrix(rnorm(N * P), N, P)
  Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
  refusal <- function(model, X = matrix(rnorm(N * P), N, P), Y = matrix(rbinom(N * J, 1, 0.5), N, J)) {
    conditionMessage(error_of(entry("summed_curvature", Y, model, X)))
  }
  expect_identical(refusal(c(model, list(B = diag(K)))),
                   "unknown model parts: 'B'")
  expect_identical(refusal(c(model, list(pairs = rbind(c(1, 2)), interactions = 0.1))),
                   "unknown model parts: 'pairs', 'interactions'")
  expect_identical(refusal(modifyList(model, list(Q = matrix(1, J, K)))),
                   "the curvature is of the loadings on and below A's diagonal: Q must be the lower-triangular mask")
  expect_identical(refusal(modifyList(model, list(beta = NULL)), X = matrix(0, N, 0)),
                   "the curvature is of the covariate model: X must have columns")
  expect_identical(refusal(model, Y = replace(Y, 3, NA)),
                   "Y has 1 missing responses (NA), and the fits need complete data")
  expect_identical(refusal(model[c("A", "b", "beta")]), "the model lacks 'Q'")
})
