# What the refusal of anova() after lasso selection guards against: under a
# base model with no direct interactions (K = 1, J = 8, N = 500), select the
# pairs by pokav_lasso() (smallest pseudo-BIC of the refits) and test the
# refit against the base on the same responses, as if the pairs had been
# fixed (fixed_pairs = TRUE). A replication that selects no pair does not
# reject. The rejection rate at the 5% level is the size of "select, then
# test"; a valid test would have 0.05.
# Writes bench/lasso-anova-results.md.
#
# Usage: Rscript bench/lasso-anova.R   (REPLICATIONS=200 by default, 20 with
# QUICK=1; CORES=4)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
invisible(list2env(validation_run(bench_dir, 200, quick_default = 20), environment()))

N <- 500
A <- matrix(seq(0.6, 1.2, length.out = 8), 8, 1)
b <- -rowSums(tcrossprod(A))
RNGkind("L'Ecuyer-CMRG")
set.seed(23)
elapsed <- system.time(runs <- parallel::mclapply(seq_len(replications), function(r) {
  Y <- simulate_responses(N, A, b = b)
  path <- suppressWarnings(pokav_lasso(Y, K = 1, nlambda = 10, refit = TRUE, progress = FALSE))
  pairs <- path$path$nonzero[path$best]
  if (pairs == 0) return(c(pairs = 0, p = 1, p_naive = 1))
  table <- suppressWarnings(anova(path$start, lasso_refit(path), fixed_pairs = TRUE))
  c(pairs = pairs, p = table[["Pr(>Chi)"]][2], p_naive = table[["Pr(>Chi) naive"]][2])
}, mc.cores = cores, mc.set.seed = TRUE))[["elapsed"]]
runs <- do.call(rbind, runs)
rate <- function(p) mean(p < 0.05)
se <- function(p) sqrt(rate(p) * (1 - rate(p)) / length(p))

for (line in results_header("anova() of a lasso refit against the base, on the responses that selected its pairs", script)) say(line)
say(sprintf("%d replications under the base model (no interactions), K = 1, J = 8, N = %d; %.0f s on %d cores.\n",
            nrow(runs), N, elapsed, cores))
say_table(data.frame(
  quantity = c("replications selecting at least one pair", "mean number of pairs selected",
               "rejection rate at 5%, adjusted test (fixed_pairs = TRUE)", "rejection rate at 5%, naive chi-square"),
  value = c(mean(runs[, "pairs"] > 0), mean(runs[, "pairs"]), rate(runs[, "p"]), rate(runs[, "p_naive"])),
  se = c(NA, NA, se(runs[, "p"]), se(runs[, "p_naive"]))))
selected <- runs[runs[, "pairs"] > 0, , drop = FALSE]
if (nrow(selected)) {
  say(sprintf(paste0("\nAmong the %d replications that selected pairs, the adjusted test rejects at 5%% in %.2f ",
                     "(the naive one in %.2f): the selection, not the adjustment, sets the size, which is why ",
                     "anova() refuses such a refit unless the pairs were fixed independently of the responses."),
              nrow(selected), rate(selected[, "p"]), rate(selected[, "p_naive"])))
}
writeLines(out, results_path(bench_dir, "lasso-anova-results.md"))
