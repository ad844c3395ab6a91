# The fits behind pokav(): each model's objective at a tight independent
# optimum, the report of how the run ended, covariates on any scale, and an
# interrupt that keeps the point reached.

fixture <- drivers_fixture(N = 400, J = 6, K = 2, P = 2)
Y <- fixture$Y
X <- fixture$X
colnames(Y) <- paste0("item", 1:6)

variants <- list(base = list(), covariate = list(X = X), factor = list(factor = TRUE),
                 factor_covariate = list(X = X, factor = TRUE))

test_that("every model reaches the optimum of a tight plain-R minimisation", {
  for (name in names(variants)) {
    args <- variants[[name]]
    fit <- do.call(pokav, c(list(Y, K = 2, progress = FALSE), args))
    expect_true(fit$converged, info = name)
    expect_identical(fit$optim$status_name, c("LBFGS_SUCCESS", "LBFGS_STOP")[fit$optim$status + 1],
                     info = name)
    expect_false(fit$optim$interrupted, info = name)
    expect_gte(fit$optim$evaluations, fit$optim$iterations)
    # BFGS from the fit's own result, with a relative tolerance near the
    # rounding of the objective, on the objective written out in plain R.
    p <- list(A = unname(fit$A), b = unname(fit$b), B = unname(fit$B), beta = unname(fit$beta))
    reference <- reference_fit(p, unname(Y), unname(fit$Q), args$X, isTRUE(args$factor))
    expect_lte(abs(fit$neg_loglik - reference$value), 1e-8 * reference$value, label = name)
    # The reported gradient norm is that of the per-person objective there.
    blocks <- fit_blocks(p, unname(fit$Q), isTRUE(args$factor))
    gradient <- blocks$gradient(p, unname(Y), args$X)
    expect_equal(fit$optim$gradient_norm, sqrt(sum(gradient^2)) / nrow(Y), tolerance = 1e-6,
                 info = name)
  }
})

test_that("a fit stopped by the iteration limit says so and warns", {
  expect_warning(fit <- pokav(Y, K = 2, X = X, progress = FALSE, control = list(max_iterations = 3)),
                 paste0("the fit did not converge after 3 iterations: the iteration limit was ",
                        "reached \\(LBFGSERR_MAXIMUMITERATION\\); try a larger max_iterations"))
  expect_false(fit$converged)
  expect_identical(fit$optim[c("status", "status_name", "iterations")],
                   list(status = -997L, status_name = "LBFGSERR_MAXIMUMITERATION", iterations = 3L))
  expect_output(print(fit), "NOT converged after 3 iterations")
  # It moved from its start, and its objective belongs to its point.
  expect_false(isTRUE(all.equal(unname(fit$A), fit$start$A)))
  plain <- pseudo_nll(unname(fit$A), unname(fit$b), unname(Y), beta = unname(fit$beta), X = X)
  expect_equal(fit$neg_loglik, plain$value, tolerance = 1e-12)
})

test_that("the covariates' scale and location change neither the fit nor its quality", {
  scaled <- X %*% diag(c(1000, 0.01)) + rep(c(50000, -3), each = nrow(X))
  colnames(scaled) <- colnames(X) <- c("income", "age")
  for (factor in c(FALSE, TRUE)) {
    plain <- pokav(Y, K = 2, X = X, factor = factor, progress = FALSE)
    moved <- pokav(Y, K = 2, X = scaled, factor = factor, progress = FALSE)
    expect_true(moved$converged)
    expect_equal(moved$neg_loglik, plain$neg_loglik, tolerance = 1e-9)
    expect_equal(moved$beta, plain$beta / c(1000, 0.01), tolerance = 1e-5)
    # Same predictor: the intercepts absorb the shift of the covariates.
    expect_equal(fitted(moved), fitted(plain), tolerance = 1e-6)
  }
  # A covariate model contains the base model.
  expect_lt(pokav(Y, K = 2, X = scaled, progress = FALSE)$neg_loglik,
            pokav(Y, K = 2, progress = FALSE)$neg_loglik)
})

test_that("the native fit reads its settings by name and refuses a missing or unknown one", {
  start <- pokav:::start_values(NULL, unname(Y), 1L, matrix(1, 6, 1), NULL, FALSE)
  settings <- c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L))
  fit_with <- function(settings) {
    .Call("pokav_fit_model", unname(Y), list(A = start$A, b = start$b, Q = matrix(1, 6, 1)),
          matrix(0, nrow(Y), 0), settings, PACKAGE = "pokav")
  }
  expect_equal(fit_with(rev(settings))$neg_loglik, pokav(Y, K = 1, progress = FALSE)$neg_loglik)
  cases <- list(
    list(settings[names(settings) != "memory"], "the settings lack 'memory'"),
    list(c(settings, list(gradient_tl = 0)), "unknown settings: 'gradient_tl'"),
    list(c(settings, list(memory = 3L)), "the setting 'memory' is given twice"),
    list(utils::modifyList(settings, list(past = NA)), "past must be a whole number >= 0, not NA"),
    list(utils::modifyList(settings, list(max_iterations = 2.5)), "max_iterations must be a whole number >= 0, not 2.5"),
    list(utils::modifyList(settings, list(show = 2)), "show must be TRUE or FALSE, not 2"),
    list(utils::modifyList(settings, list(threads = 1:2)), "the setting 'threads' must be a single number"),
    list(unname(settings), "every setting must have a name"),
    list(1, "the settings must be a named list"))
  for (case in cases) {
    expect_identical(conditionMessage(error_of(fit_with(case[[1]]))), case[[2]])
  }
})

test_that("an interrupt keeps the point reached, flagged, without the status line too", {
  skip_on_os("windows")
  # The fit is called at its entry point, so that the interrupt, sent once the
  # child is ready, finds it running; tolerances of 0 keep it running.
  files <- start_child(c(
    "set.seed(3); N <- 100000; J <- 100; K <- 3",
    "Y <- matrix(rbinom(N * J, 1, 0.5), N, J)",
    "Q <- matrix(1, J, K); start <- pokav:::start_values(NULL, Y, K, Q, NULL, FALSE)",
    "control <- pokav_control(gradient_tol = 0, decrease_tol = 0, past = 0, max_iterations = 0)",
    "ready()",
    "result <- .Call('pokav_fit_model', Y, list(A = start$A, b = start$b, Q = Q), matrix(0, N, 0), c(pokav:::lbfgs_settings(control), list(show = FALSE, threads = 1L)), PACKAGE = 'pokav')",
    "cat('report:', pokav:::run_report(result, 0, control)$message, '\\n')",
    "cat('interrupted:', result$interrupted, 'converged:', result$converged, 'status:', result$status_name, '\\n')",
    "M <- result$A %*% t(result$A) + diag(drop(result$b)); d <- diag(M); diag(M) <- 0",
    "eta <- Y %*% M + rep(0.5 * d, each = N)",
    "cat('objective matches:', isTRUE(all.equal(result$neg_loglik, -sum(Y * eta - log1p(exp(eta))), tolerance = 1e-10)), '\\n')",
    "cat('moved:', result$iterations > 0, '\\n')"))
  pid <- child_pid(files, Sys.time() + 60)
  expect_false(is.na(pid), info = child_output(files))
  Sys.sleep(4)
  expect_true(alive(pid), info = child_output(files))
  tools::pskill(pid, tools::SIGINT)
  expect_true(child_ended(pid, Sys.time() + 60), info = child_output(files))
  output <- child_output(files)
  expect_match(output, "interrupted: TRUE converged: FALSE status: interrupted", fixed = TRUE)
  # pokav() hands this on in an interrupt condition (test-interrupt.R).
  expect_match(output, "report: the user interrupted the fit", fixed = TRUE)
  expect_match(output, "objective matches: TRUE", fixed = TRUE)
  expect_match(output, "moved: TRUE", fixed = TRUE)
})
