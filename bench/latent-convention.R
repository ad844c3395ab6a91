# Why the standardised loadings of bfi's 5-factor confirmatory model differ
# from lavaan WLSMV's by about 0.05 on average: the conventions that could
# explain it, side by side on one fit.
#   1. lavaan's parameterisation: std.all under "delta" and "theta";
#   2. the logistic-to-normal constant: 1.7, 1.702 (pokav's "normal"
#      scale) and pi / sqrt(3) (pokav's "logistic" scale, error variance
#      pi^2/3);
#   3. lavaan's own definition applied to pokav's fitted model: the same
#      confirmatory model fitted (ULS) to the tetrachoric correlations
#      that pokav's fit implies (its item means and co-endorsements by the
#      sampler of pokav_fit_stats()), beside the same fit to the data's
#      tetrachorics.
# Writes bench/latent-convention-results.md.
#
# Without psychTools, lavaan or psych it says so and writes nothing: every
# part compares with lavaan on bfi. One fit of bfi, so QUICK=1 runs it as it
# is.
#
# Usage: Rscript bench/latent-convention.R

suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
source(file.path(bench_dir, "report.R"))
for (p in c("psychTools", "lavaan", "psych")) if (!requireNamespace(p, quietly = TRUE)) {
  cat(p, "is not installed: bench/latent-convention.R, which compares with lavaan on bfi, is skipped\n")
  quit(save = "no")
}

bfi <- psychTools::bfi[, 1:25]
bfi <- bfi[complete.cases(bfi), ]
Y <- sapply(bfi, function(x) as.double(x > median(x)))
items <- colnames(Y)
traits <- c("A", "C", "E", "N", "O")
Q <- sapply(traits, function(t) 1 * (substr(items, 1, 1) == t))
fit <- pokav(Y, K = 5, factor = TRUE, Q = Q, progress = FALSE, threads = 4)
model <- paste(sprintf("%s =~ %s", traits, sapply(traits, function(t) paste(items[Q[, t] == 1], collapse = " + "))),
               collapse = "\n")
loadings_of <- function(l) lavaan::lavInspect(l, "std")$lambda[items, traits][Q == 1]
lavaan_fit <- function(parameterization) {
  loadings_of(lavaan::cfa(model, data = as.data.frame(Y), ordered = items, estimator = "WLSMV", std.lv = TRUE,
                          parameterization = parameterization))
}
target <- lavaan_fit("delta")
theta <- lavaan_fit("theta")
# Signs: lavaan orients each trait by its first item, pokav by its loadings.
oriented <- function(x) abs(x) * sign(target)
agreement <- function(x) c(r = cor(oriented(x), target), mad = mean(abs(oriented(x) - target)),
                           signed = mean(abs(x) - abs(target)))

logistic <- pokav_latent(fit, se = FALSE)
at_constant <- function(D) {
  a <- logistic$slopes / D
  (a / sqrt(rowSums((a %*% logistic$correlation) * a) + 1))[Q == 1]
}

set.seed(1)
stats <- pokav_fit_stats(fit, method = "sampler", nsim = 2e5)
p <- stats$items[items, "implied"]
tetrachoric_of <- function(pj, pk, pjk) {
  psych::tetrachoric(matrix(c(1 - pj - pk + pjk, pk - pjk, pj - pjk, pjk), 2))$rho
}
implied <- diag(length(items))
dimnames(implied) <- list(items, items)
for (r in seq_len(nrow(stats$pairs))) {
  j <- match(stats$pairs$item1[r], items)
  k <- match(stats$pairs$item2[r], items)
  implied[j, k] <- implied[k, j] <- tetrachoric_of(p[j], p[k], stats$pairs$implied[r])
}
observed <- suppressWarnings(psych::tetrachoric(Y)$rho)
uls_on <- function(R) loadings_of(lavaan::cfa(model, sample.cov = R, sample.nobs = nrow(Y), std.lv = TRUE,
                                              estimator = "ULS"))

rows <- list(
  c(quantity = "lavaan WLSMV, theta parameterisation (std.all)", agreement(theta)),
  c(quantity = "pokav, normal scale, constant 1.7", agreement(at_constant(1.7))),
  c(quantity = "pokav, normal scale, constant 1.702 (pokav_latent(scale = \"normal\"))", agreement(at_constant(1.702))),
  c(quantity = "pokav, logistic scale, error variance pi^2/3 (constant 1.814)", agreement(at_constant(pi / sqrt(3)))),
  c(quantity = "ULS CFA on the tetrachorics pokav's fit implies", agreement(uls_on(implied))),
  c(quantity = "ULS CFA on the data's tetrachorics", agreement(uls_on(observed))))
table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
for (k in 2:4) table[[k]] <- as.numeric(table[[k]])
names(table)[3:4] <- c("mean abs difference", "mean of abs(x) - abs(lavaan)")
scale_only <- optimize(function(D) mean(abs(oriented(at_constant(D)) - target)), c(1, 2.5))

for (line in results_header("Standardised loadings of bfi's 5-factor confirmatory model beside lavaan WLSMV (delta, std.all)", script)) say(line)
say(sprintf("%d complete rows, 25 items dichotomised at the median.\n", nrow(Y)))
say_table(table)
say(sprintf(paste0("\nA constant moves every loading the same way; the differences are the items' own (from %.3f to ",
                   "%.3f at 1.702, mean signed %.4f). The constant that minimises the difference on these data ",
                   "is %.3f (mean absolute difference %.4f), near Amemiya's rule of thumb 1.6; choosing it for ",
                   "that reason would be tuning to the data, and 1.702 (the closest logistic curve to the normal ",
                   "ogive) stays the default."),
            min(oriented(at_constant(1.702)) - target), max(oriented(at_constant(1.702)) - target),
            mean(abs(at_constant(1.702)) - abs(target)), scale_only$minimum, scale_only$objective))
say(sprintf(paste0("The tetrachorics pokav's fit implies differ from the data's by %.4f on average (the ",
                   "sampler's Monte Carlo error of a co-endorsement is at most %.4f): the confirmatory model ",
                   "misfits bfi, and the pseudo-likelihood and WLSMV weight the misfit differently."),
            mean(abs(implied[lower.tri(implied)] - observed[lower.tri(observed)])), max(stats$pairs$mc_error)))
writeLines(out, results_path(bench_dir, "latent-convention-results.md"))
