# Benchmarks of the low-level interface, the four AM_IRT_cpp* drivers and
# the dense kernels (which pokav() itself does not run), against the floor
# of their work and against what an R user would write instead. Run by
# `make bench` (QUICK=1 for a short run); prints the tables and writes them
# to bench/low-level-results.md.
#
# Every figure is a ratio of two timings taken side by side in the same
# process and repetition, reported as the median over the repetitions with
# the minimum and maximum beside it, so that the load of a shared machine
# cancels as far as it can. Each part runs in a child R process of its own,
# once with OpenBLAS and once with Debian's reference BLAS (chosen per
# process through the library path; the system's alternatives are left
# alone), with OpenBLAS limited to two threads.
#
# The evaluations of a fit are counted and timed by bench/evaluation-counter.c,
# preloaded into the child: it stands in for the optimiser's exported entry
# `lbfgs`, wraps the driver's evaluation callback and hands over to the
# package's own `lbfgs`, so the package carries no benchmark hook.
#
# Usage: Rscript bench/low-level.R                     (everything)
#        Rscript bench/low-level.R part NAME BLAS OUT  (one part; used internally)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
quick <- quick_run()
args <- commandArgs(trailingOnly = TRUE)

drivers <- c("AM_IRT_cpp3", "AM_IRT_cpp2", "AM_IRT_cpp22", "AM_IRT_cpp4")
has_factor <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = FALSE, AM_IRT_cpp22 = TRUE, AM_IRT_cpp4 = TRUE)
has_covariates <- c(AM_IRT_cpp3 = FALSE, AM_IRT_cpp2 = TRUE, AM_IRT_cpp22 = FALSE, AM_IRT_cpp4 = TRUE)
K <- 3
P <- 3
memory_N <- 100000
memory_J <- 100
memory_limit <- 4 * 2^30

# ---------------------------------------------------------------------------
# Shared by the parts

entry <- function(name, ...) .Call(paste0("pokav_", name), ..., PACKAGE = "pokav")

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

# Seconds per call of f, calling it until at least min_seconds have passed.
timed <- function(f, min_seconds) {
  calls <- 0
  start <- now()
  repeat {
    f()
    calls <- calls + 1
    elapsed <- now() - start
    if (elapsed >= min_seconds) break
  }
  list(per_call = elapsed / calls, calls = calls)
}
seconds <- function(f, min_seconds) timed(f, min_seconds)$per_call

# A start for every block, with all loadings at `loading` (in the fits with
# B only those where Q is 1, the free ones) and all intercepts at
# `intercept`. The fits against optim start from 0.1 and 0; the timing of
# evaluations starts from 0.5 and 0.5, where the first line search of every
# fit needs few trials, so that the timing runs make few evaluations.
start_of <- function(driver, data, loading = 0.1, intercept = 0) {
  J <- ncol(data$Y)
  A <- if (has_factor[[driver]]) loading * data$Q else matrix(loading, J, K)
  list(A = A, b = rep(intercept, J), B = diag(K), beta = matrix(0, P, J))
}

mask_of <- function(driver, data) if (has_factor[[driver]]) data$Q else data$ones

call_fit <- function(driver, p, data, max_iterations) {
  Y <- data$Y
  Q <- mask_of(driver, data)
  settings <- list(0L, 0, 0L, as.integer(max_iterations))
  arguments <- switch(driver,
                      AM_IRT_cpp3 = list(p$A, p$b, Y, Q),
                      AM_IRT_cpp2 = list(p$A, p$b, p$beta, data$X, Y, Q),
                      AM_IRT_cpp22 = list(p$A, p$b, p$B, Y, Q),
                      AM_IRT_cpp4 = list(p$A, p$b, p$B, p$beta, Y, Q, data$X))
  quiet(do.call(entry, c(driver, arguments, settings)))
}

# Evaluations made and seconds spent in the evaluation callbacks since the
# last call (the counter is reset by reading it), and the status of the last
# optimiser run.
evaluation_counts <- function() {
  counts <- .C("evaluation_counts", counts = double(3))$counts
  list(evaluations = counts[1], seconds = counts[2], status = counts[3])
}

status_value <- function(name) {
  line <- grep(paste0("^", name, ":"), readLines("/proc/self/status"), value = TRUE)
  as.double(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}

# ---------------------------------------------------------------------------
# Part "evaluation": the floor, the kernels and the four callbacks per cell.

evaluation_cells <- function(blas) {
  cells <- if (quick) {
    expand.grid(N = c(2000, 20000), J = c(20, 100))
  } else {
    expand.grid(N = c(2000, 20000, 100000), J = c(20, 100, 300))
  }
  cells$needs <- 12 * 8 * cells$N * cells$J
  # The reference BLAS needs about a minute per evaluation-heavy repetition
  # at the largest cells; they would not fit the time budget.
  work_limit <- if (quick) 1e7 else 2.5e8
  cells$skip <- ifelse(cells$needs > memory_limit, "needs more than 4 GB",
                       ifelse(blas == "reference" & cells$N * cells$J^2 > work_limit,
                              "reference BLAS: beyond the time budget", ""))
  cells[order(cells$N, cells$J), ]
}

measure_cell <- function(N, J, reps) {
  data <- simulate(N, J, seed = N + J)
  Y <- data$Y
  # The point of the floor and the kernels: loadings near 0.1 with some
  # spread, intercepts and coefficients around 0, so that eta varies.
  set.seed(1)
  A <- matrix(0.1 + rnorm(J * K, sd = 0.05), J, K)
  b <- rnorm(J, sd = 0.3)
  S <- diag(b)
  beta <- matrix(rnorm(P * J, sd = 0.1), P, J)
  M <- tcrossprod(A) + S
  d <- diag(M)
  M0 <- M
  diag(M0) <- 0
  E <- tcrossprod(M0, Y) + 0.5 * d
  R <- Y - t(1 / (1 + exp(-E)))
  W <- exp(E) + 1
  X <- data$X
  # Each timing lasts at least this long, so that small cells are timed
  # over many calls.
  least <- if (quick) 0.02 else 0.05
  fit_least <- if (quick) 0.05 else 0.2
  one <- function() {
    t <- list(
      product_E = seconds(function() tcrossprod(M0, Y), least),
      product_G = seconds(function() crossprod(Y, R), least),
      exp_pass = seconds(function() exp(E), least),
      log_pass = seconds(function() log(W), least),
      product_U = seconds(function() X %*% beta, least),
      product_XR = seconds(function() crossprod(X, R), least),
      neg_loglik_cpp = seconds(function() entry("neg_loglik_cpp", A, S, Y), least),
      grad_A_cpp = seconds(function() entry("grad_A_cpp", A, S, data$ones, Y), least),
      grad_S_cpp = seconds(function() entry("grad_S_cpp", A, S, Y), least))
    for (driver in drivers) {
      start <- start_of(driver, data, 0.5, 0.5)
      evaluation_counts()
      fit <- timed(function() call_fit(driver, start, data, 1), fit_least)
      counts <- evaluation_counts()
      t[[paste0(driver, "_callback")]] <- counts$seconds / counts$evaluations
      t[[paste0(driver, "_fit")]] <- fit$per_call * fit$calls / counts$evaluations
      t[[paste0(driver, "_evaluations")]] <- counts$evaluations / fit$calls
    }
    as.data.frame(t)
  }
  do.call(rbind, lapply(seq_len(reps), function(r) one()))
}

part_evaluation <- function(blas) {
  cells <- evaluation_cells(blas)
  reps <- if (quick) 3 else 5
  runs <- list()
  for (i in seq_len(nrow(cells))) {
    cell <- cells[i, ]
    if (cell$skip != "") next
    cell_reps <- if (!quick && cell$N * cell$J^2 > 1e9) 3 else reps
    message(sprintf("  [%s] evaluation N = %d, J = %d", blas, cell$N, cell$J))
    runs[[length(runs) + 1]] <- cbind(N = cell$N, J = cell$J, measure_cell(cell$N, cell$J, cell_reps))
    gc()
  }
  list(blas = loaded_blas(), cells = cells, runs = do.call(rbind, runs))
}

# ---------------------------------------------------------------------------
# Part "fits": each fit to convergence against stats::optim's L-BFGS-B on
# the same objective and gradient written in vectorised R.

fit_plan <- function(blas) {
  if (quick) {
    plan <- expand.grid(driver = drivers, N = 2000, J = 20, stringsAsFactors = FALSE)
    if (blas == "reference") plan <- plan[plan$driver == "AM_IRT_cpp3", ]
    return(cbind(plan, reps = 1))
  }
  plan <- rbind(expand.grid(driver = drivers, N = c(2000, 20000), J = 20, stringsAsFactors = FALSE),
                expand.grid(driver = drivers, N = 2000, J = 100, stringsAsFactors = FALSE),
                data.frame(driver = "AM_IRT_cpp3", N = 20000, J = 100))
  if (blas == "reference") plan <- plan[plan$J == 20 & (plan$N == 2000 | plan$driver == "AM_IRT_cpp3"), ]
  cbind(plan, reps = ifelse(plan$N * plan$J <= 40000, 3, 2))
}

part_fits <- function(blas) {
  plan <- fit_plan(blas)
  rows <- list()
  for (i in seq_len(nrow(plan))) {
    cell <- plan[i, ]
    message(sprintf("  [%s] fit %s N = %d, J = %d", blas, cell$driver, cell$N, cell$J))
    data <- simulate(cell$N, cell$J, seed = cell$N + cell$J)
    start <- start_of(cell$driver, data)
    route <- r_route(cell$driver, data)
    for (r in seq_len(cell$reps)) {
      evaluation_counts()
      t0 <- now()
      fit <- call_fit(cell$driver, start, data, 0)
      fit_seconds <- now() - t0
      counts <- evaluation_counts()
      route$start()
      t0 <- now()
      reference <- stats::optim(route$pack(start), route$fn, route$gr, method = "L-BFGS-B",
                                control = list(maxit = 10000))
      optim_seconds <- now() - t0
      rows[[length(rows) + 1]] <- data.frame(
        driver = cell$driver, N = cell$N, J = cell$J, fit_seconds = fit_seconds,
        optim_seconds = optim_seconds, optim_to_fit_objective = route$time_to(fit$neg_loglik),
        fit_objective = fit$neg_loglik, fit_status = counts$status,
        optim_objective = reference$value, fit_evaluations = counts$evaluations,
        optim_evaluations = reference$counts[["function"]], optim_code = reference$convergence)
    }
    gc()
  }
  list(blas = loaded_blas(), runs = do.call(rbind, rows))
}

# ---------------------------------------------------------------------------
# Part "memory": the peak resident memory of one fit at N = 100000, J = 100.
# A first fit on the same data warms the session up (the BLAS's buffers,
# R's heap); then the data are dropped and made again, and the measured fit
# runs with the high-water mark restarted just before it. `session` is the
# resident memory of the warm session without the data, `before` that with
# them, `peak` the high-water mark of the fit.

part_memory <- function(blas, driver) {
  data <- simulate(memory_N, memory_J, seed = 7)
  call_fit(driver, start_of(driver, data), data, 1)
  rm(data)
  invisible(gc())
  session <- status_value("VmRSS")
  data <- simulate(memory_N, memory_J, seed = 7)
  start <- start_of(driver, data)
  invisible(gc())
  before <- status_value("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  call_fit(driver, start, data, 1)
  list(blas = loaded_blas(), driver = driver, Y_bytes = 8 * memory_N * memory_J,
       session = session, before = before, peak = status_value("VmHWM"))
}

run_part <- function(name, blas, out) {
  suppressPackageStartupMessages(library(pokav))
  options(matprod = "blas")
  dyn.load(Sys.getenv("POKAV_COUNTER"))
  value <- switch(sub(":.*", "", name),
                  evaluation = part_evaluation(blas),
                  fits = part_fits(blas),
                  memory = part_memory(blas, sub("^memory:", "", name)))
  saveRDS(value, out)
}

if (length(args) == 4 && args[1] == "part") {
  run_part(args[2], args[3], args[4])
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# The parent: build the counter, run the parts, write the tables.

started <- now()
suppressPackageStartupMessages(library(pokav))
work <- tempfile("pokav-bench")
dir.create(work)
counter <- file.path(work, "evaluation-counter.so")
cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
if (system(paste(cc, "-O2 -shared -fPIC -o", shQuote(counter),
                 shQuote(file.path(bench_dir, "evaluation-counter.c")), "-ldl")) != 0)
  stop("could not compile the evaluation counter")
package_so <- system.file("libs", "pokav.so", package = "pokav")

reference_dir <- "/usr/lib/x86_64-linux-gnu/blas"
r_library_path <- paste(R.home("lib"), "/usr/lib/x86_64-linux-gnu", sep = ":")
common_env <- c(OPENBLAS_NUM_THREADS = "2", OMP_NUM_THREADS = "2", QUICK = if (quick) "1" else "0",
                R_LIBS = paste(.libPaths(), collapse = ":"), POKAV_SO = package_so,
                POKAV_COUNTER = counter, LD_PRELOAD = counter)
blas_env <- list(OpenBLAS = character(0),
                 reference = c(LD_LIBRARY_PATH = reference_dir,
                               R_LD_LIBRARY_PATH = paste(reference_dir, r_library_path, sep = ":")))
if (!file.exists(file.path(reference_dir, "libblas.so.3"))) blas_env$reference <- NULL

run_child <- function(name, blas) {
  message(sprintf("%5.1f min: %s with %s", (now() - started) / 60, name, blas))
  out <- file.path(work, paste0(gsub(":", "-", name), "-", blas, ".rds"))
  env <- c(common_env, blas_env[[blas]])
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "part", name, blas, shQuote(out)),
                    env = paste0(names(env), "=", shQuote(env)))
  if (status != 0 || !file.exists(out)) stop("benchmark part ", name, " (", blas, ") failed")
  readRDS(out)
}

# A QUICK run measures the memory of the base fit with OpenBLAS only; the
# reference BLAS, which holds no buffers of its own, one model without and
# one with covariates.
memory_drivers <- function(blas) {
  if (quick) return(if (blas == "OpenBLAS") "AM_IRT_cpp3" else character(0))
  if (blas == "OpenBLAS") drivers else c("AM_IRT_cpp3", "AM_IRT_cpp2")
}

results <- list()
for (blas in names(blas_env)) {
  results[[blas]] <- list(
    evaluation = run_child("evaluation", blas),
    fits = run_child("fits", blas),
    memory = lapply(memory_drivers(blas), function(driver) run_child(paste0("memory:", driver), blas)))
}

# ---------------------------------------------------------------------------
# Tables

summary_of <- function(x) sprintf("%.2f [%.2f, %.2f]", median(x), min(x), max(x))
ms <- function(x) sprintf("%.1f", 1000 * median(x))

markdown <- function(frame) {
  frame[] <- lapply(frame, function(x) if (is.numeric(x)) format(x, scientific = FALSE, trim = TRUE) else x)
  header <- paste("|", paste(names(frame), collapse = " | "), "|")
  rule <- paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|")
  body <- apply(frame, 1, function(row) paste("|", paste(row, collapse = " | "), "|"))
  c(header, rule, body, "")
}

# Per cell: the figures of each repetition as ratios, summarised.
cell_table <- function(ev, columns) {
  rows <- lapply(split(ev$runs, list(ev$runs$N, ev$runs$J), drop = TRUE), function(r) {
    floor <- r$product_E + r$product_G + 2 * r$exp_pass + r$log_pass
    c(N = r$N[1], J = r$J[1], lapply(columns, function(f) f(r, floor)))
  })
  frame <- do.call(rbind, lapply(rows, as.data.frame, check.names = FALSE))
  frame[order(frame$N, frame$J), ]
}

floor_columns <- list(
  "floor (ms)" = function(r, floor) ms(floor),
  "base callback / floor" = function(r, floor) summary_of(r$AM_IRT_cpp3_callback / floor),
  "base fit per evaluation / floor" = function(r, floor) summary_of(r$AM_IRT_cpp3_fit / floor),
  "3 kernels from R / floor" = function(r, floor)
    summary_of((r$neg_loglik_cpp + r$grad_A_cpp + r$grad_S_cpp) / floor),
  "neg_loglik_cpp / its floor" = function(r, floor)
    summary_of(r$neg_loglik_cpp / (r$product_E + r$exp_pass + r$log_pass)),
  "grad_A_cpp / its floor" = function(r, floor)
    summary_of(r$grad_A_cpp / (r$product_E + r$product_G + r$exp_pass)),
  "grad_S_cpp / its floor" = function(r, floor)
    summary_of(r$grad_S_cpp / (r$product_E + r$product_G + r$exp_pass)))

driver_columns <- list(
  "AM_IRT_cpp3 / floor" = function(r, floor) summary_of(r$AM_IRT_cpp3_callback / floor),
  "AM_IRT_cpp22 / floor" = function(r, floor) summary_of(r$AM_IRT_cpp22_callback / floor),
  "AM_IRT_cpp2 / covariate floor" = function(r, floor)
    summary_of(r$AM_IRT_cpp2_callback / (floor + r$product_U + r$product_XR)),
  "AM_IRT_cpp4 / covariate floor" = function(r, floor)
    summary_of(r$AM_IRT_cpp4_callback / (floor + r$product_U + r$product_XR)),
  "evaluations per timed fit (cpp3/2/22/4)" = function(r, floor)
    paste(sprintf("%.0f", median(r$AM_IRT_cpp3_evaluations)), sprintf("%.0f", median(r$AM_IRT_cpp2_evaluations)),
          sprintf("%.0f", median(r$AM_IRT_cpp22_evaluations)), sprintf("%.0f", median(r$AM_IRT_cpp4_evaluations)),
          sep = "/"))

# Least-squares slope of log(time) on log(size), over the cells of each
# fixed other size with at least two points.
growth_table <- function(ev) {
  medians <- aggregate(cbind(callback = AM_IRT_cpp3_callback, kernels = neg_loglik_cpp + grad_A_cpp + grad_S_cpp,
                             floor = product_E + product_G + 2 * exp_pass + log_pass) ~ N + J,
                       data = ev$runs, FUN = median)
  slope <- function(x, y) unname(coef(lm(log(y) ~ log(x)))[2])
  rows <- list()
  for (J in sort(unique(medians$J))) {
    m <- medians[medians$J == J, ]
    if (nrow(m) >= 2)
      rows[[length(rows) + 1]] <- data.frame(size = "N", fixed = paste("J =", J),
                                             range = paste(format(range(m$N), scientific = FALSE, trim = TRUE), collapse = "-"),
                                             callback = slope(m$N, m$callback), kernels = slope(m$N, m$kernels),
                                             floor = slope(m$N, m$floor))
  }
  for (N in sort(unique(medians$N))) {
    m <- medians[medians$N == N, ]
    if (nrow(m) >= 2)
      rows[[length(rows) + 1]] <- data.frame(size = "J", fixed = paste("N =", format(N, scientific = FALSE)),
                                             range = paste(format(range(m$J), scientific = FALSE, trim = TRUE), collapse = "-"),
                                             callback = slope(m$J, m$callback), kernels = slope(m$J, m$kernels),
                                             floor = slope(m$J, m$floor))
  }
  frame <- do.call(rbind, rows)
  for (column in c("callback", "kernels", "floor")) frame[[column]] <- sprintf("%.2f", frame[[column]])
  names(frame) <- c("exponent in", "at", "range", "base callback", "3 kernels from R", "floor")
  frame
}

fits_table <- function(fits) {
  rows <- lapply(split(fits$runs, list(fits$runs$driver, fits$runs$N, fits$runs$J), drop = TRUE), function(r) {
    data.frame(driver = r$driver[1], N = r$N[1], J = r$J[1],
               "fit (s)" = sprintf("%.2f", median(r$fit_seconds)),
               "optim (s)" = sprintf("%.2f", median(r$optim_seconds)),
               "optim / fit" = summary_of(r$optim_seconds / r$fit_seconds),
               "per evaluation, optim / fit" = summary_of((r$optim_seconds / r$optim_evaluations) /
                                                            (r$fit_seconds / r$fit_evaluations)),
               "optim reaching the fit's objective / fit" =
                 if (anyNA(r$optim_to_fit_objective)) "never reached"
                 else summary_of(r$optim_to_fit_objective / r$fit_seconds),
               "fit objective" = sprintf("%.4f", r$fit_objective[1]),
               "optim objective" = sprintf("%.4f", r$optim_objective[1]),
               "fit - optim" = sprintf("%.2e", r$fit_objective[1] - r$optim_objective[1]),
               "evaluations fit/optim" = sprintf("%.0f/%.0f", r$fit_evaluations[1], r$optim_evaluations[1]),
               "fit status" = sprintf("%.0f", r$fit_status[1]),
               check.names = FALSE)
  })
  frame <- do.call(rbind, rows)
  frame[order(frame$N, frame$J, match(frame$driver, drivers)), ]
}

memory_table <- function(memory) {
  do.call(rbind, lapply(memory, function(m) {
    data.frame(driver = m$driver, "Y (MB)" = sprintf("%.0f", m$Y_bytes / 2^20),
               "session (MB)" = sprintf("%.0f", m$session / 2^20),
               "with the data (MB)" = sprintf("%.0f", m$before / 2^20),
               "peak of the fit (MB)" = sprintf("%.0f", m$peak / 2^20),
               "(peak - session) / Y" = sprintf("%.2f", (m$peak - m$session) / m$Y_bytes),
               "(peak - with the data) / Y" = sprintf("%.2f", (m$peak - m$before) / m$Y_bytes),
               "peak / Y" = sprintf("%.2f", m$peak / m$Y_bytes),
               check.names = FALSE)
  }))
}

skipped_lines <- function(ev) {
  s <- ev$cells[ev$cells$skip != "", ]
  if (nrow(s) == 0) return(character(0))
  c(paste0("Skipped: ", paste(sprintf("N = %d, J = %d (%s)", s$N, s$J, s$skip), collapse = "; "), "."), "")
}

format_cell <- function(cell) {
  paste(format(as.double(strsplit(cell, " ")[[1]]), scientific = FALSE, trim = TRUE), collapse = " ")
}

# The targets, read off the medians.
target_lines <- function(blas, r) {
  ev <- r$evaluation$runs
  big <- ev[ev$N >= 20000 & ev$J >= 100, ]
  lines <- character(0)
  add <- function(text, met) lines <<- c(lines, sprintf("- %s: %s", text, if (met) "met" else "NOT met"))
  driver_ratio <- function(s) {
    floor <- s$product_E + s$product_G + 2 * s$exp_pass + s$log_pass
    cov_floor <- floor + s$product_U + s$product_XR
    max(median(s$AM_IRT_cpp3_callback / floor), median(s$AM_IRT_cpp22_callback / floor),
        median(s$AM_IRT_cpp2_callback / cov_floor), median(s$AM_IRT_cpp4_callback / cov_floor))
  }
  if (nrow(big) > 0) {
    worst <- max(sapply(split(big, paste(big$N, big$J)), driver_ratio))
    add(sprintf("drivers' evaluation within 1.5x of the floor at N >= 20000, J >= 100 (worst median %.2f)", worst),
        worst <= 1.5)
  }
  kernel_ratio <- function(s) {
    max(median(s$neg_loglik_cpp / (s$product_E + s$exp_pass + s$log_pass)),
        median(s$grad_A_cpp / (s$product_E + s$product_G + s$exp_pass)),
        median(s$grad_S_cpp / (s$product_E + s$product_G + s$exp_pass)))
  }
  per_cell <- sapply(split(ev, paste(ev$N, ev$J)), kernel_ratio)
  add(sprintf("each kernel within 1.3x of its own floor (worst median %.2f, at N x J = %s; at N >= 20000, J >= 100: %.2f)",
              max(per_cell), sub(" ", " x ", format_cell(names(which.max(per_cell)))),
              if (nrow(big) > 0) max(sapply(split(big, paste(big$N, big$J)), kernel_ratio)) else NA),
      max(per_cell) <= 1.3)
  fits <- r$fits$runs
  cells <- split(fits, paste(fits$driver, fits$N, fits$J))
  speed <- sapply(cells, function(s) median(s$optim_seconds / s$fit_seconds))
  matched <- sapply(cells, function(s) median(s$optim_to_fit_objective / s$fit_seconds))
  good <- sapply(cells, function(s) s$fit_objective[1] <= s$optim_objective[1])
  add(sprintf(paste("every fit at least 5x faster than optim's L-BFGS-B (smallest median %.2f against the",
                    "whole optim run, %.2f against optim reaching the fit's objective)"),
              min(speed), min(matched, na.rm = TRUE)), min(speed) >= 5)
  add(sprintf("every fit reaches an objective at least as good as optim's (%d of %d; largest fit - optim: %.2e)",
              sum(good), length(good), max(fits$fit_objective - fits$optim_objective)), all(good))
  growth <- growth_table(r$evaluation)
  n_rows <- growth[growth$`exponent in` == "N", ]
  exponents <- as.double(n_rows$`base callback`)
  add(sprintf("evaluation cost linear in N (exponents %s)", paste(n_rows$`base callback`, collapse = ", ")),
      all(abs(exponents - 1) <= 0.15))
  if (length(r$memory) > 0) {
    ratio <- max(sapply(r$memory, function(m) (m$peak - m$session) / m$Y_bytes))
    whole <- max(sapply(r$memory, function(m) m$peak / m$Y_bytes))
    add(sprintf(paste("peak memory of a fit below 6x the size of Y: R's data and the fit's copies",
                      "(worst %.2f; the whole process, R's session and BLAS buffers included: %.2f)"),
                ratio, whole), ratio < 6)
  }
  c(sprintf("Targets with %s:", blas), "", lines, "")
}

out <- c(results_header("The low-level interface: the drivers and the dense kernels", script),
         "Each part runs with OpenBLAS limited to 2 threads and again with the reference BLAS.",
         "Every ratio is the median over the repetitions of the ratio of two timings taken",
         "side by side in the same process, with [min, max] beside it.",
         "The floor of an evaluation is the plain-R time of its unavoidable work on the same",
         "sizes and BLAS: tcrossprod(M0, Y) for E = M0 Y', crossprod(Y, R) for Y'(Y - Pi'),",
         "exp(E) twice (once for Pi, once for the soft-plus) and log(W) once. A kernel's own",
         "floor counts only its work: E, exp and log for neg_loglik_cpp; E, Y'R and one exp for",
         "the gradients. The covariate floor adds X beta and X'R. Callback figures come from",
         "fits of one iteration (their evaluations counted and timed by the preloaded",
         "bench/evaluation-counter.c); \"fit per evaluation\" is the whole fit's time divided by",
         "its evaluations. K = 3 traits, P = 3 covariates; R's products run with",
         "options(matprod = \"blas\"), straight to the BLAS without R's checks for NaN.", "")
for (blas in names(results)) {
  r <- results[[blas]]
  out <- c(out, sprintf("## %s BLAS (%s)", blas, r$evaluation$blas), "",
           "### 1. Evaluation against the floor (base fit and base kernels)", "",
           markdown(cell_table(r$evaluation, floor_columns)), skipped_lines(r$evaluation),
           "### 1b. Every driver's evaluation callback against the floor", "",
           markdown(cell_table(r$evaluation, driver_columns)),
           "### 2. Fits against stats::optim(method = \"L-BFGS-B\") on the same objective in vectorised R", "",
           "Both from the same start: the fits with past = 0 and no iteration limit, optim with its",
           "defaults and maxit = 10000. \"optim reaching the fit's objective\" is the time until optim",
           "first evaluated an objective at or below the fit's final one. The fit status is the",
           "optimiser's: 0 the gradient test, -1001 a line search stopped by rounding errors (the",
           "fit then returns its last accepted point).", "",
           markdown(fits_table(r$fits)),
           "### 3. Growth: fitted exponents of the evaluation time", "",
           markdown(growth_table(r$evaluation)),
           sprintf("### 4. Peak resident memory of a fit at N = %d, J = %d (one iteration)", memory_N, memory_J), "",
           "Resident memory of the R process (VmRSS, VmHWM): \"session\" after a warm-up fit with",
           "the data dropped again (R, the packages, the BLAS's buffers), \"with the data\" once",
           "Y and X exist again, \"peak\" the high-water mark of the measured fit, restarted just",
           "before it. peak - session is R's Y and X plus everything the fit holds. Y is the",
           "N x J response matrix as doubles.", "",
           if (length(r$memory) > 0) markdown(memory_table(r$memory)) else c("Not measured in this mode.", ""),
           target_lines(blas, r))
}
out <- c(out, sprintf("Total time of this run: %.1f minutes.", (now() - started) / 60))
writeLines(out)
writeLines(out, results_path(bench_dir, "low-level-results.md"))
unlink(work, recursive = TRUE)
