# The arguments renamed for one vocabulary across the exported functions:
# each old name still works, gives the result of the new one and a
# deprecation warning that names the new one.

set.seed(11)
A <- cbind(c(1, 0.9, 1.1, 0.8, 0, 0.1, 0, 0.2), c(0, 0.1, 0.2, 0, 1, 0.9, 1.1, 0.8))
Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
Y_na <- replace(Y, sample(length(Y), 60), NA)
fit <- pokav(Y, K = 2, progress = FALSE, threads = 1)
path <- pokav_lasso(Y, K = 1, nlambda = 3, refit = TRUE, progress = FALSE, threads = 1)

# A result without what differs between two calls of the same computation:
# the call, the timings and the cache environment.
comparable <- function(x) {
  if (is.environment(x)) return(NULL)
  attr(x, "cache") <- NULL
  if (is.list(x) && !is.null(names(x))) {
    x <- x[setdiff(names(x), c("call", "elapsed"))]
    x[] <- lapply(x, comparable)
  }
  x
}

# The value of `expr` and the messages of its deprecation warnings.
with_deprecations <- function(expr) {
  messages <- character(0)
  value <- withCallingHandlers(expr, deprecatedWarning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, messages = messages)
}

renamed <- list(
  list(old = quote(pokav(Y, K = 2, show = FALSE, threads = 1)),
       new = quote(pokav(Y, K = 2, progress = FALSE, threads = 1)),
       message = "'show' is deprecated in pokav(): use 'progress'"),
  list(old = quote({set.seed(1); pokav_bootstrap(fit = fit, R = 2, cores = 1, threads = 1)}),
       new = quote({set.seed(1); pokav_bootstrap(object = fit, R = 2, cores = 1, threads = 1)}),
       message = "'fit' is deprecated in pokav_bootstrap(): use 'object'"),
  list(old = quote(selected_pairs(path = path, which = 3)),
       new = quote(selected_pairs(object = path, which = 3)),
       message = "'path' is deprecated in selected_pairs(): use 'object'"),
  list(old = quote(lasso_refit(path = path)),
       new = quote(lasso_refit(object = path)),
       message = "'path' is deprecated in lasso_refit(): use 'object'"),
  list(old = quote(missing_loglik(fit, Y = Y_na)),
       new = quote(missing_loglik(fit, newdata = Y_na)),
       message = "'Y' is deprecated in missing_loglik(): use 'newdata'"),
  list(old = quote(missing_loglik(fit, Y_na, per_person = TRUE, method = "expansion")),
       new = quote(missing_loglik(fit, Y_na, per_person = TRUE, na_method = "expansion")),
       message = "'method' is deprecated in missing_loglik(): use 'na_method'"),
  list(old = quote(pokav_rotate(fit, method = "varimax", se = FALSE)),
       new = quote(pokav_rotate(fit, rotation = "varimax", se = FALSE)),
       message = "'method' is deprecated in pokav_rotate(): use 'rotation'"),
  list(old = quote({set.seed(2); pokav_fit_stats(fit, method = "sampler", draws = 400)}),
       new = quote({set.seed(2); pokav_fit_stats(fit, method = "sampler", nsim = 400)}),
       message = "'draws' is deprecated in pokav_fit_stats(): use 'nsim'"))

test_that("every old argument name gives the new name's result and a deprecation warning naming it", {
  for (case in renamed) {
    label <- deparse(case$old)[1]
    old <- with_deprecations(eval(case$old))
    new <- with_deprecations(eval(case$new))
    expect_identical(old$messages, case$message, label = label)
    expect_identical(new$messages, character(0), label = label)
    expect_identical(comparable(old$value), comparable(new$value), label = label)
  }
})

test_that("an old name with its new one, or an unknown name, is refused", {
  expect_error(pokav(Y, K = 2, show = FALSE, progress = FALSE),
               "give 'progress' to pokav(), not both it and its old name 'show'", fixed = TRUE)
  expect_error(missing_loglik(fit, Y_na, method = "exact", na_method = "exact"),
               "give 'na_method' to missing_loglik(), not both it and its old name 'method'", fixed = TRUE)
  expect_error(pokav(Y, K = 2, shows = FALSE), "pokav() has no argument 'shows'", fixed = TRUE)
  expect_error(pokav_rotate(fit, "varimax", TRUE, 1), "pokav_rotate() has no argument for unnamed extra values",
               fixed = TRUE)
})

test_that("the route for missing responses is exact by default everywhere", {
  expect_identical(missing_loglik(fit, Y_na), missing_loglik(fit, Y_na, na_method = "exact"))
  expect_identical(eval(formals(missing_loglik)$na_method)[1], eval(formals(pokav)$na_method)[1])
  expect_error(missing_loglik(fit, Y_na, T = matrix(0, 300, 2)),
               "give na_method = \"expansion\" with it", fixed = TRUE)
})

test_that("the lasso path's Newton steps have a setting of their own, apart from the L-BFGS iterations", {
  control <- pokav_control()
  expect_identical(control$max_newton_steps, 2000L)
  # The L-BFGS limit no longer bounds the Newton steps of the path.
  short_lbfgs <- pokav_lasso(Y, K = 1, nlambda = 3, start = path$start, progress = FALSE, threads = 1,
                             control = pokav_control(max_iterations = 1))
  expect_true(short_lbfgs$converged)
  expect_identical(short_lbfgs$path$iterations, path$path$iterations)
})

test_that("the print methods take significant digits", {
  expect_identical(eval(formals(pokav:::print.pokav)$digits), max(3L, getOption("digits") - 3L))
  for (method in c("print.pokav", "print.pokav_bootstrap", "print.pokav_cv", "print.pokav_fit_stats",
                   "print.pokav_lasso", "print.pokav_latent", "print.pokav_refit", "print.pokav_rotation",
                   "print.summary.pokav")) {
    expect_identical(deparse(formals(getFromNamespace(method, "pokav"))$digits),
                     "max(3L, getOption(\"digits\") - 3L)", label = method)
  }
  loadings <- capture.output(print(fit, digits = 2))
  row <- loadings[grep("^item1 ", loadings)]
  expect_identical(as.numeric(strsplit(trimws(row), " +")[[1]][-1]),
                   unname(signif(c(fit$A[1, ], fit$b[1]), 2)))
})
