# The threads of the incomplete pass against a plain parallel loop run
# beside them: one evaluation of the pseudo-likelihood of the observed
# responses (at the modes, with its gradient; the expansion for every
# person) on T threads, and the same
# persons cut into T parts evaluated by T forked single-thread processes
# (parallel::mclapply), alternated in one run; each figure is a ratio to the
# one-thread evaluation, the median over the repetitions. Checks that the
# results are identical for every thread count. Writes
# bench/incomplete-threads-results.md (QUICK=1: N = 5000, 3 repetitions).

library(pokav)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(dirname(script), "common.R"))
out_file <- results_path(dirname(script), "incomplete-threads-results.md")
repetitions <- if (quick_run()) 3 else 5
N <- if (quick_run()) 5000 else 20000
J <- 20
K <- 2
set.seed(3)
A <- cbind(c(runif(J / 2, 0.5, 1), rep(0, J / 2)), c(rep(0, J / 2), runif(J / 2, 0.5, 1)))
b <- -rowSums(A %*% t(A))
Y <- simulate_responses(N, A, b = b)
Y[sample(length(Y), 0.3 * length(Y))] <- NA

evaluate <- function(Y, threads) {
  .Call("pokav_incomplete_evaluation", Y, pokav:::native_model(list(A = A, b = b, Q = matrix(1, J, K))),
        pokav:::native_covariates(NULL, nrow(Y)), matrix(0, 0, K),
        list(threads = as.integer(threads), exact_limit = -1L),
        PACKAGE = "pokav")
}
seconds <- function(expr) {
  started <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - started
}

one <- evaluate(Y, 1)
rows <- list()
for (threads in c(2, 4)) {
  stopifnot(identical(evaluate(Y, threads), one))
  parts <- split(seq_len(N), rep(seq_len(threads), length.out = N))
  ratios <- t(replicate(repetitions, {
    base <- seconds(evaluate(Y, 1))
    threaded <- seconds(evaluate(Y, threads))
    forked <- seconds(parallel::mclapply(parts, function(rows) evaluate(Y[rows, ], 1),
                                         mc.cores = threads))
    c(threaded = base / threaded, forked = base / forked, base = base)
  }))
  rows[[length(rows) + 1]] <- data.frame(
    threads = threads, `one thread, s` = signif(stats::median(ratios[, "base"]), 3),
    `speed-up, threads` = signif(stats::median(ratios[, "threaded"]), 3),
    `speed-up, forked loop` = signif(stats::median(ratios[, "forked"]), 3),
    identical = "yes", check.names = FALSE)
}
d <- do.call(rbind, rows)
lines <- c(results_header("The incomplete pass: threads against a plain parallel loop", script),
           sprintf(paste0("One evaluation at the modes (objective, gradient and per-person values, two ",
                          "passes), N = %d, J = %d, K = %d, 30%% MCAR; median of %d alternated ",
                          "repetitions. The forked loop evaluates the persons in as many parts in ",
                          "forked processes (its time includes the forks). identical: the threaded ",
                          "results equal the one-thread results bit for bit."), N, J, K, repetitions),
           "",
           paste0("| ", paste(names(d), collapse = " | "), " |"),
           paste0("|", paste(rep("---", ncol(d)), collapse = "|"), "|"),
           apply(d, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
writeLines(lines, out_file)
cat(lines, sep = "\n")
