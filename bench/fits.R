# Quality and speed of pokav()'s fits, cell by cell: the four models x N x J
# with K = 3 (and P = 3 covariates). Prints a table and writes
# bench/fits-results.md. QUICK=1 runs N = 2000 only.
#
# Quality: each fit's objective (the summed negative pseudo-log-likelihood)
# against the best known objective of its cell, from a reference run with
# far tighter settings started from the fit's result: pokav() without its
# stopping tests, then optim's L-BFGS-B with factr = 1, pgtol = 0.
#
# Speed: the seconds pokav() takes against the seconds optim's L-BFGS-B
# (factr = 1, pgtol = 0) needs to first reach the target objective, the best
# known plus 1e-7 of its size, from pokav()'s own default start, on the same
# objective written in vectorised R (bench/common.R). Both run in this
# process, side by side, with the same BLAS; optim is given at most `cap`
# times pokav()'s time, and a cell where it did not get there reports the
# ratio as "> cap".
#
# Usage: Rscript bench/fits.R
#   THREADS=n     pokav()'s threads (default 1); OPENBLAS_NUM_THREADS as wanted
#   ROUTE=low_rank  optim on the model written with low-rank products
#   CAP=c         optim gets at most c times pokav()'s seconds to the target (4)
#   RESULTS=file  the results file's name, in bench/ (fits-results.md)

suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
K <- 3
P <- 3
source(file.path(bench_dir, "common.R"))
quick <- quick_run()

variants <- c(base = "AM_IRT_cpp3", covariate = "AM_IRT_cpp2", factor = "AM_IRT_cpp22",
              factor_covariate = "AM_IRT_cpp4")
has_factor <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = FALSE, AM_IRT_cpp22 = TRUE, AM_IRT_cpp4 = TRUE)
has_covariates <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = TRUE, AM_IRT_cpp22 = FALSE, AM_IRT_cpp4 = TRUE)
cap <- as.numeric(Sys.getenv("CAP", "4"))
target_gap <- 1e-7
threads <- as.integer(Sys.getenv("THREADS", "1"))
low_rank <- Sys.getenv("ROUTE") == "low_rank"
results_file <- Sys.getenv("RESULTS", "fits-results.md")

cells <- expand.grid(variant = names(variants), J = c(20, 100),
                     N = if (quick) 2000 else c(2000, 20000, 200000),
                     stringsAsFactors = FALSE)

fit_cell <- function(variant, N, J) {
  driver <- variants[[variant]]
  data <- simulate(N, J, seed = N + J)
  factor <- has_factor[[driver]]
  X <- if (has_covariates[[driver]]) data$X
  Q <- if (factor) data$Q else data$ones
  fit <- pokav(data$Y, K = K, X = X, factor = factor, Q = Q, progress = FALSE, threads = threads)

  # The reference: the same fit pushed until the line search gives up, then
  # optim's tightest run from there, with an evaluation budget.
  tight <- suppressWarnings(pokav(data$Y, K = K, X = X, factor = factor, Q = Q, start = fit,
                                  control = list(gradient_tol = 0, decrease_tol = 0, past = 0),
                                  progress = FALSE, threads = threads))
  route <- r_route(driver, data, low_rank)
  route$start()
  reference <- optim(route$pack(tight), route$fn, route$gr, method = "L-BFGS-B",
                     control = list(factr = 1, pgtol = 0, maxit = if (N > 50000) 30 else 200))
  best <- min(fit$neg_loglik, tight$neg_loglik, reference$value)
  target <- best + target_gap * abs(best)

  # pokav()'s seconds to the target: the iteration that first reached it,
  # read off the status line of the same fit, then the fit stopped there.
  trace <- utils::capture.output(pokav(data$Y, K = K, X = X, factor = factor, Q = Q, progress = TRUE,
                                                threads = threads))
  steps <- regmatches(trace, gregexpr("Iteration [0-9]+: objective [-0-9.e+]+", trace))[[1]]
  values <- as.numeric(sub(".*objective ", "", steps))
  reached <- which(values <= target)[1]
  to_target <- if (is.na(reached)) NA else
    suppressWarnings(pokav(data$Y, K = K, X = X, factor = factor, Q = Q, progress = FALSE,
                           control = list(max_iterations = reached), threads = threads))$optim$elapsed

  # optim from pokav()'s own start until it first reaches the target, or
  # until it has used `cap` times the fit's seconds to it.
  budget <- cap * to_target
  route$start()
  started <- now()
  tryCatch(optim(route$pack(fit$start), function(v) {
    value <- route$fn(v)
    if (value <= target || now() - started > budget) stop(structure(class = c("done", "error", "condition"), list(message = "done", call = NULL)))
    value
  }, route$gr, method = "L-BFGS-B", control = list(factr = 1, pgtol = 0, maxit = 100000)),
  done = function(e) NULL)
  optim_seconds <- route$time_to(target)
  optim_evaluations <- which(route$values() <= target)[1]
  data.frame(variant = variant, N = N, J = J, status = fit$optim$status_name,
             iterations = fit$optim$iterations, evaluations = fit$optim$evaluations,
             objective = fit$neg_loglik, best = best,
             gap = fit$neg_loglik - best, relative_gap = (fit$neg_loglik - best) / abs(best),
             seconds = fit$optim$elapsed, to_target = to_target, target_iteration = reached,
             optim_seconds = optim_seconds, optim_evaluations = optim_evaluations,
             ratio = if (is.na(optim_seconds)) NA else optim_seconds / to_target,
             per_evaluation_ratio = (route$per_evaluation()) /
               (fit$optim$elapsed / fit$optim$evaluations))
}

rows <- list()
for (i in seq_len(nrow(cells))) {
  cell <- cells[i, ]
  row <- fit_cell(cell$variant, cell$N, cell$J)
  rows[[i]] <- row
  cat(sprintf("%-17s N %6d J %3d  %-24s it %4d ev %4d  gap %.2e  pokav %6.2fs, to target %6.2fs (it %d)  optim %s  ratio %s\n",
              row$variant, row$N, row$J, row$status, row$iterations, row$evaluations,
              row$relative_gap, row$seconds, row$to_target, row$target_iteration,
              if (is.na(row$optim_seconds)) sprintf("> %.1fs", cap * row$to_target) else sprintf("%.2fs", row$optim_seconds),
              if (is.na(row$ratio)) sprintf("> %g", cap) else sprintf("%.1f", row$ratio)))
}
results <- do.call(rbind, rows)

lines <- c(results_header("Fits of pokav() against optim's L-BFGS-B", script),
           sprintf("pokav threads: %d; BLAS threads: %s; optim's route: %s.", threads,
                   Sys.getenv("OPENBLAS_NUM_THREADS", "default"),
                   if (low_rank) "low-rank products" else "J x J products"),
           "K = 3, P = 3 covariates, data from bench/common.R. Gap: the fit's objective above the best known one, relative to its size (target <= 1e-7). To target: pokav()'s seconds until it first reached the target objective (best known + 1e-7 of its size), measured by stopping the same fit at that iteration. Ratio: optim's seconds to the target over pokav()'s (target >= 3); \"> c\": optim had not reached it after c times pokav()'s time. Per evaluation: optim's R evaluation over pokav()'s seconds per evaluation (optimiser overhead included).",
           "",
           "| model | N | J | status | iterations | evaluations | relative gap | pokav s | pokav s to target | optim s to target | ratio | per evaluation |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|")
for (i in seq_len(nrow(results))) {
  r <- results[i, ]
  lines <- c(lines, sprintf("| %s | %d | %d | %s | %d | %d | %.1e | %.2f | %.2f | %s | %s | %.1f |",
                            r$variant, r$N, r$J, r$status, r$iterations, r$evaluations,
                            r$relative_gap, r$seconds, r$to_target,
                            if (is.na(r$optim_seconds)) sprintf("> %.1f", cap * r$to_target) else sprintf("%.2f", r$optim_seconds),
                            if (is.na(r$ratio)) sprintf("> %g", cap) else sprintf("%.1f", r$ratio),
                            r$per_evaluation_ratio))
}
writeLines(lines, results_path(bench_dir, results_file))
cat(lines, sep = "\n")
