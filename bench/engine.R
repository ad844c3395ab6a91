# Benchmark of the engine behind pokav(), pokav_lasso() and the sandwich:
# the fused evaluation against its floor, its scaling over threads against a
# plain parallel loop run beside it (quiet and under a load that the bench
# starts), the default thread count against smaller ones, the peak memory of
# the fits, forked children and the reproducibility of fits over thread
# counts and BLAS threads. Writes bench/engine-results.md (QUICK=1 for
# fewer repetitions, N = 20000 and smaller reproducibility fits).
#
# The machine's cores are shared with other work, so no figure is a time
# against the core count: every figure is a ratio of timings taken side by
# side in one process, alternating, as the median over the repetitions with
# the minimum and maximum beside it. The yardsticks are bench/floor-loops.c,
# compiled here with the flags of the fused pass:
#   floor loop  one exp and one log per response, with the same vector
#               library, over an array of N x J doubles (the predictors of
#               the evaluated point);
#   plain loop  the same exp and log at t threads with no memory traffic, an
#               OpenMP loop with a static schedule; its speed-up at t
#               threads is what the machine gives at that moment.
#
# Usage: Rscript bench/engine.R                    (everything)
#        Rscript bench/engine.R part NAME OUT       (one part; used internally)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
quick <- quick_run()
args <- commandArgs(trailingOnly = TRUE)

N <- if (quick) 20000 else 50000
J <- 100
K <- 3
repetitions <- if (quick) 5 else 11
load_threads <- c(1, 2, 4, 8)
memory_N <- 100000
lasso_N <- 20000
# The reproducibility fits: persons and iteration cap.
fits_N <- if (quick) 5000 else 20000
fits_iterations <- if (quick) 100 else 300
lasso_J <- 60

entry <- function(name, ...) .Call(paste0("pokav_", name), ..., PACKAGE = "pokav")

# Responses of a K-trait logistic model with simple structure, drawn
# directly (no Gibbs sampler: these are data to time, not to fit well).
simulate_data <- function(N, J, seed) {
  set.seed(seed)
  loadings <- matrix(runif(J * K, 0, 0.3), J, K)
  loadings[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- runif(J, 0.6, 1.4)
  eta <- tcrossprod(matrix(rnorm(N * K), N, K), loadings) + rep(rnorm(J, sd = 0.5), each = N)
  Y <- matrix(as.double(runif(N * J) < 1 / (1 + exp(-eta))), N, J,
              dimnames = list(NULL, paste0("item", seq_len(J))))
  Y
}

point_of <- function(J, seed = 3) {
  set.seed(seed)
  list(A = matrix(rnorm(J * K, sd = 0.3), J, K), b = rnorm(J, -1))
}

fused_seconds <- function(p, Y, threads) {
  entry("model_evaluation", Y, pokav:::native_model(list(A = p$A, b = p$b, Q = matrix(1, J, K))),
        pokav:::native_covariates(NULL, nrow(Y)),
        list(threads = as.integer(threads), route = 1L))$seconds
}

# The predictors of the point, the floor loop's array (padded with zeros to
# a multiple of 8 entries).
predictors <- function(p, Y) {
  norms <- rowSums(p$A^2)
  eta <- tcrossprod(Y %*% p$A, p$A) - Y * rep(norms, each = nrow(Y)) +
    rep(0.5 * (norms + p$b), each = nrow(Y))
  c(eta, numeric((8 - length(eta) %% 8) %% 8))
}

floor_seconds <- function(x) .C("floor_loop", x, as.double(length(x)), seconds = 0, result = 0)$seconds

# Busy R processes (forks of this one) on `count` cores; returns their ids.
start_load <- function(count) {
  vapply(seq_len(count), function(i) parallel::mcparallel({ repeat {} })$pid, 1L)
}

stop_load <- function(pids) {
  for (pid in pids) tools::pskill(pid, tools::SIGKILL)
  # Killed, they deliver nothing, which mccollect() would warn of.
  invisible(suppressWarnings(parallel::mccollect(wait = TRUE)))
}

# Fused and plain seconds at each thread count, alternating, `repetitions`
# rounds.
alternate <- function(p, Y, thread_counts) {
  total <- nrow(Y) * ncol(Y)
  rows <- list()
  for (r in seq_len(repetitions)) {
    for (t in thread_counts) {
      rows[[length(rows) + 1]] <- data.frame(repetition = r, threads = t,
                                             fused = fused_seconds(p, Y, t),
                                             plain = plain_seconds(t, total))
    }
  }
  do.call(rbind, rows)
}

# ---------------------------------------------------------------------------
# Part "speed": the floor, the scaling on the machine as it is, and the
# scaling under the bench's own load on half the cores.

part_speed <- function(library_path) {
  dyn.load(library_path)
  Y <- simulate_data(N, J, seed = 1)
  p <- point_of(J)
  x <- predictors(p, Y)
  cores <- pokav:::available_cores()
  for (t in c(1, cores)) fused_seconds(p, Y, t)
  # One evaluation takes tens of milliseconds: three times the repetitions.
  floor_ratio <- t(replicate(3 * repetitions, {
    fused <- fused_seconds(p, Y, 1)
    floor <- floor_seconds(x)
    c(fused = fused, floor = floor)
  }))
  quiet <- alternate(p, Y, seq_len(cores))
  default <- pokav:::default_threads()
  busy <- start_load(cores %/% 2)
  on.exit(stop_load(busy))
  Sys.sleep(1)
  loaded <- alternate(p, Y, sort(unique(c(load_threads, default))))
  list(floor = as.data.frame(floor_ratio), quiet = quiet, loaded = loaded, cores = cores,
       default = default, responses = N * J, load_processes = length(busy))
}

# ---------------------------------------------------------------------------
# Part "memory:KIND:WHAT": the peak resident memory of pokav() at N = 100000,
# J = 100 (5 iterations; WHAT = fit) or of pokav_lasso() at N = 20000, J = 60
# (three lambdas; WHAT = lasso), beyond what the process held before, with
# Y stored as KIND, each in a process of its own. The high-water mark is
# restarted just before the measured call; the parent sets glibc's mmap
# threshold so that every large block is obtained from the system and given
# back, and freed memory of the set-up cannot hide part of the peak.

status_value <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  1024 * as.numeric(gsub("[^0-9]", "", line))
}

peak_beyond <- function(call) {
  invisible(gc())
  before <- status_value("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  force(call())
  status_value("VmHWM") - before
}

part_memory <- function(kind, what) {
  fit <- what == "fit"
  Y <- simulate_data(if (fit) memory_N else lasso_N, if (fit) J else lasso_J, seed = 7)
  storage.mode(Y) <- kind
  call <- if (fit) {
    function() suppressWarnings(pokav::pokav(Y, K = K, progress = FALSE, threads = 2,
                                             control = list(max_iterations = 5)))
  } else {
    function() suppressWarnings(pokav::pokav_lasso(Y, K = 2, nlambda = 3, progress = FALSE,
                                                   threads = 2, control = list(max_iterations = 50)))
  }
  peak <- peak_beyond(call)
  list(kind = kind, what = what, ratio = peak / (8 * length(Y)), mb = peak / 2^20)
}

# ---------------------------------------------------------------------------
# Part "fits:T": fits at N = fits_N, J = 100 from one fixed start at the
# given thread counts (OpenBLAS at the threads the parent gives).

part_fits <- function(thread_counts) {
  Y <- simulate_data(fits_N, J, seed = 2)
  start <- point_of(J, seed = 4)
  lapply(stats::setNames(thread_counts, paste("threads", thread_counts)), function(t) {
    fit <- suppressWarnings(pokav::pokav(Y, K = K, start = start, progress = FALSE, threads = t,
                                         control = list(max_iterations = fits_iterations)))
    c(fit[c("A", "b", "neg_loglik", "converged")], fit$optim[c("iterations", "gradient_norm")])
  })
}

# ---------------------------------------------------------------------------
# Part "fork": mclapply children after a threaded fit in the parent, at
# child threads 1 and 2; the parent runs this part with a time limit.

part_fork <- function() {
  Y <- simulate_data(3000, 12, seed = 5)
  kept <- function(f) c(f[c("A", "b", "neg_loglik")], f$optim[c("iterations", "gradient_norm")])
  parent <- kept(pokav::pokav(Y, K = 2, threads = 2, progress = FALSE))
  children <- parallel::mclapply(c(1, 2), function(t) kept(pokav::pokav(Y, K = 2, threads = t, progress = FALSE)),
                                 mc.cores = 2)
  vapply(children, function(child) identical(child, parent), TRUE)
}

run_part <- function(name, out) {
  suppressPackageStartupMessages(library(pokav))
  fields <- strsplit(name, ":")[[1]]
  value <- switch(fields[1],
                  speed = part_speed(fields[2]),
                  memory = part_memory(fields[2], fields[3]),
                  fits = part_fits(as.integer(strsplit(fields[2], ",")[[1]])),
                  fork = part_fork())
  saveRDS(value, out)
}

if (length(args) == 3 && args[1] == "part") {
  run_part(args[2], args[3])
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# The parent: build the yardsticks, run the parts, write the tables.

started <- as.double(Sys.time())
work <- tempfile("pokav-engine-bench")
dir.create(work)
loops <- load_floor_loops(bench_dir, work)

run_child <- function(name, blas_threads = 1, limit = 0, extra_env = character(0)) {
  message(sprintf("%5.1f min: %s, OpenBLAS at %d threads",
                  (as.double(Sys.time()) - started) / 60, name, blas_threads))
  out <- file.path(work, paste0(gsub("[:,/.]", "-", name), "-", blas_threads, ".rds"))
  env <- c(OPENBLAS_NUM_THREADS = blas_threads, R_LIBS = paste(.libPaths(), collapse = ":"),
           extra_env)
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "part", shQuote(name), shQuote(out)),
                    env = paste0(names(env), "=", shQuote(env)), timeout = limit)
  if (status != 0 || !file.exists(out)) return(NULL)
  readRDS(out)
}

speed <- run_child(paste0("speed:", loops))
if (is.null(speed)) stop("the speed part failed")
memory <- lapply(c("double", "integer", "logical"), function(kind) {
  lapply(c(fit = "fit", lasso = "lasso"), function(what) {
    run_child(paste0("memory:", kind, ":", what), extra_env = c(MALLOC_MMAP_THRESHOLD_ = "131072"))
  })
})
cores <- speed$cores
reproduce_counts <- sort(unique(c(1, 2, 3, 7, cores)))
fits <- run_child(paste0("fits:", paste(reproduce_counts, collapse = ",")))
fits_blas <- run_child("fits:2", blas_threads = 8)
fork <- run_child("fork", limit = 300)

summary_of <- function(x) sprintf("%.2f [%.2f, %.2f]", median(x), min(x), max(x))
markdown <- function(frame) {
  header <- paste("|", paste(names(frame), collapse = " | "), "|")
  rule <- paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|")
  body <- apply(frame, 1, function(row) paste("|", paste(row, collapse = " | "), "|"))
  c(header, rule, body, "")
}

# Speed-ups against 1 thread from the medians; their ratio per repetition
# from that repetition's own timings, so that the spread shows the noise.
scaling_table <- function(runs, default) {
  one <- runs[runs$threads == 1, ]
  do.call(rbind, lapply(sort(unique(runs$threads)), function(t) {
    these <- runs[runs$threads == t, ]
    fused_speedup <- one$fused / these$fused
    plain_speedup <- one$plain / these$plain
    data.frame(threads = if (t == default) sprintf("%d (default)", t) else as.character(t),
               "fused (ms)" = sprintf("%.1f", 1000 * median(these$fused)),
               "fused speed-up" = sprintf("%.2f", median(one$fused) / median(these$fused)),
               "plain loop speed-up" = sprintf("%.2f", median(one$plain) / median(these$plain)),
               "fused speed-up / plain speed-up" = summary_of(fused_speedup / plain_speedup),
               check.names = FALSE)
  }))
}

floor_ratio <- speed$floor$fused / speed$floor$floor
per_response <- function(seconds) sprintf("%.2f", 1e9 * median(seconds) / speed$responses)
quiet <- speed$quiet
loaded <- speed$loaded
smaller <- quiet[quiet$threads < speed$default, ]
default_vs_smaller <- if (nrow(smaller)) {
  median(quiet$fused[quiet$threads == speed$default]) /
    min(tapply(smaller$fused, smaller$threads, median))
} else NA
smaller_loaded <- loaded[loaded$threads < speed$default, ]
default_vs_smaller_loaded <- median(loaded$fused[loaded$threads == speed$default]) /
  min(tapply(smaller_loaded$fused, smaller_loaded$threads, median))

reference <- fits[[1]]
same_fit <- function(a) identical(a, reference)
reproducible <- data.frame(
  run = c(paste0(names(fits), ", OpenBLAS 1"), "threads 2, OpenBLAS 8"),
  "identical to threads 1, OpenBLAS 1" = c(vapply(fits, same_fit, TRUE),
                                           if (is.null(fits_blas)) NA else same_fit(fits_blas[[1]])),
  iterations = c(vapply(fits, function(f) f$iterations, 0),
                 if (is.null(fits_blas)) NA else fits_blas[[1]]$iterations),
  "-l" = c(vapply(fits, function(f) sprintf("%.10f", f$neg_loglik), ""),
           if (is.null(fits_blas)) NA else sprintf("%.10f", fits_blas[[1]]$neg_loglik)),
  check.names = FALSE)

memory_table <- do.call(rbind, lapply(memory, function(m) {
  data.frame("Y stored as" = m$fit$kind,
             "pokav() peak beyond before (MB)" = sprintf("%.0f", m$fit$mb),
             "pokav() peak / Y as doubles" = sprintf("%.2f", m$fit$ratio),
             "pokav_lasso() peak beyond before (MB)" = sprintf("%.0f", m$lasso$mb),
             "pokav_lasso() peak / Y as doubles" = sprintf("%.2f", m$lasso$ratio),
             check.names = FALSE)
}))

lines <- c(
  results_header("The engine: the fused evaluation's floor, threads, memory, forks", script),
  sprintf("%d repetitions.", repetitions),
  "The machine is shared with other work while this runs: the plain loop, timed beside the",
  "fused pass, shows what it gives at each moment.",
  "",
  sprintf("### 1. The floor: one evaluation at N = %d, J = %d, K = %d, one thread (%d repetitions)",
          N, J, K, 3 * repetitions),
  "",
  "The fused evaluation (objective and every gradient) against one exp and one log per response",
  "with the same vector library over an array of the point's N x J predictors, alternating.",
  "",
  markdown(data.frame("fused (ns per response)" = per_response(speed$floor$fused),
                      "floor loop (ns per response)" = per_response(speed$floor$floor),
                      "fused / floor" = summary_of(floor_ratio), check.names = FALSE)),
  "### 2. Scaling on the machine as it is",
  "",
  "Speed-up over one thread of the fused evaluation and of the plain loop at each thread count,",
  "alternating; the ratio per repetition from that repetition's timings.",
  "",
  markdown(scaling_table(quiet, speed$default)),
  sprintf("The default (%d threads, half of the %d cores) against the fastest smaller count: %.2f",
          speed$default, cores, default_vs_smaller),
  "(median seconds at the default / median seconds at the fastest of 1 ... default - 1).",
  "",
  sprintf("### 3. Under load: %d busy processes started by the bench (half the cores)", speed$load_processes),
  "",
  markdown(scaling_table(loaded, speed$default)),
  sprintf("The default against the fastest smaller count under this load: %.2f.", default_vs_smaller_loaded),
  "",
  sprintf("### 4. Peak memory beyond what the process held, pokav(Y, K = 3) at N = %d, J = %d (5 iterations)", memory_N, J),
  sprintf("and pokav_lasso(Y, K = 2) at N = %d, J = %d (3 lambdas)", lasso_N, lasso_J),
  "",
  "Resident memory (VmHWM after the high-water mark was restarted, less VmRSS before), in units",
  "of the size of Y as doubles; R's own copy of Y was there before and is not counted.",
  "",
  markdown(memory_table),
  "### 5. Reproducibility",
  "",
  sprintf("Fits of pokav() at N = %d, J = %d, K = %d from one fixed start (at most %d iterations),",
          fits_N, J, K, fits_iterations),
  "each thread count in one process with OpenBLAS at 1 thread, and at 2 threads in another with",
  "OpenBLAS at 8 threads; identical() on A, b, -l, convergence, iterations and the gradient norm.",
  "",
  markdown(reproducible),
  "### 6. Forked children",
  "",
  "parallel::mclapply() after a fit at 2 threads in the parent, at child threads 1 and 2, in a",
  "process with a time limit of 300 s; each child's fit compared with the parent's by identical().",
  "",
  if (is.null(fork)) "The children did not return within the limit." else
    sprintf("Returned; identical to the parent's fit at child threads 1 and 2: %s.",
            paste(fork, collapse = " and ")),
  "")
writeLines(lines, results_path(bench_dir, "engine-results.md"))
cat(lines, sep = "\n")
