# The two reparametrisations of a fitted (A, S) and their inverse relation.

set.seed(5)
J <- 5; K <- 2
A <- matrix(rnorm(J * K), J, K)
S <- matrix(rnorm(J * J), J, J)  # not symmetric: rows and columns must not be mixed up
B <- matrix(c(1, -0.7, 0, 1), K, K)
covariances <- list(identity = diag(K), factor = B %*% t(B), zero = matrix(0, K, K))

test_that("reparam1 halves A, quarters S and puts half the row sums of L + S on the diagonal", {
  for (name in names(covariances)) {
    Phi <- covariances[[name]]
    L <- A %*% Phi %*% t(A)
    expected_S <- S / 4
    diag(expected_S) <- 0.5 * rowSums(L + S)
    result <- entry("reparam1", A, S, Phi)
    expect_identical(names(result), c("A", "S"))
    expect_identical(result$A, A / 2, info = name)
    expect_close(result$S, expected_S, info = name)
  }
  # Without a low-rank part the diagonal is half the row sums of S alone.
  expect_close(diag(entry("reparam1", A, S, covariances$zero)$S), 0.5 * rowSums(S))
})

test_that("reparam2 doubles A, quadruples S and rebuilds the diagonal", {
  for (name in names(covariances)) {
    Phi <- covariances[[name]]
    L <- A %*% Phi %*% t(A)
    expected_S <- 4 * S
    diag(expected_S) <- 6 * diag(S) - 4 * rowSums(L + S)
    result <- entry("reparam2", A, S, Phi)
    expect_identical(names(result), c("A", "S"))
    expect_identical(result$A, 2 * A, info = name)
    expect_close(result$S, expected_S, info = name)
  }
})

test_that("the two maps undo each other for the same covariance", {
  for (name in names(covariances)) {
    Phi <- covariances[[name]]
    there <- entry("reparam1", A, S, Phi)
    back <- entry("reparam2", there$A, there$S, Phi)
    expect_close(back, list(A = A, S = S), info = name)
    there <- entry("reparam2", A, S, Phi)
    back <- entry("reparam1", there$A, there$S, Phi)
    expect_close(back, list(A = A, S = S), info = name)
  }
})

test_that("mismatched sizes are the matrix library's errors", {
  for (f in c("reparam1", "reparam2")) {
    e <- error_of(entry(f, A, S, diag(K + 1)))
    expect_match(conditionMessage(e), "^matrix multiplication: incompatible matrix dimensions",
                 info = f)
    e <- error_of(entry(f, A, S[-1, -1], diag(K)))
    expect_identical(conditionMessage(e), "addition: incompatible matrix dimensions: 5x5 and 4x4",
                     info = f)
  }
})
