# Long fits of the low-level interface's drivers at realistic sizes: a base
# fit (AM_IRT_cpp3, N = 100000, J = 200, K = 5) and a factor-covariate fit
# (AM_IRT_cpp4, N = 50000, J = 100, K = 3, P = 5). Each runs in a child R
# process with its progress display on; this process samples the child's
# resident memory (VmRSS from /proc) and the iteration it has reached, and
# reports the time, the iterations and the memory per iteration, so that
# growth from one iteration to the next shows. Writes
# bench/low-level-long-fits-results.md. Not run by the tests.
#
#   R_LIBS=.lib Rscript bench/low-level-long-fits.R [base_iterations factor_covariate_iterations]
#
# Needs Linux (/proc). A fit stops at the decrease test (accuracy 1e-5 over 5
# iterations) or at its iteration cap, whichever comes first; the caps
# (default 120 and 250) keep each fit near ten minutes on the development
# machine. QUICK=1 fits a fifth of the persons and half the items, at most
# 10 iterations each. The BLAS threads follow OPENBLAS_NUM_THREADS as usual.

script_file <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script_file)
source(file.path(bench_dir, "common.R"))
quick <- quick_run()
args <- commandArgs(trailingOnly = TRUE)
caps <- if (length(args) == 2) as.integer(args) else if (quick) c(10L, 10L) else c(120L, 250L)
stopifnot(file.exists("/proc/self/status"))
library_path <- dirname(find.package("pokav"))

# Latent traits, one per item in turn, give the responses; the fit starts
# from small loadings and zero intercepts.
simulate <- c(
  "simulate <- function(N, J, K, P) {",
  "  set.seed(2024)",
  "  loadings <- matrix(0, J, K)",
  "  loadings[cbind(seq_len(J), rep_len(seq_len(K), J))] <- runif(J, 0.8, 1.6)",
  "  X <- matrix(rnorm(N * max(P, 1)), N, max(P, 1))[, seq_len(P), drop = FALSE]",
  "  beta <- matrix(rnorm(P * J, sd = 0.3), P, J)",
  "  eta <- matrix(rnorm(N * K), N, K) %*% t(loadings) + X %*% beta",
  "  eta <- sweep(eta, 2, rnorm(J, sd = 0.5), `+`)",
  "  Y <- matrix(as.numeric(runif(N * J) < 1 / (1 + exp(-eta))), N, J)",
  "  list(Y = Y, X = X, Q = (loadings != 0) + 0, A = 0.1 * (loadings != 0),",
  "       b = rep(0, J), B = diag(K), beta = matrix(0, P, J))",
  "}")

# The optimiser's gradient test at the fitted point, |g| / max(1, |x|) over
# the free parameters with the per-person gradient: below 1e-5 it ends a fit.
gradient_test <- c(
  "gradient_test <- function(r, d) {",
  "  S <- diag(c(r$b))",
  "  if (is.null(r$B)) {",
  "    g <- c(.Call('pokav_grad_A_cpp', r$A, S, d$Q, d$Y, PACKAGE = 'pokav'),",
  "           diag(.Call('pokav_grad_S_cpp', r$A, S, d$Y, PACKAGE = 'pokav')))",
  "    x <- c(r$A, r$b)",
  "  } else {",
  "    args <- list(r$A, S, r$B, d$Y, r$beta, d$X)",
  "    kernel <- function(name, ...) do.call(.Call, c(paste0('pokav_', name), list(...), PACKAGE = 'pokav'))",
  "    free <- d$Q == 1; lower <- lower.tri(r$B)",
  "    g <- c(kernel('grad_A_cpp4', r$A, S, r$B, d$Q, d$Y, r$beta, d$X)[free],",
  "           diag(do.call(kernel, c('grad_S_cpp4', args))),",
  "           do.call(kernel, c('grad_B_cpp4', args))[lower],",
  "           do.call(kernel, c('grad_beta_cpp4', args)))",
  "    x <- c(r$A[free], r$b, r$B[lower], r$beta)",
  "  }",
  "  sqrt(sum(g^2)) / max(1, sqrt(sum(x^2)))",
  "}")

fits <- list(
  base = list(sizes = if (quick) "N <- 20000; J <- 100; K <- 5; P <- 0" else "N <- 100000; J <- 200; K <- 5; P <- 0",
              cap = caps[1],
              call = '.Call("pokav_AM_IRT_cpp3", d$A, d$b, d$Y, d$Q, 1L, 1e-5, 5L, %dL, PACKAGE = "pokav")'),
  factor_covariate = list(sizes = if (quick) "N <- 10000; J <- 50; K <- 3; P <- 5" else "N <- 50000; J <- 100; K <- 3; P <- 5",
                  cap = caps[2],
                  call = '.Call("pokav_AM_IRT_cpp4", d$A, d$b, d$B, d$beta, d$Y, d$Q, d$X, 1L, 1e-5, 5L, %dL, PACKAGE = "pokav")'))

resident_mib <- function(pid) {
  status <- tryCatch(readLines(sprintf("/proc/%d/status", pid)), error = function(e) character(0),
                     warning = function(w) character(0))
  line <- grep("^VmRSS:", status, value = TRUE)
  if (length(line) == 0) NA_real_ else as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# The last iteration number the progress display has printed.
iteration_reached <- function(output) {
  if (!file.exists(output)) return(0L)
  text <- rawToChar(readBin(output, "raw", file.size(output)))
  found <- regmatches(text, gregexpr("Iteration [0-9]+", text))[[1]]
  if (length(found) == 0) 0L else as.integer(sub("Iteration ", "", found[length(found)]))
}

run_fit <- function(name, fit) {
  dir <- tempfile(paste0("long-fit-", name, "-"))
  dir.create(dir)
  script <- file.path(dir, "fit.R")
  output <- file.path(dir, "output")
  pid_file <- file.path(dir, "pid")
  writeLines(c(sprintf('library(pokav, lib.loc = "%s")', library_path), simulate, gradient_test,
               fit$sizes,
               "d <- simulate(N, J, K, P)",
               "invisible(gc())",
               sprintf('writeLines(as.character(Sys.getpid()), "%s.tmp"); invisible(file.rename("%1$s.tmp", "%1$s"))', pid_file),
               "started <- proc.time()[['elapsed']]",
               sprintf(paste("result <-", fit$call), fit$cap),
               "seconds <- proc.time()[['elapsed']] - started",
               'cat(sprintf("\\nfit seconds: %.1f\\nneg_loglik: %.6f\\n", seconds, result$neg_loglik))',
               'cat(sprintf("gradient test: %.3g\\n", gradient_test(result, d)))'),
             script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = output, stderr = output, wait = FALSE)
  while (!file.exists(pid_file)) Sys.sleep(0.1)
  pid <- as.integer(readLines(pid_file))
  samples <- data.frame(seconds = numeric(0), iteration = integer(0), rss = numeric(0))
  started <- Sys.time()
  repeat {
    rss <- resident_mib(pid)
    if (is.na(rss)) break
    samples[nrow(samples) + 1, ] <- list(as.numeric(Sys.time() - started, units = "secs"),
                                         iteration_reached(output), rss)
    Sys.sleep(0.1)
  }
  text <- rawToChar(readBin(output, "raw", file.size(output)))
  list(samples = samples, output = text)
}

report <- function(name, fit, run) {
  s <- run$samples
  seconds <- as.numeric(sub(".*fit seconds: ([0-9.]+).*", "\\1", run$output))
  iterations <- max(s$iteration)
  ratio <- as.numeric(sub(".*gradient test: ([0-9.e+-]+).*", "\\1", run$output))
  ended <- if (grepl("Accuracy level reached", run$output)) "the decrease test"
           else if (ratio <= 1e-5) "the gradient test"
           else if (iterations >= fit$cap - 1) "the iteration cap" else "a line-search failure"
  lines <- c(sprintf("## %s fit (%s), iteration cap %d", name, fit$sizes, fit$cap), "",
             sprintf("- fit time: %.1f s for %d iterations (%.2f s each), ended by %s (|g| / max(1, |x|) = %.3g)",
                     seconds, iterations, seconds / max(iterations, 1), ended, ratio),
             sprintf("- resident memory: %.0f MiB when the fit starts, peak %.0f MiB", s$rss[1], max(s$rss)))
  # The highest resident memory seen during each iteration, from the second
  # on (the first also holds the start-up copies).
  peaks <- tapply(s$rss, s$iteration, max)
  k <- as.integer(names(peaks))
  keep <- k >= 2
  if (sum(keep) >= 3) {
    slope <- unname(coef(lm(peaks[keep] ~ k[keep]))[2])
    lines <- c(lines, sprintf("- per-iteration peak (k >= 2): %.0f to %.0f MiB, median %.0f; trend %+.3f MiB per iteration",
                              min(peaks[keep]), max(peaks[keep]), median(peaks[keep]), slope))
  }
  c(lines, "")
}

lines <- results_header("Long fits of the low-level drivers: time and memory per iteration", script_file)
for (name in names(fits)) {
  run <- run_fit(name, fits[[name]])
  lines <- c(lines, report(name, fits[[name]], run))
}
cat(lines, sep = "\n")
writeLines(lines, results_path(bench_dir, "low-level-long-fits-results.md"))
