# The false-convergence and divergence cases of the honest-results work:
# each fit must end converged at the optimum, or not converged with its
# cause named. Writes bench/honest-convergence-results.md. Nine small fits,
# so QUICK=1 runs them as they are.
suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(dirname(script), "common.R"))
# with_warnings() and the one-factor items of the tests.
source(file.path(dirname(script), "..", "tests", "testthat", "helper-honest.R"))
set.seed(1)
A9 <- cbind(c(1, 0.9, 1.1, 0.8, 1, 0, 0.1, 0, 0.2), c(0, 0.1, 0, 0.2, 0.3, 1, 0.9, 1.1, 0.8))
Y9 <- simulate_responses(1000, A9, b = -rowSums(A9 %*% t(A9)))
optimum9 <- pokav(Y9, K = 2, progress = FALSE)
items6 <- one_factor_items()
Y6 <- items6$Y
single <- items6$single
settings <- c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L))
cases <- list(
  "9 items, K = 2, start b = 1e10" = function() pokav(Y9, K = 2, start = list(b = rep(1e10, 9)), progress = FALSE),
  "9 items, K = 2, start A = 1e6" = function() pokav(Y9, K = 2, start = list(A = matrix(1e6, 9, 2)), progress = FALSE),
  "9 items, K = 2, start at the optimum" = function() pokav(Y9, K = 2, start = optimum9, progress = FALSE),
  "9 items, fit_model with b[1] = Inf" = function() {
    start <- list(A = optimum9$A, b = replace(optimum9$b, 1, Inf), Q = matrix(1, 9, 2))
    r <- .Call("pokav_fit_model", unname(Y9), pokav:::native_model(start), pokav:::native_covariates(NULL, 1000),
               settings, PACKAGE = "pokav")
    list(optim = list(status_name = r$status_name, iterations = r$iterations), converged = r$converged,
         neg_loglik = r$neg_loglik)
  },
  "6 one-factor items, K = 2" = function() pokav(Y6, K = 2, progress = FALSE),
  "6 one-factor items, K = 2, max_iterations = 20000" = function()
    pokav(Y6, K = 2, control = pokav_control(max_iterations = 20000), progress = FALSE),
  "6 items, item1 with a single 1, K = 1" = function() pokav(single, K = 1, progress = FALSE),
  "7 items, item1 copied, K = 2" = function() pokav(cbind(Y6, copy = Y6[, 1]), K = 2, progress = FALSE),
  "7 items, item1 mirrored, K = 2" = function() pokav(cbind(Y6, mirror = 1 - Y6[, 1]), K = 2, progress = FALSE))
rows <- list()
for (name in names(cases)) {
  run <- with_warnings(cases[[name]]())
  fit <- run$value
  warnings <- run$warnings
  named <- if (!is.null(fit$optim$diverging)) {
    d <- fit$optim$diverging
    pokav:::quoted(unique(c(d$item, stats::na.omit(d$partner))))
  } else ""
  gap <- if (grepl("^9", name) && is.finite(fit$neg_loglik)) fit$neg_loglik - optimum9$neg_loglik else NA
  warning_text <- grep("did not converge", warnings, value = TRUE)
  rows[[name]] <- data.frame(case = name, status = fit$optim$status_name, iterations = fit$optim$iterations,
                             converged = fit$converged,
                             objective_above_optimum = if (is.na(gap)) "" else format(signif(gap, 3)),
                             named = named,
                             warning = if (length(warning_text)) sub("^the fit did not converge after [0-9]+ iterations: ", "", warning_text[1]) else "")
}
table <- do.call(rbind, rows)
print(table[, 1:6])
writeLines(c(results_header("False convergence and divergence", script),
             "Each case ends converged at the optimum, or not converged with its cause named.", "",
             "| case | status | iterations | converged | objective above the optimum | items named | warning |",
             "|---|---|---|---|---|---|---|",
             apply(table, 1, function(r) paste0("| ", paste(gsub("\\|", "/", trimws(r)), collapse = " | "), " |"))),
           results_path(dirname(script), "honest-convergence-results.md"))
