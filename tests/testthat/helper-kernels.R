# Plain R versions of the model, written entry by entry as the model states
# it, to compare the kernels against. M is the interaction matrix; U, when
# given, is the covariate term X %*% beta (read on its first N rows and J
# columns).
model_eta <- function(M, Y, U = NULL) {
  J <- nrow(M)
  N <- nrow(Y)
  eta <- matrix(0, J, N)
  for (j in seq_len(J)) for (i in seq_len(N)) {
    eta[j, i] <- 0.5 * M[j, j] + sum(M[j, -j] * Y[i, -j]) + if (is.null(U)) 0 else U[i, j]
  }
  eta
}

model_neg_loglik <- function(M, Y, U = NULL) {
  eta <- model_eta(M, Y, U)
  -sum(t(Y) * eta - log1p(exp(eta))) / nrow(Y)
}

# The derivative of -l/N with respect to M, each off-diagonal pair averaged.
model_derivative <- function(M, Y, U = NULL) {
  N <- nrow(Y)
  J <- nrow(M)
  residual <- Y - t(1 / (1 + exp(-model_eta(M, Y, U))))
  D <- matrix(0, J, J)
  for (j in seq_len(J)) for (k in seq_len(J)) {
    D[j, k] <- if (j == k) -sum(residual[, j]) / (2 * N)
               else -sum(Y[, j] * residual[, k] + Y[, k] * residual[, j]) / (2 * N)
  }
  D
}

# Central difference of f along S(j,k) and S(k,j) moved together (once when
# j == k): about 2*D(j,k), or D(j,j) on the diagonal.
pair_difference <- function(f, S, j, k, h = 1e-6) {
  shift <- matrix(0, nrow(S), ncol(S))
  shift[j, k] <- h
  shift[k, j] <- h
  (f(S + shift) - f(S - shift)) / (2 * h)
}

# Every off-diagonal pair and diagonal entry of D checked against f.
expect_pairs_match <- function(f, S, D, tolerance = 1e-6) {
  for (j in seq_len(nrow(S))) for (k in j:nrow(S)) {
    factor <- if (j == k) 1 else 2
    expect_equal(pair_difference(f, S, j, k), factor * D[j, k], tolerance = tolerance,
                 info = sprintf("S(%d,%d)", j, k))
  }
}

# A small random data set; entries of A, S, B on a grid of quarters so that
# products formed in R and in the library agree exactly.
kernel_fixture <- function(N = 9, J = 4, K = 2, P = 2, seed = 1) {
  set.seed(seed)
  quarters <- function(n, ...) matrix(sample(-4:4, n, replace = TRUE) / 4, ...)
  list(A = quarters(J * K, J, K), S = quarters(J * J, J, J), B = quarters(K * (K + 1), K, K + 1),
       beta = quarters(P * J, P, J), X = matrix(rnorm(N * P), N, P),
       Y = matrix(rbinom(N * J, 1, 0.5), N, J), Q = matrix(rbinom(J * K, 1, 0.7), J, K),
       N = N, J = J, K = K, P = P)
}
