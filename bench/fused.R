# Benchmark of the fused evaluation of pokav()'s fit: its speed against the
# dense evaluation at the same thread count, the reproducibility of fits
# over thread counts and BLAS threads, and the peak memory of a fit. Writes
# bench/fused-results.md (QUICK=1 for a short run: N = 5000, 3 repetitions,
# up to 4 threads, fits of at most 100 iterations).
#
# Every speed figure is a ratio of two timings taken side by side in the
# same child process, alternating the routes, as the median over the
# repetitions with the minimum and maximum beside it. Each thread count runs
# in a child R process of its own with OpenBLAS limited to that many threads
# (OPENBLAS_NUM_THREADS is read when OpenBLAS starts), so that the dense
# evaluation, whose products are OpenBLAS's, gets the same threads as the
# fused pass, which uses no BLAS. The evaluations are timed inside the
# package (the "seconds" of the evaluation entry), without the conversion of
# the arguments.
#
# Usage: Rscript bench/fused.R                     (everything)
#        Rscript bench/fused.R part NAME OUT        (one part; used internally)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
quick <- quick_run()
args <- commandArgs(trailingOnly = TRUE)

N <- if (quick) 5000 else 50000
J <- 100
K <- 3
P <- 3
repetitions <- if (quick) 3 else 15
thread_counts <- if (quick) c(1, 2, 4) else c(1, 2, 4, 8)
memory_N <- if (quick) 20000 else 100000
fit_iterations <- if (quick) 100 else 500

entry <- function(name, ...) .Call(paste0("pokav_", name), ..., PACKAGE = "pokav")

# Responses from a K-factor model whose items load mainly on one factor each,
# with loadings scaled so that no item is nearly constant.
simulate_data <- function(N, J, seed) {
  set.seed(seed)
  A <- matrix(0.05, J, K)
  A[cbind(seq_len(J), rep_len(seq_len(K), J))] <- 2.5 / sqrt(J)
  X <- matrix(rnorm(N * P), N, P)
  beta <- matrix(rnorm(P * J, sd = 0.3), P, J)
  Y <- pokav::simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = beta, X = X)
  list(Y = Y, X = X)
}

# A point of every block, away from the optimum.
point_of <- function(J, factor, covariates, seed = 3) {
  set.seed(seed)
  Q <- matrix(1, J, K)
  if (factor) Q[upper.tri(Q)] <- 0
  B <- diag(K)
  if (factor) B[lower.tri(B)] <- 0.2
  list(A = matrix(rnorm(J * K, sd = 0.3), J, K) * Q, b = rnorm(J, -1), B = B,
       beta = if (covariates) matrix(rnorm(P * J, sd = 0.2), P, J) else matrix(0, 0, J), Q = Q)
}

evaluate <- function(p, data, factor, covariates, route, threads) {
  model <- pokav:::native_model(list(A = p$A, b = p$b, Q = p$Q, B = if (factor) p$B,
                                     beta = if (covariates) p$beta))
  entry("model_evaluation", data$Y, model, pokav:::native_covariates(if (covariates) data$X, nrow(data$Y)),
        list(threads = as.integer(threads), route = as.integer(route)))
}

variants <- list(base = c(factor = FALSE, covariates = FALSE),
                 factor_covariate = c(factor = TRUE, covariates = TRUE))

# ---------------------------------------------------------------------------
# Part "evaluation:T": seconds of one evaluation by the three routes at T
# threads (OpenBLAS at T threads for the dense ones), alternating.

part_evaluation <- function(threads) {
  data <- simulate_data(N, J, seed = 1)
  rows <- list()
  for (name in names(variants)) {
    v <- variants[[name]]
    p <- point_of(J, v[["factor"]], v[["covariates"]])
    for (route in 0:2) evaluate(p, data, v[["factor"]], v[["covariates"]], route, threads)
    for (r in seq_len(repetitions)) {
      s <- vapply(0:2, function(route) {
        evaluate(p, data, v[["factor"]], v[["covariates"]], route, threads)$seconds
      }, 0)
      rows[[length(rows) + 1]] <- data.frame(variant = name, threads = threads, repetition = r,
                                             dense = s[1], fused = s[2], dense_kept = s[3])
    }
  }
  do.call(rbind, rows)
}

# ---------------------------------------------------------------------------
# Part "fit:T": the fits at T threads (OpenBLAS at the threads the parent
# gives), from a start given to the fit and from the default start, and the
# two routes' evaluations at the start and the end point of each fit.

part_fit <- function(threads) {
  data <- simulate_data(N, J, seed = 2)
  fits <- list()
  for (name in names(variants)) {
    v <- variants[[name]]
    given <- point_of(J, v[["factor"]], v[["covariates"]])
    starts <- list(given = given[c("A", "b", if (v[["factor"]]) "B", if (v[["covariates"]]) "beta")],
                   default = NULL)
    for (start_name in names(starts)) {
      # The factor model converges slowly on these data; its runs stop at the
      # iteration limit, which the table shows.
      seconds <- system.time(fit <- suppressWarnings(pokav::pokav(
        data$Y, K = K, X = if (v[["covariates"]]) data$X, factor = v[["factor"]],
        start = starts[[start_name]], progress = FALSE, threads = threads,
        control = list(max_iterations = fit_iterations))))[["elapsed"]]
      kept <- fit[c("A", "b", "B", "beta", "neg_loglik", "converged")]
      kept$iterations <- fit$optim$iterations
      kept$evaluations <- fit$optim$evaluations
      kept$gradient_norm <- fit$optim$gradient_norm
      # The routes at the end point (the objective; the gradient is near 0
      # there) and at the start of the fit (the gradient).
      at <- function(q) list(A = q$A, b = q$b, B = if (is.null(q$B)) diag(K) else q$B,
                             beta = if (is.null(q$beta)) matrix(0, 0, J) else q$beta, Q = fit$Q)
      routes <- function(q) lapply(c(dense = 0, fused = 1), function(route) {
        evaluate(at(q), data, v[["factor"]], v[["covariates"]], route, if (route == 0) 1 else threads)
      })
      end <- routes(fit)
      begin <- routes(fit$start)
      blocks <- setdiff(names(begin$dense), c("objective", "seconds", "interactions"))
      kept$objective_difference <-
        abs(end$fused$objective - end$dense$objective) / abs(end$dense$objective)
      kept$gradient_difference <- max(vapply(blocks, function(b) {
        max(abs(begin$fused[[b]] - begin$dense[[b]])) / max(abs(begin$dense[[b]]))
      }, 0))
      kept$start <- fit$start
      kept$seconds <- seconds
      fits[[paste(name, start_name)]] <- kept
    }
  }
  fits
}

# ---------------------------------------------------------------------------
# Part "memory": the peak resident memory of a fit at N = 100000, J = 100,
# called at the entry point with the matrices that R already holds and
# through pokav(). A first fit warms the session up; the high-water mark is
# restarted just before each measured fit.

status_value <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  1024 * as.numeric(gsub("[^0-9]", "", line))
}

part_memory <- function() {
  data <- simulate_data(memory_N, J, seed = 7)
  Y <- data$Y
  storage.mode(Y) <- "double"
  p <- point_of(J, FALSE, FALSE)
  fit_entry <- function(iterations) {
    entry("fit_model", Y, pokav:::native_model(p[c("A", "b", "Q")]), pokav:::native_covariates(NULL, nrow(Y)),
          c(pokav:::lbfgs_settings(pokav::pokav_control(max_iterations = iterations)),
            list(show = FALSE, threads = 2L)))
  }
  fit_entry(1)
  invisible(gc())
  before <- status_value("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  fit_entry(5)
  entry_peak <- status_value("VmHWM")
  invisible(gc())
  before_pokav <- status_value("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  suppressWarnings(pokav::pokav(Y, K = K, progress = FALSE, threads = 2,
                                control = list(max_iterations = 5)))
  pokav_peak <- status_value("VmHWM")
  list(Y_bytes = 8 * length(Y), before = before, entry_peak = entry_peak,
       before_pokav = before_pokav, pokav_peak = pokav_peak)
}

run_part <- function(name, out) {
  suppressPackageStartupMessages(library(pokav))
  fields <- strsplit(name, ":")[[1]]
  value <- switch(fields[1],
                  evaluation = part_evaluation(as.integer(fields[2])),
                  fit = part_fit(as.integer(fields[2])),
                  memory = part_memory())
  saveRDS(value, out)
}

if (length(args) == 3 && args[1] == "part") {
  run_part(args[2], args[3])
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# The parent: run the parts, write the tables.

started <- as.double(Sys.time())
work <- tempfile("pokav-fused-bench")
dir.create(work)
run_child <- function(name, blas_threads) {
  message(sprintf("%5.1f min: %s, OpenBLAS at %d threads",
                  (as.double(Sys.time()) - started) / 60, name, blas_threads))
  out <- file.path(work, paste0(gsub(":", "-", name), "-", blas_threads, ".rds"))
  env <- c(OPENBLAS_NUM_THREADS = blas_threads, OMP_NUM_THREADS = 1,
           R_LIBS = paste(.libPaths(), collapse = ":"))
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "part", name, shQuote(out)),
                    env = paste0(names(env), "=", shQuote(env)))
  if (status != 0 || !file.exists(out)) stop("benchmark part ", name, " failed")
  readRDS(out)
}

evaluations <- do.call(rbind, lapply(thread_counts, function(t) run_child(paste0("evaluation:", t), t)))
fit_runs <- list()
for (t in thread_counts) fit_runs[[sprintf("threads %d, OpenBLAS 1", t)]] <- run_child(paste0("fit:", t), 1)
fit_runs[["threads 2, OpenBLAS 8"]] <- run_child("fit:2", 8)
memory <- run_child("memory", 1)

summary_of <- function(x) sprintf("%.2f [%.2f, %.2f]", median(x), min(x), max(x))
ms <- function(x) sprintf("%.1f", 1000 * median(x))
markdown <- function(frame) {
  header <- paste("|", paste(names(frame), collapse = " | "), "|")
  rule <- paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|")
  body <- apply(frame, 1, function(row) paste("|", paste(row, collapse = " | "), "|"))
  c(header, rule, body, "")
}

speed <- do.call(rbind, lapply(split(evaluations, list(evaluations$variant, evaluations$threads), drop = TRUE), function(e) {
  data.frame(variant = e$variant[1], threads = e$threads[1],
             "dense (ms)" = ms(e$dense), "dense, kept workspace (ms)" = ms(e$dense_kept),
             "fused (ms)" = ms(e$fused),
             "dense / fused" = summary_of(e$dense / e$fused),
             "dense / dense kept" = summary_of(e$dense / e$dense_kept),
             "fused at 1 thread / fused" = "", check.names = FALSE)
}))
speed <- speed[order(speed$variant, speed$threads), ]
for (v in unique(speed$variant)) {
  one <- evaluations[evaluations$variant == v & evaluations$threads == 1, "fused"]
  for (t in thread_counts) {
    these <- evaluations[evaluations$variant == v & evaluations$threads == t, "fused"]
    speed[speed$variant == v & speed$threads == t, "fused at 1 thread / fused"] <-
      sprintf("%.2f", median(one) / median(these))
  }
}

reference <- fit_runs[[1]]
reproducible <- do.call(rbind, lapply(names(fit_runs), function(run) {
  do.call(rbind, lapply(names(reference), function(case) {
    a <- fit_runs[[run]][[case]]
    r <- reference[[case]]
    # The fit itself; the start and the routes' differences (the dense
    # route's products are OpenBLAS's) are shown beside it.
    compared <- c("A", "b", "B", "beta", "neg_loglik", "converged", "iterations", "evaluations",
                  "gradient_norm")
    data.frame(run = run, "variant, start" = case,
               "same start" = identical(a$start, r$start),
               "fit identical to threads 1, OpenBLAS 1" = identical(a[compared], r[compared]),
               iterations = a$iterations, converged = a$converged,
               "-l" = sprintf("%.10f", a$neg_loglik),
               "objective at the end: |fused - dense| / |dense|" = sprintf("%.1e", a$objective_difference),
               "gradient at the start: max |fused - dense| / max |dense|" = sprintf("%.1e", a$gradient_difference),
               "fit (s)" = sprintf("%.2f", a$seconds), check.names = FALSE)
  }))
}))

cores <- parallel::detectCores()
lines <- c(
  results_header("The fused evaluation of pokav()'s fit", script),
  if (cores < max(thread_counts)) c(sprintf("%d cores seen by R: %d and more threads share them.", cores, cores + 1), ""),
  sprintf("### 1. One evaluation at N = %d, J = %d, K = %d (P = %d covariates in the model with them)", N, J, K, P),
  "",
  "Median milliseconds of one evaluation; ratios as median [min, max] over the repetitions,",
  "each taken side by side in one process. The dense evaluation is the one the native fit used",
  "before (M*Y' and Y'*R through OpenBLAS at the same number of threads, a fresh J x N",
  "workspace); \"kept workspace\" is the same with the workspace of an earlier evaluation, as the",
  "frozen drivers now run it. The fused pass uses no BLAS.",
  "",
  markdown(speed),
  "### 2. Reproducibility of fits",
  "",
  sprintf("Fits of pokav() on one data set of N = %d, J = %d, K = %d at each thread count (OpenBLAS at", N, J, K),
  "1 thread) and at 2 threads with OpenBLAS at 1 and 8 threads, each in its own process; compared",
  "with identical() on A, b, B, beta, -l, convergence, iterations, evaluations and the final",
  "gradient norm; \"given\" fits start from one fixed point, \"default\" ones from pokav()'s default",
  "start (computed in R, with eigen() of cor(Y) through LAPACK). The fused evaluation is compared",
  "with the dense one at each fit's end point (the objective) and at its start (the gradient,",
  "which is near 0 at the end).",
  "",
  markdown(reproducible),
  sprintf("### 3. Peak memory of a fit at N = %d, J = %d (5 iterations)", memory_N, J),
  "",
  "Resident memory of the R process beyond what it held before the fit (VmHWM after the",
  "high-water mark was restarted, less VmRSS before), in units of the size of Y as doubles",
  sprintf("(%.0f MB). The entry point receives the double matrix that R holds; pokav() adds its own", memory$Y_bytes / 2^20),
  "checks and copies in R.",
  "",
  markdown(data.frame(
    call = c("fit_model entry point", "pokav()"),
    "peak beyond before (MB)" = sprintf("%.0f", c(memory$entry_peak - memory$before,
                                                  memory$pokav_peak - memory$before_pokav) / 2^20),
    "(peak - before) / Y" = sprintf("%.2f", c(memory$entry_peak - memory$before,
                                              memory$pokav_peak - memory$before_pokav) / memory$Y_bytes),
    check.names = FALSE)))
writeLines(lines, results_path(bench_dir, "fused-results.md"))
cat(lines, sep = "\n")
