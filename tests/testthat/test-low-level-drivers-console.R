# What the four drivers print: opening lines, status lines and closing lines.

fx <- drivers_fixture()
N <- nrow(fx$Y)

console <- function(expr) paste(capture.output(invisible(expr)), collapse = "\n")
bar <- function(k) c("-", "\\", "|", "/")[k %% 4 + 1]
initializing <- function(accuracy) {
  sprintf("\nInitializing algorithm, please be patient!\nAccuracy = %.1f\n", accuracy)
}

# The fits stopped after each of the first iterations: the iteration limit
# keeps the point that the last iteration accepted.
fits_along_path <- function(driver, iterations) {
  lapply(seq_len(iterations), function(k) {
    quiet(call_driver(driver, start_for(driver, fx), fx$Y, fx$Q, fx$X, max_iterations = k))
  })
}
objective_path <- function(driver, iterations) {
  vapply(fits_along_path(driver, iterations), function(fit) fit$neg_loglik, numeric(1))
}

test_that("the spinner fits print their opening lines, then one turning status line per iteration", {
  for (driver in c("AM_IRT_cpp3", "AM_IRT_cpp22", "AM_IRT_cpp4")) {
    path <- objective_path(driver, 5)
    text <- console(fit <- call_driver(driver, start_for(driver, fx), fx$Y, fx$Q, fx$X,
                                       show = 1L, accuracy = 0.25, max_iterations = 5L))
    lines <- sprintf("\r%s Iteration %d: obj = %.1f, obj_change = 0.0, ", bar(1:5), 1:5, path)
    expect_identical(text, paste0(initializing(0.25), "\nPress Esc to interrupt\n",
                                  paste(lines, collapse = "")), label = driver)
    expect_identical(fit$neg_loglik, path[5])
  }
})

test_that("without show only the base and factor_covariate fits print, and only their opening lines", {
  for (driver in c("AM_IRT_cpp3", "AM_IRT_cpp4", "AM_IRT_cpp22")) {
    text <- console(call_driver(driver, start_for(driver, fx), fx$Y, fx$Q, fx$X,
                                accuracy = 0.01, max_iterations = 5L))
    expected <- if (driver == "AM_IRT_cpp22") "" else sub("\n$", "", initializing(0.01))
    expect_identical(text, expected, label = driver)
  }
})

test_that("the decrease test closes the transcript with its own two lines", {
  for (driver in c("AM_IRT_cpp3", "AM_IRT_cpp22", "AM_IRT_cpp4")) for (show in 0:1) {
    start <- start_for(driver, fx)
    first <- objective_path(driver, 1)
    # The fits with B start from the loadings inside the mask only.
    if (factor_fit[[driver]]) start$A[fx$Q == 0] <- 0
    at_start <- kernel_objective(driver, start, fx$Y, fx$X)
    text <- console(fit <- call_driver(driver, start, fx$Y, fx$Q, fx$X, show = show,
                                       accuracy = 1e6, past = 1L))
    opening <- if (driver == "AM_IRT_cpp22" && show == 0) "" else initializing(1e6)
    status <- if (show == 1) {
      sprintf("\nPress Esc to interrupt\n\r\\ Iteration 1: obj = %.1f, obj_change = 0.0, ", first)
    } else ""
    closing <- sprintf("\r Iteration 1: obj = %.1f, obj_change = %.1f,          \n\nAccuracy level reached.",
                       first, at_start - first)
    expect_identical(text, paste0(opening, status, closing), label = paste(driver, show))
    expect_identical(fit$neg_loglik, first)
  }
})

test_that("the covariate fit reports its status code and objective after the run", {
  start <- start_for("AM_IRT_cpp2", fx)
  closing <- function(status, fx_value) {
    sprintf("L-BFGS optimization terminated with status code = %d\nobjective function(negtive loglikelihood) fx = %f",
            status, fx_value)
  }
  run <- function(p, ...) {
    text <- console(fit <- call_driver("AM_IRT_cpp2", p, fx$Y, fx$Q, fx$X, ...))
    list(text = text, fit = fit)
  }

  limited <- run(start, max_iterations = 3L)
  expect_identical(limited$text, paste0("Press Esc to interrupt\n\n", closing(-997L, limited$fit$neg_loglik)))

  converged <- run(start)
  expect_identical(converged$text, paste0("Press Esc to interrupt\n\n", closing(0L, converged$fit$neg_loglik)))

  # Restarted at its own end point the fit passes the gradient test at once.
  restart <- converged$fit[c("A", "b", "beta")]
  again <- run(restart)
  expect_identical(again$text, paste0("Press Esc to interrupt\n\n", closing(2L, again$fit$neg_loglik)))
  expect_identical(again$fit, converged$fit)

  first <- objective_path("AM_IRT_cpp2", 1)
  at_start <- kernel_objective("AM_IRT_cpp2", start, fx$Y, fx$X)
  decreased <- run(start, accuracy = 1e6, past = 1L)
  expect_identical(decreased$text, paste0(
    "Press Esc to interrupt\n\n",
    sprintf("\r Iteration 1: obj = %.1f, obj_change = %.1f,          \n\nAccuracy level reached.\n",
            first, at_start - first),
    closing(1L, first)))
})

test_that("the covariate fit's detailed status line shows the norms and the step", {
  start <- start_for("AM_IRT_cpp2", fx)
  fits <- fits_along_path("AM_IRT_cpp2", 11)
  path <- vapply(fits, function(fit) fit$neg_loglik, numeric(1))
  xnorm <- vapply(fits, function(fit) sqrt(sum(c(t(fit$A), fit$b, t(fit$beta))^2)), numeric(1))
  text <- console(call_driver("AM_IRT_cpp2", start, fx$Y, fx$Q, fx$X, show = 1L,
                              max_iterations = 11L))
  literal <- function(s) gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1", s)
  lines <- paste0("\r", literal(sprintf("%s Iteration %d: fx = %.3f, fx_change = 0.000, xnorm = %.3f, gnorm = ",
                                        bar(1:11), 1:11, path, xnorm)),
                  "[0-9]+\\.[0-9]{3}, step = [0-9]+\\.[0-9]{2}")
  closing <- sprintf("L-BFGS optimization terminated with status code = -997\nobjective function(negtive loglikelihood) fx = %f",
                     path[11])
  expect_match(text, paste0("^", literal("Press Esc to interrupt\n\n\nPress Esc to interrupt\n"),
                            paste(lines, collapse = ""), literal(closing), "$"))
})
