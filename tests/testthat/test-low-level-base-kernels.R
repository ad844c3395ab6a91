# The base model's kernels (no entry suffix) against the plain-R model and
# finite differences; their limits and size errors.

fx <- kernel_fixture()

test_that("the pseudo-likelihood follows the model: row j of M enters item j, Y used as numbers", {
  S <- fx$S  # not symmetric
  Y <- fx$Y
  Y[2, 3] <- 2
  M <- fx$A %*% t(fx$A) + S
  expect_close(entry("neg_loglik_cpp", fx$A, S, Y), model_neg_loglik(M, Y))
  expect_close(entry("neg_loglik_cpp", fx$A, t(S), Y), model_neg_loglik(M - S + t(S), Y))
  expect_false(isTRUE(all.equal(entry("neg_loglik_cpp", fx$A, S, Y),
                                entry("neg_loglik_cpp", fx$A, t(S), Y))))

  b <- c(0.5, -1, 2, 0)
  l <- entry("loglik_IRT_cpp", fx$A, b, Y)
  expect_close(l, -nrow(Y) * entry("neg_loglik_cpp", fx$A, diag(b), Y))
  expect_close(l, -nrow(Y) * model_neg_loglik(fx$A %*% t(fx$A) + diag(b), Y))
})

test_that("closed forms at zero and invariances of A*A'", {
  for (J in c(1, 3, 6)) {
    Y <- matrix(rbinom(5 * J, 1, 0.5), 5, J)
    expect_close(entry("neg_loglik_cpp", matrix(0, J, 2), matrix(0, J, J), Y), J * log(2))
  }

  # With A = 0 and S = 0 every probability is 1/2.
  Y <- fx$Y
  N <- nrow(Y)
  D <- entry("grad_S_cpp", matrix(0, fx$J, fx$K), matrix(0, fx$J, fx$J), Y)
  expected <- -(2 * crossprod(Y) - 0.5 * outer(colSums(Y), rep(1, fx$J)) -
                  0.5 * outer(rep(1, fx$J), colSums(Y))) / (2 * N)
  diag(expected) <- -(colSums(Y) - 0.5 * N) / (2 * N)
  expect_close(D, expected)

  angle <- 0.7
  R <- matrix(c(cos(angle), sin(angle), -sin(angle), cos(angle)), 2)
  value <- entry("neg_loglik_cpp", fx$A, fx$S, Y)
  expect_close(entry("neg_loglik_cpp", -fx$A, fx$S, Y), value)
  expect_close(entry("neg_loglik_cpp", fx$A %*% R, fx$S, Y), value)
  expect_close(entry("grad_S_cpp", fx$A %*% R, fx$S, Y), entry("grad_S_cpp", fx$A, fx$S, Y))
})

test_that("D is the symmetrised derivative of -l/N with respect to M", {
  M <- fx$A %*% t(fx$A) + fx$S
  half <- matrix(0.25, fx$J, fx$J)
  D <- entry("neg_loglik_dev_cpp", M - half, half, fx$Y)
  expect_identical(D, t(D))
  expect_close(D, model_derivative(M, fx$Y))
  # Seen through S with A = 0, M is S itself.
  f <- function(S) entry("neg_loglik_cpp", matrix(0, fx$J, 1), S, fx$Y)
  expect_pairs_match(f, M, D)
})

test_that("the gradients of A and S agree with finite differences", {
  f_A <- function(A) entry("neg_loglik_cpp", A, fx$S, fx$Y)
  f_S <- function(S) entry("neg_loglik_cpp", fx$A, S, fx$Y)
  ones <- matrix(1, fx$J, fx$K)
  expect_equal(entry("grad_A_cpp", fx$A, fx$S, ones, fx$Y), numeric_gradient(f_A, fx$A),
               tolerance = 1e-6)
  expect_pairs_match(f_S, fx$S, entry("grad_S_cpp", fx$A, fx$S, fx$Y))
})

test_that("masks multiply the gradients entry by entry", {
  D <- entry("neg_loglik_dev_cpp", fx$A %*% t(fx$A), fx$S, fx$Y)
  expect_identical(entry("grad_S_cpp", fx$A, fx$S, fx$Y), D)
  full <- 2 * D %*% fx$A
  Q <- matrix(c(1, 0, 0.5, 1, 0, 1, 1, 2), fx$J, fx$K)
  Z <- matrix(rbinom(25, 1, 0.5), 5, 5)
  Z[6] <- 0
  cases <- list(
    list("grad_A_cpp", list(fx$A, fx$S, matrix(1, fx$J, fx$K), fx$Y), full),
    list("grad_A_cpp", list(fx$A, fx$S, matrix(0, fx$J, fx$K), fx$Y), matrix(0, fx$J, fx$K)),
    list("grad_A_cpp", list(fx$A, fx$S, Q, fx$Y), full * Q),
    list("grad_S_supp_cpp", list(fx$A, fx$S, matrix(1, fx$J, fx$J), fx$Y), D),
    list("grad_S_supp_cpp", list(fx$A, fx$S, Z, fx$Y), D * Z[1:4, 1:4]),
    list("grad_S_supp_cpp", list(fx$A, fx$S, 1 - diag(fx$J), fx$Y), D * (1 - diag(fx$J))))
  for (case in cases) {
    expect_close(do.call(entry, c(case[[1]], case[[2]])), case[[3]], info = case[[1]])
  }
})

test_that("no persons gives NaN per person; no items gives nothing to sum", {
  A <- fx$A
  Y0 <- fx$Y[0, ]
  expect_identical(entry("neg_loglik_cpp", A, fx$S, Y0), NaN)
  expect_identical(entry("loglik_IRT_cpp", A, diag(fx$S), Y0), 0)
  for (name in c("grad_S_cpp", "neg_loglik_dev_cpp")) {
    first <- if (name == "grad_S_cpp") A else A %*% t(A)
    expect_identical(entry(name, first, fx$S, Y0), matrix(NaN, fx$J, fx$J), info = name)
  }
  expect_identical(entry("grad_A_cpp", A, fx$S, fx$Q, Y0), matrix(NaN, fx$J, fx$K) * fx$Q)

  empty <- matrix(0, 0, 0)
  Y_no_items <- matrix(0, 5, 0)
  expect_identical(entry("loglik_IRT_cpp", matrix(0, 0, 2), numeric(0), Y_no_items), 0)
  expect_identical(entry("neg_loglik_cpp", matrix(0, 0, 2), empty, Y_no_items), 0)
  expect_identical(entry("grad_S_cpp", matrix(0, 0, 2), empty, Y_no_items), empty)
})

test_that("the soft-plus takes its exact limit where exp overflows", {
  # One item, A = 0: eta = 0.5 * S for every person, so -l/N is
  # softplus(eta) - mean(Y) * eta.
  Y <- matrix(c(0, 1, 0, 0), 4, 1)
  for (eta in c(709, 710, 1000)) {
    value <- entry("neg_loglik_cpp", matrix(0, 1, 1), matrix(2 * eta), Y)
    expect_identical(value, eta - 0.25 * eta, info = eta)
  }
  expect_identical(entry("loglik_IRT_cpp", matrix(0, 1, 1), 2000, matrix(0, 1, 1)), -1000)
  # Where exp stays finite the term is log(exp(eta) + 1) literally.
  expect_identical(entry("loglik_IRT_cpp", matrix(0, 1, 1), 0.6, matrix(0, 1, 1)),
                   -log(exp(0.3) + 1))
  # The probabilities saturate to exactly 1 and 0.
  D <- entry("neg_loglik_dev_cpp", matrix(2000), matrix(0), matrix(1, 3, 1))
  expect_identical(D, matrix(0))
  D <- entry("neg_loglik_dev_cpp", matrix(-2000), matrix(0), matrix(0, 3, 1))
  expect_identical(D, matrix(0))
})

test_that("size mismatches raise the matrix library's errors", {
  A <- fx$A
  S <- fx$S
  Y <- fx$Y
  cases <- list(
    list("neg_loglik_cpp", list(A, S[1:3, 1:3], Y),
         "addition: incompatible matrix dimensions: 4x4 and 3x3"),
    list("neg_loglik_cpp", list(A, S, Y[, 1:3]),
         "matrix multiplication: incompatible matrix dimensions: 4x4 and 3x9"),
    list("loglik_IRT_cpp", list(A, 1:5, Y),
         "addition: incompatible matrix dimensions: 4x4 and 5x5"),
    list("neg_loglik_dev_cpp", list(S, S[, 1:3], Y),
         "addition: incompatible matrix dimensions: 4x4 and 4x3"),
    list("neg_loglik_dev_cpp", list(S, S, cbind(Y, 1)),
         "matrix multiplication: incompatible matrix dimensions: 4x4 and 5x9"),
    # An M with fewer columns than rows has no full diagonal; one with more
    # makes Y wider than the probabilities.
    list("neg_loglik_dev_cpp", list(S[, 1:3], S[, 1:3], Y[, 1:3]),
         "Mat::operator(): index out of bounds"),
    list("neg_loglik_dev_cpp", list(S[1:3, ], S[1:3, ], Y),
         "subtraction: incompatible matrix dimensions: 9x4 and 9x3"),
    list("grad_A_cpp", list(A, S, t(fx$Q), Y),
         "element-wise multiplication: incompatible matrix dimensions: 4x2 and 2x4"),
    list("grad_A_cpp", list(A, S[1:3, 1:3], fx$Q, Y),
         "addition: incompatible matrix dimensions: 4x4 and 3x3"),
    list("grad_S_cpp", list(A, S, Y[, 1:3]),
         "matrix multiplication: incompatible matrix dimensions: 4x4 and 3x9"),
    list("grad_S_supp_cpp", list(A, S, matrix(1, 3, 4), Y), "Mat::operator(): index out of bounds"),
    list("grad_S_supp_cpp", list(A, S, matrix(1, 4, 3), Y), "Mat::operator(): index out of bounds"))
  for (case in cases) {
    e <- error_of(do.call(entry, c(case[[1]], case[[2]])))
    expect_identical(conditionMessage(e), case[[3]], info = case[[1]])
  }
})
