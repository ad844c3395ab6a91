# Long loops listen to the user: an interrupt from outside ends a sampler or
# a backtracking search as an R interrupt, and R carries on.

# Runs `call` (one line of R) in a child, interrupts it after `wait` seconds
# and returns the child's report.
interrupt_child <- function(setup, call, wait = 1) {
  interrupted_child(c(
    setup,
    "set.seed(1); seed <- .Random.seed",
    "ready()",
    sprintf("got <- tryCatch({%s; 'returned'}, interrupt = function(e) 'interrupted')", call),
    'cat("\\nresult:", got, "\\n")',
    'cat("seed saved:", !identical(seed, .Random.seed), "\\n")',
    'cat("R carries on:", identical(.Call("pokav_pos_cpp", -1, PACKAGE = "pokav"), 0), "\\n")'),
    wait)
}

test_that("an interrupt ends a long sampler run as an R interrupt", {
  skip_on_os("windows")
  report <- interrupt_child(
    c("J <- 30; A <- matrix(0.1, J, 2); S <- diag(J)",
      "beta <- matrix(0.1, 1, J); X <- matrix(1, 5, 1)"),
    '.Call("pokav_sample_flag_cpp1", A, S, beta, X, 5L, .Machine$integer.max, PACKAGE = "pokav")')
  expect_true(report$running, info = report$output)
  expect_match(report$output, "result: interrupted \n", fixed = TRUE)
  # The draws taken before the interrupt are stored back into R's stream.
  expect_match(report$output, "seed saved: TRUE \n", fixed = TRUE)
  expect_match(report$output, "R carries on: TRUE \n", fixed = TRUE)
})

test_that("an interrupt ends a backtracking search that would shrink for ages", {
  skip_on_os("windows")
  # Every step sends S(1, 2) to -Inf, so every candidate is rejected; with
  # rho = 1 - 1e-12 the step needs about 7e14 shrinks to reach 0.
  report <- interrupt_child(
    c("J <- 4; A <- matrix(0.3, J, 2); S <- diag(J); Y <- matrix(1, 6, J)",
      "Z <- matrix(0, J, J); Z[1, 2] <- -Inf"),
    '.Call("pokav_Update_S_supp_cpp", A, S, Z, Y, 1, 1 - 1e-12, PACKAGE = "pokav")')
  expect_true(report$running, info = report$output)
  expect_match(report$output, "result: interrupted \n", fixed = TRUE)
  expect_match(report$output, "R carries on: TRUE \n", fixed = TRUE)
})

test_that("an interrupt ends a lasso path, and its condition carries the values of lambda reached", {
  skip_on_os("windows")
  # Five hundred values of lambda on 12000 persons at one thread take far
  # longer than the wait (8 s here, four times the wait).
  report <- interrupt_child(
    c("set.seed(3); J <- 25; A <- matrix(0.4, J, 1)",
      "Y <- simulate_responses(12000, A, b = -rowSums(A %*% t(A)))",
      "base <- pokav(Y, K = 1, progress = FALSE)"),
    paste0("path <- tryCatch(pokav_lasso(Y, nlambda = 500, lambda_min_ratio = 1e-3, ",
           "start = base, progress = FALSE, threads = 1), interrupt = function(e) { ",
           "cat('\\ncondition:', conditionMessage(e), '\\n'); e$fit }); ",
           "p <- path$path; k <- nrow(p); ",
           "cat('\\nreached:', k > 0 && k < 500, '\\nflagged:', path$interrupted, ",
           "'\\nconverged before the last:', all(p$converged[-k]), ",
           "'\\nlast:', p$status[k], p$converged[k], '\\nsolutions:', length(path$S) == k, '\\n')"),
    wait = 2)
  output <- report$output
  expect_true(report$running, info = output)
  expect_match(output, "result: returned \n", fixed = TRUE)
  expect_match(output, "reached: TRUE \n", fixed = TRUE)
  expect_match(output, "flagged: TRUE \n", fixed = TRUE)
  expect_match(output, "converged before the last: TRUE \n", fixed = TRUE)
  expect_match(output, "solutions: TRUE \n", fixed = TRUE)
  # Cut short within a fit, or between two fits.
  expect_match(output, "last: (interrupted FALSE|converged TRUE) \\n")
  expect_match(output, "condition: the lasso path was interrupted at lambda [0-9]+ of 500; the condition's 'fit' holds the values reached \\n")
  expect_match(output, "R carries on: TRUE \n", fixed = TRUE)
})

test_that("an interrupt inside a loop of fits stops the loop, and the condition carries the fit", {
  skip_on_os("windows")
  # Tolerances of 0 keep each fit running; the interrupt comes during the
  # first fit (for the lasso, its initial fit; for the bootstrap, a refit,
  # after some replicates). The child is ready when the first fit's start
  # values are done, just before its native call. A calling handler sees
  # the condition; the loop and the script then end as at an interrupt.
  big <- c("set.seed(3); N <- 100000; J <- 100", "Y <- matrix(rbinom(N * J, 1, 0.5), N, J)",
           paste("control <- pokav_control(gradient_tol = 0, decrease_tol = 0, past = 0, max_iterations = 0,",
                 "max_newton_steps = 0)"))
  fitted <- "the fit was interrupted after [0-9]+ iterations; the condition's 'fit' holds the point reached"
  cases <- list(
    fit = list(setup = big, call = "pokav(Y, K = 3, control = control, progress = FALSE, threads = 1)",
               wait = 2, carried = paste("carried: pokav flagged: TRUE converged: FALSE message:", fitted)),
    incomplete = list(
      setup = c("set.seed(3); Y <- matrix(rbinom(20000 * 30, 1, 0.5), 20000, 30)",
                "Y[sample(length(Y), 0.1 * length(Y))] <- NA",
                "control <- pokav_control(gradient_tol = 0, decrease_tol = 0, past = 0, max_iterations = 0)"),
      call = "pokav(Y, K = 3, control = control, progress = FALSE, threads = 1)",
      wait = 2, carried = paste("carried: pokav flagged: TRUE converged: FALSE message:", fitted)),
    # The path fits its start briefly (about a second here) and finishes it
    # with its own Newton steps: the interrupt, sent early, finds the start's
    # fit, or under load the path itself, never the R code between them.
    lasso = list(setup = big, call = "pokav_lasso(Y, K = 3, control = control, progress = FALSE, threads = 1)",
                 wait = 0.5, carried = paste0(
                   "carried: (pokav flagged: TRUE converged: FALSE message: ", fitted,
                   "|pokav_lasso flagged: converged: FALSE message: the lasso path was interrupted ",
                   "(at lambda [0-9]+ of 20; the condition's 'fit' holds the values reached|",
                   "before the first of its 20 values of lambda, in the fit without interactions at ",
                   "its top; the condition's 'fit' holds no solutions \\(its 'base' the Newton ",
                   "steps taken\\)))")),
    bootstrap = list(
      setup = c("set.seed(3); A <- 0.7 * cbind(rep(1:0, each = 10), rep(0:1, each = 10))",
                "Y <- simulate_responses(2000, A, b = -rowSums(A %*% t(A)))",
                "fit <- pokav(Y, K = 2, progress = FALSE, threads = 1)"),
      call = "pokav_bootstrap(fit, R = 100000, threads = 1)", wait = 3,
      carried = paste("carried: pokav_bootstrap flagged: converged: TRUE message: the bootstrap was",
                      "interrupted after [0-9]+ of 100000 replicates; the condition's 'fit' holds them")))
  for (name in names(cases)) {
    case <- cases[[name]]
    report <- interrupted_child(c(
      case$setup,
      "trace('start_values', exit = quote(ready()), where = asNamespace('pokav'), print = FALSE)",
      "withCallingHandlers(",
      sprintf("  for (i in 1:3) { result <- %s; cat('\\nloop went on\\n') },", case$call),
      "  interrupt = function(e) cat('\\ncarried:', class(e$fit)[1], 'flagged:', e$fit$optim$interrupted,",
      "                               'converged:', all(e$fit$converged), 'message:', conditionMessage(e), '\\n'))",
      "cat('\\nafter the loop\\n')"),
      case$wait)
    output <- report$output
    expect_true(report$running, info = output)
    expect_match(output, case$carried, info = name)
    expect_false(grepl("loop went on", output, fixed = TRUE), info = name)
    expect_false(grepl("after the loop", output, fixed = TRUE), info = name)
  }
})
