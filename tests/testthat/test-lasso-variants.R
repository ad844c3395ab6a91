# The lasso path of the covariate and factor models checked against the
# optimality conditions computed with their kernels; a small strongly coupled
# case; the EBIC's choice by hand.

set.seed(21)
J <- 6
N <- 500
S_planted <- matrix(0, J, J)
S_planted[1, 3] <- S_planted[3, 1] <- 1.2
S_planted[2, 5] <- S_planted[5, 2] <- -1
X_persons <- cbind(age = rnorm(N), group = rbinom(N, 1, 0.4))
beta_true <- matrix(c(0.5, -0.4, 0, 0.3, 0, 0.2, 0, 0.6, -0.5, 0, 0.4, 0), 2, J)

# The gradients of -l/N in (A, S, B, beta) from the variant's kernels.
variant_gradients <- function(variant, A, S, B, beta, X, Y, Q) {
  switch(variant,
         covariate = list(A = entry("grad_A_cpp1", A, S, Q, beta, X, Y),
                          S = entry("grad_S_cpp1", A, S, beta, X, Y),
                          beta = entry("grad_beta_cpp1", A, S, beta, X, Y)),
         factor = list(A = entry("grad_A_cpp22", A, S, B, Q, Y),
                       S = entry("grad_S_cpp22", A, S, B, Y),
                       B = entry("grad_B_cpp22", A, S, B, Y)))
}

# The largest optimality violation of solution i of `path` at `lambda`.
path_violation <- function(path, i, lambda, Y) {
  A <- unname(path$A[[i]])
  S <- unname(path$S[[i]])
  B <- if (!is.null(path$B)) unname(path$B[[i]])
  beta <- if (!is.null(path$beta)) unname(path$beta[[i]])
  X <- if (!is.null(path$X)) unname(path$X)
  G <- variant_gradients(path$variant, A, S, B, beta, X, unname(Y), unname(path$Q))
  off <- row(S) != col(S)
  pairs <- ifelse(S == 0, pmax(0, abs(G$S) - lambda), abs(G$S + lambda * sign(S)))
  max(pairs[off], abs(diag(G$S)), abs(G$A[path$Q == 1]),
      if (!is.null(G$B)) abs(G$B[lower.tri(G$B)]), if (!is.null(G$beta)) abs(G$beta))
}

variants <- list(
  covariate = list(data = function() {
    A <- matrix(0.6, J, 1)
    S <- S_planted
    diag(S) <- -rowSums(A %*% t(A)) - rowSums(S)
    simulate_responses(N, A, S = S, X = X_persons, beta = beta_true)
  }, args = list(K = 1, X = X_persons)),
  factor = list(data = function() {
    A <- cbind(c(0.9, 0.8, 0.7, 0, 0, 0), c(0, 0, 0, 0.8, 0.9, 0.7))
    B <- matrix(c(1, 0.5, 0, 1), 2, 2)
    S <- S_planted
    diag(S) <- -rowSums((A %*% B) %*% t(A %*% B)) - rowSums(S)
    simulate_responses(N, A, S = S, B = B)
  }, args = list(K = 2, factor = TRUE, Q = cbind(c(1, 1, 1, 0, 0, 0), c(0, 0, 0, 1, 1, 1)))))

for (name in names(variants)) {
  test_that(sprintf("the %s model's path meets the optimality conditions of every lambda", name), {
    case <- variants[[name]]
    Y <- case$data()
    path <- do.call(pokav_lasso, c(list(Y, nlambda = 5, progress = FALSE), case$args))
    expect_identical(path$variant, name)
    expect_true(path$converged)
    expect_gt(max(path$path$nonzero), 1)
    p <- path$path
    violation <- vapply(seq_len(nrow(p)), function(i) path_violation(path, i, p$lambda[i], Y), 0)
    expect_true(all(violation <= 1e-3 * p$lambda), label = paste(signif(violation / p$lambda, 2)))
    # The check has teeth: a solution with interactions misses the next
    # lambda's conditions.
    moving <- which(p$nonzero[-nrow(p)] > 0)
    stale <- vapply(moving, function(i) path_violation(path, i, p$lambda[i + 1], Y), 0)
    expect_true(all(stale > 1e-2 * p$lambda[moving + 1]))
  })
}

test_that("a path on strongly coupled data converges at every lambda", {
  set.seed(8)
  A <- matrix(seq(0.9, 1.2, length.out = J), J, 1)
  S <- S_planted
  diag(S) <- -rowSums(A %*% t(A)) - rowSums(S)
  Y <- simulate_responses(400, A, S = S)
  expect_gt(min(cor(Y)[upper.tri(diag(J))]), 0.4)
  path <- pokav_lasso(Y, K = 1, nlambda = 6, progress = FALSE, threads = 1)
  expect_true(path$converged)
  expect_true(path$base$converged)
  # The joint steps' sums split over the pairs: the same for any thread count.
  again <- pokav_lasso(Y, K = 1, nlambda = 6, progress = FALSE, threads = 3)
  expect_identical(again$S, path$S)
  expect_identical(again$A, path$A)
  p <- path$path
  Q <- matrix(1, J, 1)
  for (i in seq_len(nrow(p))) {
    G <- entry("grad_S_cpp", unname(path$A[[i]]), unname(path$S[[i]]), unname(Y))
    G_A <- entry("grad_A_cpp", unname(path$A[[i]]), unname(path$S[[i]]), Q, unname(Y))
    Si <- unname(path$S[[i]])
    off <- row(Si) != col(Si)
    pairs <- ifelse(Si == 0, pmax(0, abs(G) - p$lambda[i]), abs(G + p$lambda[i] * sign(Si)))
    expect_lt(max(pairs[off], abs(diag(G)), abs(G_A)), 1e-3 * p$lambda[i])
  }
})

test_that("a degenerately coupled path ends on its own test, the same for any thread count", {
  # Loadings of 1.2 to 1.8 on six items: nearly every person answers all 0
  # or all 1, and the loadings and intercepts run far out.
  set.seed(3)
  A <- matrix(runif(J, 1.2, 1.8), J, 1)
  Y <- simulate_responses(N, A, S = diag(-rowSums(A %*% t(A))))
  expect_gt(mean(rowSums(Y) %in% c(0, J)), 0.9)
  paths <- lapply(1:2, function(threads) {
    pokav_lasso(Y, K = 1, nlambda = 5, progress = FALSE, threads = threads, kkt_tol = 1e-4)
  })
  p <- paths[[1]]$path
  expect_true(paths[[1]]$converged)
  expect_true(paths[[1]]$base$converged)
  expect_true(all(p$status == "converged"))
  expect_true(all(p$violation <= 1e-4 * p$lambda))
  expect_identical(paths[[1]]$S, paths[[2]]$S)
  expect_identical(paths[[1]]$A, paths[[2]]$A)
})

test_that("the EBIC's choice is the hand computation's", {
  set.seed(3)
  A <- matrix(0.6, J, 1)
  S <- S_planted
  diag(S) <- -rowSums(A %*% t(A)) - rowSums(S)
  Y <- simulate_responses(N, A, S = S)
  path <- pokav_lasso(Y, K = 1, nlambda = 8, criterion = "ebic", gamma = 0.5, progress = FALSE)
  p <- path$path
  # One loading and one intercept per item, the non-zero pairs, and
  # 4 * gamma * log(J) per pair.
  ebic <- 2 * p$neg_loglik + log(N) * (2 * J + p$nonzero) + 4 * 0.5 * log(J) * p$nonzero
  expect_close(p$ebic, ebic)
  expect_identical(path$best, which.min(ebic))
  chosen <- coef(path)
  expect_identical(chosen$row, which.min(ebic))
  expect_identical(unname(chosen$network), unname(path$S[[path$best]] - diag(diag(path$S[[path$best]]))))
  expect_identical(coef(path, lambda = p$lambda[3] * 1.01)$row, 3L)
  bic <- pokav_lasso(Y, K = 1, nlambda = 8, start = path$start, progress = FALSE)
  expect_identical(bic$best, which.min(bic$path$pseudo_bic))
  expect_gte(path$path$nonzero[bic$best], path$path$nonzero[path$best])
})
