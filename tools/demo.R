# The main job of the package, run by `make demo`: for now, simulate a small
# data set from the base model and evaluate its pseudo-likelihood and
# gradients through the entry points.
library(pokav)
kernel <- function(name, ...) .Call(paste0("pokav_", name), ..., PACKAGE = "pokav")

set.seed(2024)
N <- 1000
J <- 8
K <- 2
A <- matrix(round(runif(J * K, -1, 1), 2), J, K)
b <- round(rnorm(J, -0.5, 0.5), 2)
M <- A %*% t(A) + diag(b)

# Gibbs sampling: each response in turn from its logistic model given the
# person's other responses, with logit 0.5 * M[j, j] + sum_k M[j, k] * Y[, k].
Y <- matrix(rbinom(N * J, 1, 0.5), N, J) + 0
for (sweep in 1:200) {
  for (j in 1:J) {
    eta <- 0.5 * M[j, j] + Y[, -j, drop = FALSE] %*% M[j, -j]
    Y[, j] <- rbinom(N, 1, plogis(eta))
  }
}
cat(sprintf("Simulated %d persons x %d items from the base model (K = %d) by Gibbs sampling.\n",
            N, J, K))
cat("Proportion of 1 responses per item:", format(round(colMeans(Y), 2)), "\n\n")

report <- function(label, A, b) {
  S <- diag(b, J)
  cat(label, "\n", sep = "")
  cat(sprintf("  -l/N = %.6f  (l = %.3f)\n", kernel("neg_loglik_cpp", A, S, Y),
              kernel("loglik_IRT_cpp", A, b, Y)))
  grad_A <- kernel("grad_A_cpp", A, S, matrix(1, J, K), Y)
  grad_b <- diag(kernel("grad_S_cpp", A, S, Y))
  cat("  gradient with respect to A:\n")
  print(round(grad_A, 4))
  cat("  gradient with respect to b:", format(round(grad_b, 4)), "\n")
  cat(sprintf("  largest gradient entry: %.4f\n\n", max(abs(c(grad_A, grad_b)))))
}
report("At the true A and b:", A, b)
report(sprintf("At a neutral start, A = 0.1, b = 0 (J log 2 = %.6f):", J * log(2)),
       matrix(0.1, J, K), rep(0, J))
