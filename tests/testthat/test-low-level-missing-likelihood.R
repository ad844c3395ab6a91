# log(1 + exp(eta)) in a form that stays finite for large eta.
softplus_r <- function(eta) pmax(eta, 0) + log1p(exp(-abs(eta)))

# Complete-data terms x(j)*eta(j) - log(1 + exp(eta(j))) of one person x,
# with M = A*A' + S.
loglik_terms_r <- function(A, S, x) {
  M <- A %*% t(A) + S
  eta <- 0.5 * diag(M) + drop((M - diag(diag(M))) %*% x)
  x * eta - softplus_r(eta)
}

# Complete-data negative pseudo-log-likelihood per person.
neg_loglik_r <- function(A, S, Y) {
  -sum(apply(Y, 1, function(x) sum(loglik_terms_r(A, S, x)))) / nrow(Y)
}

# The linearised missing-data pseudo-likelihood, written from its formulas.
presudo_lik_mis_r <- function(A, b, T, Y) {
  K <- ncol(A)
  total <- 0
  for (i in seq_len(nrow(Y))) {
    x <- Y[i, ]
    t <- T[i, ]
    obs <- which(is.finite(x))
    H <- diag(K)
    v <- colSums(A[obs, , drop = FALSE] * x[obs])
    for (m in which(!is.finite(x))) {
      r <- A[m, ]
      E <- exp(sum(r * t) + b[m])
      H <- H - E / (E + 1)^2 * tcrossprod(r)
      v <- v + E / (E + 1) * r - E / (E + 1)^2 * sum(r * t) * r
    }
    H_inv <- solve(H)
    for (o in obs) {
      r <- A[o, ]
      eta <- b[o] + 0.5 * sum(r * (H_inv %*% r)) + sum(r * (H_inv %*% (v - x[o] * r)))
      total <- total + x[o] * eta - softplus_r(eta)
    }
  }
  -total / nrow(Y)
}

# Five items, two dimensions; the pattern is not symmetric in any sense, so
# a wrong layout of theta shows.
pattern <- matrix(c(1, 1, 0, 1, 1,
                    0, 1, 1, 1, 0), 5, 2)
set.seed(3)
A <- pattern * matrix(rnorm(10, sd = 0.8), 5, 2)
b <- rnorm(5)
theta <- c(A[pattern != 0], b)  # column-major over the free loadings
Y <- matrix(rbinom(30, 1, 0.5), 6, 5)
T <- matrix(rnorm(12), 6, 2)

test_that("without missing responses it is the complete-data logit with M = A*A' + diag(2*b)", {
  got <- entry("presudo_lik_mis", theta, pattern, T, Y)
  expect_close(got, neg_loglik_r(A, diag(2 * b), Y))
  # The expansion point is not used, and entries of theta beyond the
  # intercepts are ignored.
  expect_identical(entry("presudo_lik_mis", theta, pattern, T + 5, Y), got)
  expect_identical(entry("presudo_lik_mis", c(theta, 9, 9), pattern, T, Y), got)
  # Row-major loadings describe another model.
  wrong <- c(t(A)[t(pattern) != 0], b)
  expect_false(isTRUE(all.equal(entry("presudo_lik_mis", wrong, pattern, T, Y), got)))
})

test_that("NA, NaN, Inf and -Inf all count as missing", {
  holes <- cbind(c(1, 2, 2, 4, 6, 6), c(2, 1, 4, 5, 3, 5))
  expected <- {
    Y_na <- Y
    Y_na[holes] <- NA
    presudo_lik_mis_r(A, b, T, Y_na)
  }
  for (marker in list(NA, NaN, Inf, -Inf)) {
    Y_missing <- Y
    Y_missing[holes] <- marker
    expect_close(entry("presudo_lik_mis", theta, pattern, T, Y_missing), expected,
                 info = format(marker))
  }
})

test_that("an item without loadings drops out when it is missing", {
  # Item 3 loads on nothing: missing, it changes no other item's logit.
  flat <- pattern
  flat[3, ] <- 0
  A_flat <- flat * A
  theta_flat <- c(A_flat[flat != 0], b)
  Y_missing <- Y
  Y_missing[c(2, 5), 3] <- NA
  terms <- t(apply(Y, 1, function(x) loglik_terms_r(A_flat, diag(2 * b), x)))
  terms[c(2, 5), 3] <- 0
  expect_close(entry("presudo_lik_mis", theta_flat, flat, T, Y_missing), -sum(terms) / nrow(Y))
})

test_that("an all-missing person contributes 0, and no persons give NaN", {
  Y_two <- rbind(Y[1, ], NA)
  expect_close(entry("presudo_lik_mis", theta, pattern, T[1:2, ], Y_two),
               -sum(loglik_terms_r(A, diag(2 * b), Y[1, ])) / 2)
  expect_identical(entry("presudo_lik_mis", theta, pattern, T[0, ], Y[0, ]), NaN)
})

test_that("logits where exp overflows take their limits", {
  # Person 1 misses item 2 with r'*t + b(2) = eta: probability 1 and weight 0,
  # as if the item were observed as 1 without a term of its own. Person 2
  # answers item 4 with logit eta: its soft-plus is eta.
  L <- A %*% t(A)
  logit_without_b4 <- 0.5 * L[4, 4] + sum(L[4, -4] * Y[2, -4])
  for (eta in c(710, 1000)) {
    b_big <- b
    b_big[2] <- eta - sum(A[2, ] * T[1, ])
    b_big[4] <- eta - logit_without_b4
    x1 <- Y[1, ]
    x1[2] <- 1
    terms1 <- loglik_terms_r(A, diag(2 * b_big), x1)[-2]
    terms2 <- loglik_terms_r(A, diag(2 * b_big), Y[2, ])
    Y_missing <- Y[1:2, ]
    Y_missing[1, 2] <- NA
    got <- entry("presudo_lik_mis", c(A[pattern != 0], b_big), pattern, T[1:2, ], Y_missing)
    expect_true(is.finite(got))
    expect_close(got, -(sum(terms1) + sum(terms2)) / 2, info = eta)
  }
})

test_that("bad parameter vectors, patterns, expansion points and singular H are errors", {
  e <- sum(pattern)
  singular <- list(c(2, 0), matrix(1, 1, 1), matrix(0, 1, 1), matrix(NA, 1, 1))  # H = 1 - 4/4
  Y_missing <- Y
  Y_missing[1, 1] <- NA
  outside <- rbind(pattern, 0)
  outside[1, 1] <- 0
  outside[6, 2] <- 1
  halves <- pattern
  halves[1, 1] <- 0.5
  subvec <- "Col::subvec(): indices out of bounds or incorrectly used"
  cases <- list(
    list(list(theta[1:3], pattern, T, Y), subvec),                    # too few loadings
    list(list(theta[1:e], pattern, T, Y), subvec),                    # no intercepts
    list(list(theta, 0 * pattern, T, Y), subvec),                     # no free loadings
    list(list(theta, halves, T, Y), "Mat::elem(): size mismatch"),  # sum 6.5 counts 6
    list(list(theta, outside, T, Y), "Mat::elem(): index out of bounds"),
    list(list(theta[1:(e + 4)], pattern, T, Y), "Mat::operator(): index out of bounds"),
    list(list(theta, pattern, T[1:5, ], Y), "Mat::row(): index out of bounds"),
    list(list(theta, pattern, cbind(T, 1), Y_missing),
         "matrix multiplication: incompatible matrix dimensions: 1x2 and 3x1"),
    list(singular, "inv(): matrix seems singular"))
  for (case in cases) {
    err <- error_of(do.call(entry, c("presudo_lik_mis", case[[1]])))
    expect_identical(conditionMessage(err), case[[2]])
  }
  console <- capture.output(try(do.call(entry, c("presudo_lik_mis", singular)), silent = TRUE))
  expect_identical(console, c("", "error: inv(): matrix seems singular"))
})

test_that("a pattern whose sum is no count is refused, naming the pattern", {
  for (case in list(list(NaN, "NaN"), list(Inf, "Inf"), list(-Inf, "-Inf"),
                    list(-7.5, "-7.5"), list(3e9, "3000000000"))) {
    bad <- 0 * pattern
    bad[1, 1] <- case[[1]]
    err <- error_of(entry("presudo_lik_mis", theta, bad, T, Y))
    expect_identical(conditionMessage(err),
                     paste("the sum of pattern must be a finite count from 0 to 2147483647, not",
                           case[[2]]), info = case[[2]])
  }
})
