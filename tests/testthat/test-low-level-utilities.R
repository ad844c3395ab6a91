# The element-wise utilities and the derivatives of one person's predictor.

sign_of <- function(x) sign(1 / x)  # tells +0 from -0

test_that("positive parts keep NaN and -0", {
  cases <- list(list(-3, 0), list(2.5, 2.5), list(0, 0), list(NaN, NaN), list(-Inf, 0))
  for (case in cases) expect_identical(entry("pos_cpp", case[[1]]), case[[2]])
  expect_identical(sign_of(entry("pos_cpp", -0)), -1)
  expect_identical(entry("pos_v_cpp", c(-1, 0, 2, NaN)), matrix(c(0, 0, 2, NaN), 4, 1))
  expect_identical(entry("pos_v_cpp", numeric(0)), matrix(numeric(0), 0, 1))
})

test_that("soft-thresholding follows the table of signs, zeros and NaN", {
  X <- matrix(c(3, -3, 0.5, 0), 2)
  Z <- entry("soft_thre_cpp", X, 1)
  expect_identical(Z, matrix(c(2, -2, 0, 0), 2))
  expect_identical(sign_of(Z[1, 2]), 1)
  expect_identical(sign_of(entry("soft_thre_cpp", matrix(-0.5), 1)[1, 1]), -1)

  zeros <- entry("soft_thre_cpp", matrix(c(-0, 0, NaN, -2), 2), 0)
  expect_identical(sign_of(zeros[1:2]), c(1, 1))
  expect_identical(zeros[3:4], c(NaN, -2))

  # lambda is used as given: negative widens, NaN poisons every non-zero entry.
  expect_identical(entry("soft_thre_cpp", matrix(c(1, -1, 0), 1), -1), matrix(c(2, -2, 0), 1))
  expect_identical(entry("soft_thre_cpp", matrix(c(1, -1, 0), 1), NaN), matrix(c(NaN, NaN, 0), 1))
})

test_that("intercept and coefficient derivatives are indicator terms", {
  x <- c(0.3, -1.2, 2)
  cases <- list(list("par_temp_b_cpp", list(2L, 2L), 0.5),
                list("par_temp_b_cpp", list(2L, 3L), 0),
                list("par_temp_beta_cpp", list(x, 1L, 99L, 2L), 0),
                list("par_temp_beta_cpp", list(x, 1L, 2L, 1L), 2),
                list("par_temp_beta_cpp", list(x, 0L, 0L, 0L), 0.3))
  for (case in cases) expect_identical(do.call(entry, c(case[[1]], case[[2]])), case[[3]])
  e <- error_of(entry("par_temp_beta_cpp", x, 1L, length(x), 1L))
  expect_identical(conditionMessage(e), "Mat::operator(): index out of bounds")
})

test_that("loading derivative matches a finite difference of the predictor", {
  set.seed(1)
  A <- matrix(rnorm(8), 4, 2)
  S <- matrix(rnorm(16), 4)
  y <- c(1, 0, 1, 1)
  predictor <- function(A, c) {
    M <- A %*% t(A) + S
    0.5 * M[c, c] + sum(M[c, -c] * y[-c])
  }
  for (c in 0:3) for (k in 0:3) for (r in 0:1) {
    f <- function(a) { A2 <- A; A2[k + 1, r + 1] <- a; predictor(A2, c + 1) }
    fd <- numeric_gradient(f, A[k + 1, r + 1])
    expect_equal(entry("par_temp_a_cpp", A, y, c, k, r), fd, tolerance = 1e-7)
  }
  expect_identical(entry("par_temp_a_cpp", A, y, 1L, 2L, 0L), y[3] * A[2, 1])
})

test_that("loading derivative reports bad indices and lengths as the matrix library does", {
  A <- matrix(1, 3, 2)
  cases <- list(list(list(A, c(1, 0, 1), 0L, 0L, 2L), "Mat::col(): index out of bounds"),
                list(list(A, c(1, 0, 1), 0L, 0L, -1L), "Mat::col(): index out of bounds"),
                list(list(A, c(1, 0), 0L, 0L, 1L),
                     "matrix multiplication: incompatible matrix dimensions: 1x2 and 3x1"),
                list(list(A, c(1, 0, 1), 3L, 3L, 0L), "Mat::operator(): index out of bounds"),
                list(list(A, c(1, 0, 1), 0L, 3L, 0L), "Mat::operator(): index out of bounds"),
                list(list(A, c(1, 0, 1), -1L, 1L, 0L), "Mat::operator(): index out of bounds"),
                # An A without rows has empty columns, checked all the same.
                list(list(matrix(0, 0, 2), numeric(0), 0L, 0L, 2L), "Mat::col(): index out of bounds"),
                list(list(matrix(0, 0, 2), c(1, 0), 0L, 0L, 1L),
                     "matrix multiplication: incompatible matrix dimensions: 1x2 and 0x1"),
                list(list(matrix(0, 0, 2), numeric(0), 0L, 0L, 1L), "Mat::operator(): index out of bounds"))
  for (case in cases) {
    e <- error_of(do.call(entry, c("par_temp_a_cpp", case[[1]])))
    expect_identical(conditionMessage(e), case[[2]])
  }
  # c != k reads only y(k): a y of the wrong length is fine while k is in range.
  expect_identical(entry("par_temp_a_cpp", A, c(1, 0), 2L, 1L, 1L), 0)
})
