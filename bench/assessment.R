# Validation of the model assessment:
#   1. anova(): the size of the adjusted pseudo-likelihood ratio test under
#      the null (covariates with no effect, N = 1000, J = 15), beside the
#      naive chi-square's, and for a confirmatory mask against one with
#      three more cross-loadings;
#   2. pokav_fit_stats(): a correctly specified model's residuals against
#      their Monte Carlo and sampling error, and a model with K too small;
#   3. pokav_cv() beside the pseudo-BIC: simulated data with a known K, and
#      bfi's 25 items dichotomised at the median.
# Writes bench/assessment-results.md.
#
# Usage: Rscript bench/assessment.R   (REPLICATIONS=500 by default for the
# test's size; QUICK=1 for 40, and smaller counts and K ranges elsewhere;
# CORES=n parallel replications, default 4)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
invisible(list2env(validation_run(bench_dir, 500, quick_default = 40), environment()))
interval <- function(x) {
  ci <- binom.test(sum(x), length(x))$conf.int
  sprintf("%.3f [%.3f, %.3f]", mean(x), ci[1], ci[2])
}

# K traits with simple structure, `per` items each, loadings from `low` to
# `high` (the interactions they imply, summed over an item's partners, keep
# the responses far from all-or-none), and intercepts that centre the items.
simple_structure <- function(K, per, low = 0.4, high = 0.8) {
  J <- K * per
  A <- matrix(0, J, K)
  A[cbind(seq_len(J), rep(seq_len(K), each = per))] <- rep(seq(low, high, length.out = per), K)
  list(A = A, b = -rowSums(tcrossprod(A)), Q = 1 * (A != 0))
}

size_part <- function() {
  say("\n## anova(): size under the null\n")
  design <- simple_structure(1, 15, 0.3, 0.6)
  runs <- parallel::mclapply(seq_len(replications), function(r) {
    set.seed(7000 + r)
    Y <- simulate_responses(1000, design$A, b = design$b)
    X <- cbind(x = rnorm(1000))
    small <- suppressWarnings(pokav(Y, K = 1, progress = FALSE))
    big <- suppressWarnings(pokav(Y, K = 1, X = X, progress = FALSE, start = small))
    table <- tryCatch(suppressWarnings(anova(small, big)), error = function(e) NULL)
    if (is.null(table)) return(c(NA, NA, NA, NA))
    c(table[["Pr(>Chi)"]][2], table[["Pr(>Chi) naive"]][2], table$scale[2], table$nu[2])
  }, mc.cores = cores)
  runs <- do.call(rbind, runs)
  runs <- runs[stats::complete.cases(runs), , drop = FALSE]
  say(sprintf("Covariate with no effect: N = 1000, J = 15, K = 1, q = 15 coefficients; %d replications (%d usable).",
              replications, nrow(runs)))
  say("Rejection rate at the 5% level with its 95% binomial interval (target for the adjusted test: [0.035, 0.065]):\n")
  say_table(data.frame(test = c("adjusted (mean and variance)", "naive chi-square on q df"),
                       rate_5pct = c(interval(runs[, 1] < 0.05), interval(runs[, 2] < 0.05)),
                       rate_1pct = c(mean(runs[, 1] < 0.01), mean(runs[, 2] < 0.01)),
                       rate_10pct = c(mean(runs[, 1] < 0.1), mean(runs[, 2] < 0.1))))
  say(sprintf("\nThe adjustment's scale c: median %.3f (range %.3f-%.3f); its df nu: median %.2f of q = 15.",
              median(runs[, 3]), min(runs[, 3]), max(runs[, 3]), median(runs[, 4])))

  # A confirmatory mask against one with three more cross-loadings.
  design <- simple_structure(2, 6)
  wider <- design$Q
  wider[c(2, 4, 9), ] <- 1
  count <- if (quick) replications else max(100, replications %/% 2)
  runs <- parallel::mclapply(seq_len(count), function(r) {
    set.seed(9000 + r)
    Y <- simulate_responses(1000, design$A, b = design$b)
    small <- suppressWarnings(pokav(Y, K = 2, Q = design$Q, progress = FALSE))
    big <- suppressWarnings(pokav(Y, K = 2, Q = wider, progress = FALSE, start = small))
    table <- tryCatch(suppressWarnings(anova(small, big)), error = function(e) NULL)
    if (is.null(table)) return(c(NA, NA))
    c(table[["Pr(>Chi)"]][2], table[["Pr(>Chi) naive"]][2])
  }, mc.cores = cores)
  runs <- do.call(rbind, runs)
  runs <- runs[stats::complete.cases(runs), , drop = FALSE]
  say(sprintf(paste0("\nConfirmatory mask (2 traits, 6 items each) against the same with 3 cross-loadings, ",
                     "N = 1000, q = 3; %d replications (%d usable):\n"), count, nrow(runs)))
  say_table(data.frame(test = c("adjusted (mean and variance)", "naive chi-square on q df"),
                       rate_5pct = c(interval(runs[, 1] < 0.05), interval(runs[, 2] < 0.05))))
}

fit_stats_part <- function() {
  say("\n## pokav_fit_stats(): correct model against K too small\n")
  design <- simple_structure(2, 6)
  count <- if (quick) 10 else 50
  runs <- parallel::mclapply(seq_len(count), function(r) {
    set.seed(11000 + r)
    Y <- simulate_responses(1000, design$A, b = design$b)
    stats <- lapply(1:2, function(K) {
      fit <- suppressWarnings(pokav(Y, K = K, progress = FALSE))
      exact <- pokav_fit_stats(fit, method = "exact")
      sampled <- pokav_fit_stats(fit, method = "sampler", nsim = 1e5)
      c(srmr = exact$srmr, flagged = mean(abs(exact$pairs$z) > 1.96),
        srmr_sampled = sampled$srmr, srmr_mc = sampled$srmr_mc,
        flagged_sampled = mean(abs(sampled$pairs$z) > 1.96),
        worst = max(abs(exact$items$max_pair_z)))
    })
    c(stats[[1]], stats[[2]])
  }, mc.cores = cores)
  runs <- do.call(rbind, runs)
  half <- ncol(runs) / 2
  summary_row <- function(columns, label) {
    x <- runs[, columns, drop = FALSE]
    data.frame(fit = label, srmr_exact = mean(x[, 1]), share_pairs_z_over_1.96 = mean(x[, 2]),
               srmr_sampled = mean(x[, 3]), srmr_mc_error = mean(x[, 4]),
               share_flagged_sampled = mean(x[, 5]), largest_pair_z = mean(x[, 6]))
  }
  say(sprintf(paste0("Data from the model with K = 2 (12 items, N = 1000), %d replications; exact enumeration ",
                     "and the sampler (1e5 draws); means over replications:\n"), count))
  say_table(rbind(summary_row(half + seq_len(half), "K = 2 (correct)"), summary_row(seq_len(half), "K = 1 (too small)")))
  say(sprintf("\nK = 1 flagged (more than 10%% of pairs with |z| > 1.96) in %d of %d replications; K = 2 in %d.",
              sum(runs[, 2] > 0.1), count, sum(runs[, half + 2] > 0.1)))
}

# The table of pokav_cv() with the held-out pseudo-log-likelihood to four
# decimals (the choice turns on its third).
cv_table <- function(cv) {
  table <- cv$table
  for (column in c("cv", "cv_se", "difference_se")) table[[column]] <- sprintf("%.4f", table[[column]])
  table$bic <- sprintf("%.1f", table$bic)
  say_table(table)
}

cv_part <- function() {
  say("\n## pokav_cv() beside the pseudo-BIC\n")
  design <- simple_structure(3, 5)
  set.seed(13)
  Y <- simulate_responses(2000, design$A, b = design$b)
  cv <- suppressWarnings(pokav_cv(Y, K = if (quick) 2:4 else 1:5, folds = 5, cores = cores))
  say("Simulated, K = 3 (15 items, N = 2000):\n")
  cv_table(cv)
  say(sprintf("\nChosen K: %d by cross-validation (%d by the one-standard-error rule), %d by the pseudo-BIC (truth 3).",
              cv$best_cv, cv$best_cv_1se, cv$best_bic))
  if (!requireNamespace("psychTools", quietly = TRUE)) return(say("\npsychTools is not installed: no bfi"))
  bfi <- psychTools::bfi[, 1:25]
  bfi <- bfi[complete.cases(bfi), ]
  Yb <- sapply(bfi, function(x) as.double(x > median(x)))
  set.seed(14)
  started <- Sys.time()
  cv <- suppressWarnings(pokav_cv(Yb, K = if (quick) 4:6 else 1:8, folds = 5, cores = cores))
  say(sprintf("\nbfi, 25 items dichotomised at the median, %d complete rows (%.0f s on %d cores):\n", nrow(Yb),
              as.numeric(difftime(Sys.time(), started, units = "secs")), cores))
  cv_table(cv)
  say(sprintf("\nChosen K: %d by cross-validation (%d by the one-standard-error rule), %d by the pseudo-BIC (peers and theory: 5).",
              cv$best_cv, cv$best_cv_1se, cv$best_bic))
}

for (line in results_header("Model assessment: tests between nested fits, fit diagnostics, choosing K", script)) say(line)
say(sprintf("Replications on %d cores.", cores))
size_part()
fit_stats_part()
cv_part()
writeLines(out, results_path(bench_dir, "assessment-results.md"))
