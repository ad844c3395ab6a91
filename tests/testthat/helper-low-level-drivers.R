# Calling the four L-BFGS drivers of the low-level interface, and the
# kernels' objective and gradient at a driver's point, for its tests.

# Output and condition of an expression that is expected to fail.
output_and_error <- function(expr) {
  error <- NULL
  output <- capture.output(error <- tryCatch(expr, error = function(e) e))
  list(output = output, error = error)
}

# The four drivers: the base (AM_IRT_cpp3), covariate (2), factor (22) and
# factor_covariate (4) models.
drivers <- c("AM_IRT_cpp3", "AM_IRT_cpp2", "AM_IRT_cpp22", "AM_IRT_cpp4")
factor_fit <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = FALSE, AM_IRT_cpp22 = TRUE, AM_IRT_cpp4 = TRUE)
covariate_fit <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = TRUE, AM_IRT_cpp22 = FALSE, AM_IRT_cpp4 = TRUE)
result_names <- list(AM_IRT_cpp3 = c("A", "b", "neg_loglik"),
                     AM_IRT_cpp2 = c("A", "b", "beta", "neg_loglik"),
                     AM_IRT_cpp22 = c("A", "b", "B", "neg_loglik"),
                     AM_IRT_cpp4 = c("A", "b", "B", "beta", "neg_loglik"))

# A driver called with the blocks it takes, in its own argument order.
call_driver <- function(driver, p, Y, Q, X, show = 0L, accuracy = 0, past = 0L,
                        max_iterations = 0L) {
  settings <- list(show, accuracy, past, max_iterations)
  args <- switch(driver,
                 AM_IRT_cpp3 = list(p$A, p$b, Y, Q),
                 AM_IRT_cpp2 = list(p$A, p$b, p$beta, X, Y, Q),
                 AM_IRT_cpp22 = list(p$A, p$b, p$B, Y, Q),
                 AM_IRT_cpp4 = list(p$A, p$b, p$B, p$beta, Y, Q, X))
  do.call(entry, c(driver, args, settings))
}

quiet <- function(expr) {
  capture.output(value <- expr)
  value
}

# N times the kernel's per-person value at a fit's parameters.
kernel_objective <- function(driver, p, Y, X) {
  S <- diag(c(p$b), length(p$b))
  nrow(Y) * switch(driver,
                   AM_IRT_cpp3 = entry("neg_loglik_cpp", p$A, S, Y),
                   AM_IRT_cpp2 = entry("neg_loglik_cpp1", p$A, S, p$beta, X, Y),
                   AM_IRT_cpp22 = entry("neg_loglik_cpp22", p$A, S, p$B, Y),
                   AM_IRT_cpp4 = entry("neg_loglik_cpp4", p$A, S, p$B, Y, p$beta, X))
}

# The fixture's start with only the blocks a driver takes.
start_for <- function(driver, fx) {
  p <- fx[c("A", "b", "B", "beta")]
  if (!factor_fit[[driver]]) p$B <- NULL
  if (!covariate_fit[[driver]]) p$beta <- NULL
  p
}

# A fit's blocks in the order of its packed parameter vector: the loadings
# row by row (with B only where Q is 1), b, B below its diagonal row by row,
# beta row by row.
packed_blocks <- function(driver, A, b, B, beta, Q) {
  free <- if (factor_fit[[driver]]) t(Q) == 1 else matrix(TRUE, ncol(A), nrow(A))
  c(t(A)[free], b, if (factor_fit[[driver]]) t(B)[upper.tri(t(B))],
    if (covariate_fit[[driver]]) c(t(beta)))
}

# The kernels' per-person gradient at a fit's parameters, in the packed
# order (the b gradient is the diagonal of the S gradient).
kernel_gradient <- function(driver, p, Y, Q, X) {
  S <- diag(c(p$b), length(p$b))
  g <- switch(driver,
              AM_IRT_cpp3 = list(entry("grad_A_cpp", p$A, S, Q, Y), entry("grad_S_cpp", p$A, S, Y)),
              AM_IRT_cpp2 = list(entry("grad_A_cpp1", p$A, S, Q, p$beta, X, Y),
                                 entry("grad_S_cpp1", p$A, S, p$beta, X, Y), NULL,
                                 entry("grad_beta_cpp1", p$A, S, p$beta, X, Y)),
              AM_IRT_cpp22 = list(entry("grad_A_cpp22", p$A, S, p$B, Q, Y),
                                  entry("grad_S_cpp22", p$A, S, p$B, Y),
                                  entry("grad_B_cpp22", p$A, S, p$B, Y)),
              AM_IRT_cpp4 = list(entry("grad_A_cpp4", p$A, S, p$B, Q, Y, p$beta, X),
                                 entry("grad_S_cpp4", p$A, S, p$B, Y, p$beta, X),
                                 entry("grad_B_cpp4", p$A, S, p$B, Y, p$beta, X),
                                 entry("grad_beta_cpp4", p$A, S, p$B, Y, p$beta, X)))
  packed_blocks(driver, g[[1]], diag(g[[2]]), g[[3]], g[[4]], Q)
}
