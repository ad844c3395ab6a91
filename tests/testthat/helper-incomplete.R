# The oracle of the fits of incomplete responses (test-incomplete.R and
# bench/incomplete.R).

# The exact pseudo-log-likelihood of each person's observed responses in the
# model P(y) ~ exp(0.5 y'My + u_i'y), M = W W' + diag(b): every missing
# response summed out of each observed item's conditional.
exact_observed_loglik <- function(Y, W, b, U = matrix(0, nrow(Y), ncol(Y))) {
  M <- tcrossprod(W) + diag(b, length(b))
  log_sum <- function(v) max(v) + log(sum(exp(v - max(v))))
  sapply(seq_len(nrow(Y)), function(i) {
    y <- Y[i, ]
    observed <- which(!is.na(y))
    missing <- which(is.na(y))
    patterns <- if (length(missing)) as.matrix(expand.grid(rep(list(0:1), length(missing))))
                else matrix(0, 1, 0)
    Z <- matrix(replace(y, missing, 0), nrow(patterns), length(y), byrow = TRUE)
    Z[, missing] <- patterns
    energy <- function(Z) 0.5 * rowSums((Z %*% M) * Z) + drop(Z %*% U[i, ])
    sum(vapply(observed, function(j) {
      with_one <- log_sum(energy(replace(Z, cbind(seq_len(nrow(Z)), j), 1)))
      with_zero <- log_sum(energy(replace(Z, cbind(seq_len(nrow(Z)), j), 0)))
      (if (y[j] == 1) with_one else with_zero) - log_sum(c(with_one, with_zero))
    }, 0))
  })
}
