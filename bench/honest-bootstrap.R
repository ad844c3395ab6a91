# pokav_bootstrap() on real data: the ability items (K = 2, exploratory) and
# bfi's 25 items dichotomised at their medians with the 5-factor
# confirmatory mask (factor model, B identified). For each: replicates
# flipped before and after the alignment (with the sign convention of the
# column sums that pokav used before, and with the largest loading's), the
# sandwich standard error over the bootstrap standard deviation per
# parameter, and the time against a plain R loop of the same refits on the
# same cores (parallel::mclapply, without alignment or summary). Writes
# bench/honest-bootstrap-results.md (R=n resamples, 200 by default, 20 with
# QUICK=1; CORES=n, default 4). Without psychTools, which holds both data
# sets, it says so and writes nothing.
suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
if (!requireNamespace("psychTools", quietly = TRUE)) {
  cat("psychTools is not installed: bench/honest-bootstrap.R, on its ability and bfi, is skipped\n")
  quit(save = "no")
}
cores <- as.integer(Sys.getenv("CORES", "4"))
R <- as.integer(Sys.getenv("R", if (quick_run()) "20" else "200"))
data(ability, package = "psychTools")
data(bfi, package = "psychTools")
ability_Y <- ability[complete.cases(ability), ]
items <- bfi[, 1:25]
items <- items[complete.cases(items), ]
bfi_Y <- sapply(items, function(x) as.double(x > stats::median(x)))
mask <- matrix(0, 25, 5, dimnames = list(colnames(bfi_Y), c("A", "C", "E", "N", "O")))
mask[cbind(1:25, rep(1:5, each = 5))] <- 1
cases <- list(
  ability = list(Y = ability_Y, args = list(K = 2)),
  bfi = list(Y = bfi_Y, args = list(K = 5, factor = TRUE, Q = mask)))

# Traits of the coef() loadings, one column per trait.
coef_loadings <- function(values, form) {
  A <- form$A * 0
  loadings <- form$parameters$block == 1
  A[cbind(form$parameters$row[loadings], form$parameters$column[loadings])] <- values[loadings]
  A
}

lines <- c(results_header("pokav_bootstrap() on ability (K = 2) and bfi (5-factor confirmatory)", script),
           sprintf("R = %d resamples of the persons, %d cores (forked), one thread per refit.", R, cores), "")
for (name in names(cases)) {
  case <- cases[[name]]
  fit <- do.call(pokav, c(list(case$Y, progress = FALSE, threads = 1), case$args))
  form <- pokav:::identified_form(fit)
  set.seed(1)
  t_boot <- system.time(boot <- pokav_bootstrap(fit, R = R, cores = cores))[["elapsed"]]
  # The plain loop: the same resamples and refits, nothing else.
  set.seed(1)
  t_loop <- system.time(loop <- parallel::mclapply(seq_len(R), function(r) {
    persons <- sample.int(nrow(case$Y), replace = TRUE)
    coef(suppressWarnings(do.call(pokav, c(list(case$Y[persons, ], start = fit[c("A", "b", "B")][!sapply(fit[c("A", "b", "B")], is.null)],
                                                 progress = FALSE, threads = 1), case$args))))
  }, mc.cores = cores))[["elapsed"]]
  # (The loop draws inside the children, so its resamples differ; its time is what counts.)
  use <- which(boot$converged)
  A0 <- coef_loadings(boot$t0, form)
  # Before alignment: a replicate's trait as the convention oriented it.
  raw <- lapply(use, function(i) coef_loadings(boot$t[i, ], form) * rep(boot$flips[i, ], each = nrow(A0)))
  by_sum <- function(A) A * rep(ifelse(colSums(A) < 0, -1, 1), each = nrow(A))
  by_largest <- function(A) A * rep(sign(apply(A, 2, function(a) a[which.max(abs(a))])), each = nrow(A))
  flipped <- function(orient) sum(vapply(raw, function(A) any(colSums(orient(A) * orient(A0)) < 0), NA))
  flipped_marker <- flipped(identity)
  flipped_sum <- flipped(by_sum)
  flipped_largest <- flipped(by_largest)
  flipped_after <- sum(vapply(use, function(i) any(colSums(coef_loadings(boot$t[i, ], form) * A0) < 0), NA))
  sandwich <- sqrt(diag(vcov(fit)))
  ratio <- sandwich / boot$se
  free_loadings <- form$parameters$block == 1
  lines <- c(lines, sprintf("## %s", name), "",
             sprintf("- fit: %s, %d persons, %d items; %d of %d replicates converged, %d failed",
                     fit$variant, nrow(case$Y), ncol(case$Y), length(use), R, sum(!is.na(boot$failed))),
             sprintf("- replicates with a trait flipped before alignment: %d with pokav's marker-item convention, %d with the column-sum convention (pokav's before), %d with the largest-loading one; after alignment: %d",
                     flipped_marker, flipped_sum, flipped_largest, flipped_after),
             sprintf("- sandwich SE / bootstrap SD over %d parameters: median %.3f (quartiles %.3f, %.3f; loadings only: median %.3f)",
                     length(ratio), stats::median(ratio), stats::quantile(ratio, 0.25), stats::quantile(ratio, 0.75),
                     stats::median(ratio[free_loadings])),
             sprintf("- time: pokav_bootstrap %.1f s, plain mclapply loop of the refits %.1f s (ratio %.2f), both on %d cores",
                     t_boot, t_loop, t_boot / t_loop, cores), "")
  cat(paste(lines, collapse = "\n"), "\n")
}
writeLines(lines, results_path(bench_dir, "honest-bootstrap-results.md"))
