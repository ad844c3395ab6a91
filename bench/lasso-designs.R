# The lasso path of pokav_lasso() against glmnet's nodewise route (one
# logistic lasso per item, 20 lambda each, one thread) on four designs:
# the simulated design of bench/lasso.R, the strongly coupled one (the same
# with loadings 0.3 to 0.8 that, with interactions, push most persons to all
# 0 or all 1), ability (psychTools, complete cases) and bfi (psych, the 25
# items split at "agree", 4 to 6, complete cases). pokav_lasso() runs at
# one thread and at four (THREADS4, default 4), its time including its base
# fit (a short pokav() start, then the path's own Newton steps to the fit
# without interactions); the ratios are taken side by side in this process,
# each time the best of RUNS runs (default 3) taken in turn, so that a
# moment's load on a shared machine weighs on neither route alone. Beside
# each pair of pokav runs, the plain parallel loop of bench/floor-loops.c
# at one thread and at four tells how many cores the machine gave then: the
# path's speed-up on four threads is set against that loop's. What the
# results file holds from a line "## Notes" on is kept. Without glmnet the
# pokav columns stand alone (its own read NA); without psychTools or psych,
# ability or bfi is left out.
#
# Usage: Rscript bench/lasso-designs.R   (writes bench/lasso-designs-results.md;
# QUICK=1: one run each)

suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
have_glmnet <- requireNamespace("glmnet", quietly = TRUE)
threads_many <- as.integer(Sys.getenv("THREADS4", "4"))
runs <- as.integer(Sys.getenv("RUNS", if (quick_run()) "1" else "3"))
nlambda <- 20
loops <- load_floor_loops(bench_dir, tempdir())
plain_work <- 2e7

simulated <- function(seed, low, high) {
  set.seed(seed)
  N <- 5000
  J <- 40
  A <- matrix(runif(J, low, high), J, 1)
  S <- matrix(0, J, J)
  planted <- sample(which(upper.tri(S)), 15)
  S[planted] <- sample(c(-1, 1), 15, TRUE) * runif(15, 0.6, 1)
  S <- S + t(S)
  diag(S) <- -rowSums(A %*% t(A)) - rowSums(S) + rnorm(J, 0, 0.3)
  simulate_responses(N, A, S = S)
}

designs <- list(
  simulated = function() simulated(2024, 0.2, 0.45),
  coupled = function() simulated(2024, 0.3, 0.8),
  ability = function() {
    data("ability", package = "psychTools", envir = environment())
    as.matrix(stats::na.omit(ability))
  },
  bfi = function() {
    data("bfi", package = "psych", envir = environment())
    items <- stats::na.omit(bfi[, 1:25])
    (as.matrix(items) >= 4) * 1
  })
missing_data <- c(ability = "psychTools", bfi = "psych")
missing_data <- missing_data[!vapply(missing_data, requireNamespace, TRUE, quietly = TRUE)]
designs <- designs[setdiff(names(designs), names(missing_data))]

glmnet_route <- function(Y) {
  if (!have_glmnet) return(NA_real_)
  start <- now()
  for (j in seq_len(ncol(Y))) glmnet::glmnet(Y[, -j], Y[, j], family = "binomial", nlambda = nlambda)
  now() - start
}

pokav_route <- function(Y, threads) {
  start <- now()
  path <- suppressWarnings(pokav_lasso(Y, K = 1, nlambda = nlambda, progress = FALSE,
                                       threads = threads))
  list(seconds = now() - start, path = path)
}

rows <- list()
for (name in names(designs)) {
  Y <- designs[[name]]()
  glm_seconds <- Inf
  one <- many <- list(seconds = Inf)
  plain_speedup <- numeric(runs)
  for (run in seq_len(runs)) {
    glm_seconds <- min(glm_seconds, glmnet_route(Y))
    plain_one <- plain_seconds(1, plain_work)
    this <- pokav_route(Y, 1)
    if (this$seconds < one$seconds) one <- this
    this <- pokav_route(Y, threads_many)
    if (this$seconds < many$seconds) many <- this
    plain_speedup[run] <- plain_one / plain_seconds(threads_many, plain_work)
  }
  p <- one$path$path
  same <- max(mapply(function(a, b) max(abs(a - b)), one$path$S, many$path$S))
  rows[[name]] <- sprintf("| %s | %d x %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %d of %d | %.1e | %d | %d | %d | %.1e |",
                          name, nrow(Y), ncol(Y), glm_seconds, one$seconds, many$seconds,
                          one$seconds / glm_seconds, many$seconds / glm_seconds,
                          one$seconds / many$seconds, median(plain_speedup),
                          sum(p$converged), nrow(p), max(p$violation / p$lambda),
                          one$path$base$iterations, sum(p$iterations), sum(p$sweeps), same)
  cat(rows[[name]], "\n")
}
lines <- c(
  results_header("Lasso path on four designs: pokav_lasso() against nodewise glmnet", script),
  if (!have_glmnet) c("glmnet is not installed: its columns read NA.", ""),
  if (length(missing_data)) c(sprintf("%s is not installed: no %s.", missing_data, names(missing_data)), ""),
  sprintf("20 values of lambda on both routes, K = 1; glmnet at one thread; each time the best of %d runs taken in turn; BLAS %s, OPENBLAS_NUM_THREADS=%s; pokav at 1 and %d threads.",
          runs, loaded_blas(), Sys.getenv("OPENBLAS_NUM_THREADS", "unset"), threads_many),
  "",
  sprintf("| design | N x J | glmnet s | pokav s, 1 thread | pokav s, %d threads | ratio, 1 thread | ratio, %d threads | pokav speed-up, %d threads | plain loop speed-up, %d threads | lambda converged | largest violation / lambda | Newton steps of the fit without interactions | Newton steps on the path | sweeps | largest difference 1 vs %d threads |",
          threads_many, threads_many, threads_many, threads_many, threads_many),
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  unlist(rows))
results <- results_path(bench_dir, "lasso-designs-results.md")
kept <- if (file.exists(results)) readLines(results) else character(0)
notes <- match("## Notes", kept)
writeLines(c(lines, if (!is.na(notes)) c("", kept[notes:length(kept)])), results)
