# Behaviour that needs an R process of its own: an interrupt from outside
# and a heap that refuses memory.

test_that("an interrupt during a fit returns the estimates reached so far", {
  skip_on_os("windows")
  report <- interrupted_child(c(
    "set.seed(1)",
    "N <- 8000; J <- 50; K <- 3",
    "loadings <- matrix(runif(J * K, 0.5, 1.5), J, K)",
    "eta <- matrix(rnorm(N * K), N, K) %*% t(loadings)",
    "Y <- matrix(rbinom(N * J, 1, 1 / (1 + exp(-eta))), N, J)",
    "A <- matrix(rnorm(J * K, sd = 0.1), J, K)",
    "ready()",
    'fit <- .Call("pokav_AM_IRT_cpp3", A, rep(0, J), Y, matrix(1, J, K), 1L, 0, 0L, 0L, PACKAGE = "pokav")',
    'cat("\\nnames:", names(fit), "\\n")',
    'cat("moved from the start:", !identical(fit$A, A), "\\n")',
    'at_fit <- N * .Call("pokav_neg_loglik_cpp", fit$A, diag(c(fit$b)), Y, PACKAGE = "pokav")',
    'cat("objective at the returned point:", identical(fit$neg_loglik, at_fit), "\\n")'),
    wait = 1, seconds = 90)
  output <- report$output
  expect_true(report$running, info = output)
  expect_match(output, "Press Esc to interrupt\n.*Procedure interrupted, intermediate result saved\\.")
  # The interrupt is seen after an iteration, whose point comes back.
  expect_match(output, "moved from the start: TRUE \n", fixed = TRUE)
  expect_match(output, "names: A b neg_loglik \n", fixed = TRUE)
  expect_match(output, "objective at the returned point: TRUE \n", fixed = TRUE)
})

test_that("the covariate fit sees an interrupt only in its tenth iteration", {
  skip_on_os("windows")
  report <- interrupted_child(c(
    "set.seed(1)",
    "N <- 24000; J <- 50; K <- 3; P <- 2",
    "loadings <- matrix(runif(J * K, 0.5, 1.5), J, K)",
    "X <- matrix(rnorm(N * P), N, P)",
    "eta <- matrix(rnorm(N * K), N, K) %*% t(loadings) + X %*% matrix(0.3, P, J)",
    "Y <- matrix(rbinom(N * J, 1, 1 / (1 + exp(-eta))), N, J)",
    "A <- matrix(rnorm(J * K, sd = 0.1), J, K)",
    "ready()",
    'fit <- .Call("pokav_AM_IRT_cpp2", A, rep(0, J), matrix(0, P, J), X, Y, matrix(1, J, K), 1L, 0, 0L, 0L, PACKAGE = "pokav")',
    'cat("\\nnames:", names(fit), "\\n")'),
    # Early in the first iterations, far from the tenth: on 24000 persons ten
    # iterations took 0.5 s here (the first 0.14 s), with a fast BLAS.
    wait = 0.1, seconds = 90)
  output <- report$output
  expect_match(output, "\r\\\\ Iteration 9: fx = ", fixed = FALSE)
  expect_false(grepl("Iteration 10:", output, fixed = TRUE))
  expect_match(output, "Procedure interrupted, intermediate result saved.\n", fixed = TRUE)
  expect_match(output, "L-BFGS optimization terminated with status code = 2\n", fixed = TRUE)
  expect_match(output, "names: A b beta neg_loglik \n", fixed = TRUE)
})

test_that("a heap that refuses a block of the fit is an error, not a crash", {
  skip_unless_memory_cap()
  # The responses take s bytes in R and s in the fit's own copy; the address
  # space left after them is s / 2, too small for the instance buffer (s).
  output <- run_child(c(
    "N <- 100000; J <- 100",
    "Y <- matrix(0, N, J)",
    "invisible(gc())",
    memory_cap_lines("1.5 * 8 * N * J"),
    "ready()",
    'got <- tryCatch(.Call("pokav_AM_IRT_cpp3", matrix(0, J, 1), rep(0, J), Y, matrix(1, J, 1), 0L, 0, 0L, 1L, PACKAGE = "pokav"), error = conditionMessage)',
    'cat("\\nresult:", got, "\\n")'))
  expect_match(output, "result: could not obtain memory for 10000120 doubles \n", fixed = TRUE)
})
