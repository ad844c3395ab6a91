# The Gibbs sampler written as a plain R loop: J fair coin flips, then one
# draw per item and sweep, sample after sample, every draw rbinom(1, 1, p).
# covariate(s, j) is added to item j's predictor in sample s.
gibbs_r <- function(M, n_samples, n_sweeps, covariate = function(s, j) 0) {
  J <- nrow(M)
  out <- matrix(0, n_samples, J)
  for (s in seq_len(n_samples)) {
    x <- numeric(J)
    for (k in seq_len(J)) x[k] <- rbinom(1, 1, 0.5)
    for (sweep in seq_len(max(n_sweeps, 0))) {
      for (j in seq_len(J)) {
        eta <- 0.5 * M[j, j] + covariate(s, j)
        for (k in seq_len(J)) if (k != j) eta <- eta + M[j, k] * x[k]
        p <- if (is.infinite(exp(eta))) 1 else exp(eta) / (exp(eta) + 1)
        x[j] <- rbinom(1, 1, p)
      }
    }
    out[s, ] <- x
  }
  out
}

set.seed(11)
A <- matrix(rnorm(8), 4, 2)
S <- matrix(rnorm(16), 4)  # not symmetric: item j must use row j of M
B <- matrix(c(1, 0.7, -0.4, 1), 2)  # not symmetric either
beta <- matrix(rnorm(8), 2, 4)
X <- matrix(rnorm(12), 6, 2)
U <- X %*% beta

# Each sampler next to its model's M and covariate term.
samplers <- list(
  list(name = "sample_flag_cpp", args = list(A, S), M = A %*% t(A) + S,
       covariate = function(s, j) 0),
  list(name = "sample_flag_cpp1", args = list(A, S, beta, X), M = A %*% t(A) + S,
       covariate = function(s, j) U[s, j]),
  list(name = "sample_flag_cpp22", args = list(A, S, B), M = A %*% B %*% t(A) + S,
       covariate = function(s, j) 0))

sample_with <- function(sampler, n_samples, n_sweeps) {
  do.call(entry, c(sampler$name, sampler$args, list(as.integer(n_samples), as.integer(n_sweeps))))
}

test_that("every sampler agrees draw for draw with the plain R loop and continues the stream", {
  for (sampler in samplers) {
    for (sweeps in c(0, 1, 4, -2)) {
      set.seed(5)
      got <- list(sample_with(sampler, 6, sweeps), runif(1))
      set.seed(5)
      want <- list(gibbs_r(sampler$M, 6, sweeps, sampler$covariate), runif(1))
      expect_identical(got, want, info = paste(sampler$name, sweeps))
    }
  }
})

test_that("a run past the periodic interrupt checks still agrees draw for draw", {
  # 6 * (4 + 200 * 4) = 4824 draws, more than lie between two checks.
  for (sampler in samplers) {
    set.seed(9)
    got <- list(sample_with(sampler, 6, 200), runif(1))
    set.seed(9)
    want <- list(gibbs_r(sampler$M, 6, 200, sampler$covariate), runif(1))
    expect_identical(got, want, info = sampler$name)
  }
})

test_that("the same seed gives the same samples and a second call continues", {
  for (sampler in samplers) {
    set.seed(21)
    first <- sample_with(sampler, 6, 2)
    second <- sample_with(sampler, 6, 2)
    set.seed(21)
    expect_identical(sample_with(sampler, 6, 2), first)
    expect_false(identical(first, second))
    set.seed(21)
    one <- sample_with(sampler, 1, 3)
    set.seed(21)
    expect_identical(sample_with(sampler, 2, 3)[1, , drop = FALSE], one)
  }
})

test_that("zero sweeps give fair coin flips, row by row", {
  set.seed(8)
  got <- sample_with(samplers[[1]], 5, 0)
  set.seed(8)
  expect_identical(got, matrix(as.numeric(rbinom(20, 1, 0.5)), 5, 4, byrow = TRUE))
})

test_that("no samples or no items take no draws", {
  cases <- list(
    list(list("sample_flag_cpp", A, S, 0L, 3L), c(0L, 4L)),
    list(list("sample_flag_cpp1", A, S, beta, X, 0L, 3L), c(0L, 4L)),
    list(list("sample_flag_cpp22", A, S, B, 0L, 3L), c(0L, 4L)),
    list(list("sample_flag_cpp", matrix(0, 0, 2), matrix(0, 0, 0), 3L, 3L), c(3L, 0L)),
    list(list("sample_flag_cpp1", matrix(0, 0, 2), matrix(0, 0, 0), matrix(0, 2, 0), X, 3L, 3L),
         c(3L, 0L)),
    list(list("sample_flag_cpp22", matrix(0, 0, 2), matrix(0, 0, 0), B, 3L, 3L), c(3L, 0L)))
  for (case in cases) {
    set.seed(3)
    state <- .Random.seed
    result <- do.call(entry, case[[1]])
    expect_identical(dim(result), case[[2]])
    expect_identical(.Random.seed, state)
  }
})

test_that("strong positive interactions make the items agree far more often than M = 0", {
  agreement <- function(R) {
    pairs <- combn(ncol(R), 2)
    mean(R[, pairs[1, ]] == R[, pairs[2, ]])
  }
  J <- 5
  strong_A <- matrix(1.5, J, 1)
  # Intercepts balance the interactions, so that all-0 and all-1 are equally likely.
  strong_S <- diag(-2 * 4.5 - 2.25, J)
  set.seed(2)
  strong <- agreement(entry("sample_flag_cpp", strong_A, strong_S, 300L, 10L))
  none <- agreement(entry("sample_flag_cpp", matrix(0, J, 1), matrix(0, J, J), 300L, 10L))
  expect_gt(strong, 0.9)
  expect_lt(abs(none - 0.5), 0.06)
})

test_that("sample s of the covariate sampler is person s", {
  # Each row of X alone decides its sample: a covariate term of +-40 gives
  # probability 1 - 4e-18 or 4e-18 whatever the other items are.
  X_signs <- matrix(c(40, -40, -40, 40), 4, 1)
  got <- entry("sample_flag_cpp1", matrix(0, 3, 1), matrix(0, 3, 3), matrix(1, 1, 3),
               X_signs, 4L, 1L)
  expect_identical(got, matrix(rep(c(1, 0, 0, 1), 3), 4, 3))
})

test_that("a predictor where exp overflows gives probability 1 (and -1000 gives 0)", {
  one_item <- function(eta) list(
    list("sample_flag_cpp", matrix(0, 1, 1), matrix(2 * eta, 1, 1)),
    list("sample_flag_cpp1", matrix(0, 1, 1), matrix(0, 1, 1), matrix(eta, 1, 1),
         matrix(1, 3, 1)),
    list("sample_flag_cpp22", matrix(1, 1, 1), matrix(0, 1, 1), matrix(2 * eta, 1, 1)))
  for (eta in c(710, 1000, -1000)) {
    for (args in one_item(eta)) {
      set.seed(4)
      got <- list(do.call(entry, c(args, list(3L, 2L))), runif(1))
      # Probability 0 or 1 takes no uniform from R's stream.
      set.seed(4)
      invisible(rbinom(3, 1, 0.5))
      want <- list(matrix(as.numeric(eta > 0), 3, 1), runif(1))
      expect_identical(got, want, info = paste(args[[1]], eta))
    }
  }
})

test_that("shape errors are the matrix library's", {
  cases <- list(
    list(list("sample_flag_cpp", A, diag(3), 2L, 1L),
         "addition: incompatible matrix dimensions: 4x4 and 3x3"),
    list(list("sample_flag_cpp22", A, S, diag(3), 2L, 1L),
         "matrix multiplication: incompatible matrix dimensions: 4x2 and 3x3"),
    list(list("sample_flag_cpp1", A, S, beta, matrix(1, 6, 3), 2L, 1L),
         "matrix multiplication: incompatible matrix dimensions: 6x3 and 2x4"),
    # X has 6 rows: sample 6 has no person; beta must cover every item.
    list(list("sample_flag_cpp1", A, S, beta, X, 7L, 1L), "Mat::operator(): index out of bounds"),
    list(list("sample_flag_cpp1", A, S, beta[, 1:3], X, 2L, 1L),
         "Mat::operator(): index out of bounds"))
  for (case in cases) {
    expect_identical(conditionMessage(error_of(do.call(entry, case[[1]]))), case[[2]])
  }
  # The row bound of X is met only in a sweep.
  expect_identical(dim(entry("sample_flag_cpp1", A, S, beta, X, 7L, 0L)), c(7L, 4L))
  expect_match(conditionMessage(error_of(entry("sample_flag_cpp", A, S, -1L, 1L))),
               "requested size is too large")
})
