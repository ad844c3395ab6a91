# The main job of the package, run by `make demo`: simulate responses from a
# known base model, fit it from a neutral start and see how well the fit
# recovers the truth.
library(pokav)
set.seed(2024)

N <- 5000; J <- 20; K <- 2

# Two traits, each carried by half of the items, and intercepts that keep
# the responses from piling up at 0 or 1.
A_true <- matrix(0, J, K)
A_true[1:10, 1] <- runif(10, 0.6, 1.0)
A_true[11:20, 2] <- runif(10, 0.6, 1.0)
A_true[c(5, 15), ] <- 0.5
L_true <- A_true %*% t(A_true)
b_true <- -rowSums(L_true) + rnorm(J, sd = 0.3)

# Gibbs sampling of the model M = A*A' + diag(b): item j is 1 with the
# logistic probability of 0.5*M(j,j) + sum over k != j of M(j,k)*Y(k).
M <- L_true + diag(b_true)
Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
for (sweep in 1:200) {
  for (j in 1:J) {
    eta <- 0.5 * M[j, j] + Y[, -j] %*% M[j, -j]
    Y[, j] <- rbinom(N, 1, 1 / (1 + exp(-eta)))
  }
}
cat(sprintf("Simulated %d persons x %d items from a %d-trait model (mean response %.2f).\n",
            N, J, K, mean(Y)))

A_start <- matrix(rnorm(J * K, sd = 0.1), J, K)
elapsed <- system.time(
  fit <- .Call("pokav_AM_IRT_cpp3", A_start, rep(0, J), Y, matrix(1, J, K),
               1L, 0.01, 5L, 0L, PACKAGE = "pokav")
)[["elapsed"]]

L_fit <- fit$A %*% t(fit$A)
off <- upper.tri(L_true)
cat(sprintf("\n\nFitted in %.2f s; neg_loglik = %.2f (%.4f per person and item).\n",
            elapsed, fit$neg_loglik, fit$neg_loglik / (N * J)))
cat("Recovery of the interactions A*A' (entries off the diagonal):\n")
cat(sprintf("  correlation %.3f, largest error %.3f, mean absolute error %.3f\n",
            cor(L_fit[off], L_true[off]), max(abs(L_fit[off] - L_true[off])),
            mean(abs(L_fit[off] - L_true[off]))))
cat("Recovery of the intercepts b:\n")
cat(sprintf("  correlation %.3f, largest error %.3f, mean absolute error %.3f\n",
            cor(c(fit$b), b_true), max(abs(c(fit$b) - b_true)), mean(abs(c(fit$b) - b_true))))
