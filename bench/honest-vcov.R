# vcov() at large N: N = 100000 persons, J = 50 items, K = 3 simple-structure
# traits (theta ~ N(0, I), logistic items, interleaved), fitted from three
# starts (the default and two perturbed ones); each vcov() should work and
# the three should agree. Writes bench/honest-vcov-results.md (N=n persons,
# 10000 with QUICK=1; THREADS=n, default 4).
suppressMessages(library(pokav))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
threads <- as.integer(Sys.getenv("THREADS", "4"))
N <- as.integer(Sys.getenv("N", if (quick_run()) "10000" else "100000"))
set.seed(100)
J <- 50
K <- 3
A <- matrix(0, J, K)
A[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- runif(J, 0.8, 1.8)
theta <- matrix(rnorm(N * K), N, K)
eta <- theta %*% t(A) + rep(rnorm(J, sd = 0.5), each = N)
Y <- matrix(as.double(runif(N * J) < plogis(eta)), N, J)
rm(eta, theta)
first <- pokav(Y, K = K, progress = FALSE, threads = threads)
starts <- list(default = NULL,
               perturbed1 = list(A = first$start$A + matrix(rnorm(J * K, sd = 0.05), J, K)),
               perturbed2 = list(A = first$start$A + matrix(rnorm(J * K, sd = 0.05), J, K)))
rows <- list()
covariances <- list()
estimates <- list()
for (name in names(starts)) {
  t_fit <- system.time(fit <- if (is.null(starts[[name]])) first
                              else pokav(Y, K = K, start = starts[[name]], progress = FALSE, threads = threads))
  t_vcov <- system.time(v <- tryCatch(vcov(fit, threads = threads), error = function(e) conditionMessage(e)))
  estimates[[name]] <- coef(fit)
  ok <- is.matrix(v)
  if (ok) covariances[[name]] <- v
  H <- pokav:::sandwich_parts_of(fit, pokav:::identified_form(fit), threads)$H
  d <- 1 / sqrt(diag(H))
  e <- eigen(H * outer(d, d), symmetric = TRUE, only.values = TRUE)$values
  rows[[name]] <- data.frame(start = name, status = fit$optim$status_name, iterations = fit$optim$iterations,
                             gradient_per_response = signif(fit$optim$gradient_norm / J, 3),
                             converged = fit$converged, vcov = if (ok) "works" else v,
                             smallest_scaled_eigenvalue = signif(min(e), 3),
                             vcov_seconds = round(t_vcov[["elapsed"]], 1))
}
table <- do.call(rbind, rows)
se <- sapply(covariances, function(v) sqrt(diag(v)))
agreement <- if (length(covariances) > 1) {
  ratios <- se / se[, 1]
  sprintf("largest relative difference of the standard errors from the default start's: %.2g; largest difference of the estimates: %.2g",
          max(abs(ratios - 1)), max(abs(sapply(estimates, function(e) e - estimates[[1]]))))
} else "fewer than two covariances to compare"
print(table)
cat(agreement, "\n")
lines <- c(results_header(sprintf("vcov() at N = %d, J = %d, K = %d, from three starts", N, J, K), script),
           sprintf("N = %d, J = %d, K = %d, %d threads; pokav(Y, K = 3) from the default start and two starts with the loadings perturbed (sd 0.05).", N, J, K, threads), "",
           "| start | status | iterations | gradient per response | converged | vcov | smallest eigenvalue of H scaled to unit diagonal | vcov seconds |",
           "|---|---|---|---|---|---|---|---|",
           apply(table, 1, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")), "",
           agreement)
writeLines(lines, results_path(bench_dir, "honest-vcov-results.md"))
