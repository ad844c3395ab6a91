# Validation of the inference: coverage of the sandwich standard errors
# against the naive inverse Hessian over simulated data sets, the person
# scores against traits drawn from the item-response representation, that
# representation against the package's Gibbs sampler, and the
# central-difference Hessian against the analytic per-person curvature.
# Writes bench/inference-results.md.
#
# Usage: Rscript bench/inference.R   (REPLICATIONS=200 by default; QUICK=1
# for 10 replications and smaller samples; THREADS=n for the fits' and the
# covariances' threads, default 1; OPENBLAS_NUM_THREADS as wanted)

suppressMessages(library(pokav))
options(pokav.threads = as.integer(Sys.getenv("THREADS", "1")))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
source(file.path(bench_dir, "report.R"))
quick <- quick_run()
replications <- as.integer(Sys.getenv("REPLICATIONS", if (quick) "10" else "200"))

# Exact draws of the responses from the model's law
# P(y | x) ~ exp(0.5 y' M y + (x' beta) y), M = L + diag(b), by enumerating
# the 2^J response patterns: sample.int without covariates, the Gumbel-max
# choice per person with them.
exact_responses <- function(N, L, b, beta = NULL, X = NULL) {
  J <- nrow(L)
  patterns <- as.matrix(expand.grid(rep(list(c(0, 1)), J)))
  M <- L + diag(b)
  log_law <- 0.5 * rowSums((patterns %*% M) * patterns)
  if (is.null(X)) {
    drawn <- sample.int(nrow(patterns), N, replace = TRUE, prob = exp(log_law - max(log_law)))
  } else {
    score <- matrix(log_law, N, nrow(patterns), byrow = TRUE) + (X %*% beta) %*% t(patterns)
    drawn <- max.col(score - log(-log(matrix(runif(length(score)), N))), ties.method = "first")
  }
  Y <- patterns[drawn, , drop = FALSE]
  dimnames(Y) <- list(NULL, paste0("item", seq_len(J)))
  Y
}

# Responses of a standard multidimensional 2PL model (traits N(0, I), simple
# structure with small cross-loadings, P covariates shifting the items),
# which the fits take as misspecified data of realistic shape.
irt_responses <- function(N, J, K, P = 0) {
  loadings <- matrix(runif(J * K, 0, 0.3), J, K)
  loadings[cbind(seq_len(J), (seq_len(J) - 1) %% K + 1)] <- runif(J, 0.6, 1.4)
  eta <- matrix(rnorm(N * K), N, K) %*% t(loadings) + rep(rnorm(J, sd = 0.5), each = N)
  X <- if (P) matrix(rnorm(N * P), N, P, dimnames = list(NULL, paste0("x", seq_len(P))))
  if (P) eta <- eta + X %*% matrix(rnorm(P * J, sd = 0.3), P, J)
  Y <- matrix(as.double(runif(N * J) < plogis(eta)), N, J, dimnames = list(NULL, paste0("item", seq_len(J))))
  list(Y = Y, X = X)
}

# The true parameters under coef()'s names.
truth_by_name <- function(names, A, b, B = NULL, beta = NULL) {
  vapply(names, function(name) {
    part <- regmatches(name, regexec("^([A-Za-z]+)\\[([^],]+),?([^]]*)\\]$", name))[[1]]
    index <- function(x) as.integer(sub("^[A-Za-z]+", "", x))
    switch(part[2],
           A = A[index(part[3]), index(part[4])],
           b = b[index(part[3])],
           B = B[index(part[3]), index(part[4])],
           beta = beta[1, index(part[4])])
  }, 0)
}

# ---------------------------------------------------------------- coverage
J <- 10
N <- if (quick) 1000 else 2000
# Loadings that keep the responses' law unimodal (about J a^2 / 4 < 1 per
# trait); the section on the Gibbs sampler below shows a stronger setting.
settings <- list(
  base_K1 = list(A = matrix(seq(0.3, 0.7, length.out = J), J, 1), K = 1, args = list()),
  base_K2_lower = list(A = cbind(c(0.7, 0.6, 0.5, 0.6, 0.4, 0.2, 0.1, 0.2, 0.1, 0.3),
                                 c(0, 0.2, -0.1, 0.1, 0.3, 0.6, 0.7, 0.5, 0.6, 0.4)),
                       K = 2, args = list(Q = "lower")),
  factor_K2_confirmatory = list(A = cbind(c(0.8, 0.7, 0.8, 0.6, 0.5, 0.4, 0, 0, 0, 0),
                                          c(0, 0, 0, 0, 0.4, 0.5, 0.8, 0.7, 0.8, 0.6)),
                                B = matrix(c(1, 0.5, 0, 1), 2), K = 2,
                                args = list(factor = TRUE, Q = cbind(rep(c(1, 0), c(6, 4)), rep(c(0, 1), c(4, 6))))),
  covariate_K1 = list(A = matrix(seq(0.7, 0.3, length.out = J), J, 1), K = 1,
                      beta = matrix(seq(-0.5, 0.5, length.out = J), 1), args = list()))

coverage_rows <- list()
per_parameter <- list()
elapsed <- c(fit = 0, vcov = 0)
for (name in names(settings)) {
  s <- settings[[name]]
  L <- tcrossprod(if (is.null(s$B)) s$A else s$A %*% s$B)
  b <- -rowSums(L) + seq(-1, 1, length.out = J)
  set.seed(100 + match(name, names(settings)))
  runs <- lapply(seq_len(replications), function(r) {
    X <- if (!is.null(s$beta)) matrix(rnorm(N), N, 1, dimnames = list(NULL, "x"))
    Y <- exact_responses(N, L, b, s$beta, X)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(do.call(pokav, c(list(Y, K = s$K, X = X, progress = FALSE), s$args)))
    t1 <- proc.time()[["elapsed"]]
    sandwich <- tryCatch(sqrt(diag(vcov(fit))), error = function(e) NULL)
    t2 <- proc.time()[["elapsed"]]
    naive <- tryCatch(sqrt(diag(vcov(fit, type = "hessian"))), error = function(e) NULL)
    elapsed <<- elapsed + c(t1 - t0, t2 - t1)
    list(estimate = coef(fit), sandwich = sandwich, naive = naive, converged = fit$converged,
         usable = fit$converged && !is.null(sandwich) && !is.null(naive))
  })
  usable <- vapply(runs, `[[`, TRUE, "usable")
  failed <- sum(!usable)
  runs <- runs[usable]
  estimate <- sapply(runs, `[[`, "estimate")
  truth <- truth_by_name(rownames(estimate), s$A, b, s$B, s$beta)
  sd_est <- apply(estimate, 1, sd)
  rows <- data.frame(parameter = rownames(estimate), truth = truth,
                     bias = rowMeans(estimate) - truth, sd = sd_est)
  for (type in c("sandwich", "naive")) {
    se <- sapply(runs, `[[`, type)
    rows[[paste0(type, "_ratio")]] <- rowMeans(se) / sd_est
    rows[[paste0(type, "_coverage")]] <- rowMeans(abs(estimate - truth) <= qnorm(0.975) * se)
  }
  per_parameter[[name]] <- rows
  summary_of <- function(x, low, high) {
    sprintf("%.3f [%.3f, %.3f]; %d/%d in [%.2f, %.2f]", median(x), min(x), max(x),
            sum(x >= low & x <= high), length(x), low, high)
  }
  coverage_rows[[name]] <- data.frame(
    setting = name, parameters = nrow(rows), `data sets used` = length(runs),
    `not converged or no SE` = failed,
    `sandwich SE / SD` = summary_of(rows$sandwich_ratio, 0.85, 1.15),
    `sandwich coverage` = summary_of(rows$sandwich_coverage, 0.92, 0.98),
    `naive SE / SD` = summary_of(rows$naive_ratio, 0.85, 1.15),
    `naive coverage` = summary_of(rows$naive_coverage, 0.92, 0.98),
    check.names = FALSE)
  cat(name, "done\n")
}

for (line in results_header("Inference: validation", script)) say(line)
say(sprintf("%d thread(s) per evaluation.", getOption("pokav.threads")))
say("")
say("## Coverage of the standard errors")
say("")
say(sprintf(paste0("%d data sets of N = %d persons and J = %d items per setting, drawn exactly from ",
                   "the model's law by enumerating the 2^J response patterns (with the covariate, ",
                   "x ~ N(0, 1) per person and the Gumbel-max choice per person); intercepts ",
                   "b = -rowSums(L) + seq(-1, 1, length = J). Each data set is fitted with pokav() ",
                   "and its sandwich and naive (inverse-Hessian) standard errors taken. Per ",
                   "parameter: the mean standard error over the standard deviation of the ",
                   "estimates, and the coverage of the 95%% Wald interval. Cells give the median ",
                   "[min, max] over the parameters and how many fall in the target range. With %d ",
                   "replications the Monte Carlo standard error of a coverage near 0.95 is %.3f and ",
                   "of a ratio about %.3f, so a few parameters outside the range are expected by ",
                   "chance."), replications, N, J, replications,
            sqrt(0.95 * 0.05 / replications), 1 / sqrt(2 * (replications - 1))))
say("")
say_table(do.call(rbind, coverage_rows))
say("")
say(sprintf("Time over all replications: fits %.1f s, sandwich covariance %.1f s.", elapsed[["fit"]],
            elapsed[["vcov"]]))
for (name in names(per_parameter)) {
  say("")
  say(sprintf("### %s", name))
  say("")
  say_table(per_parameter[[name]])
}

# ---------------------------------------------------------- person scores
# Traits drawn from their own law g(theta) ~ N(theta; 0, I) prod_j (1 +
# exp(a_j' theta + b_j / 2)) on a fine grid (the cell by its mass, then a
# uniform point in it), responses independently given the traits: the
# item-response representation, with no use of the package.
draw_traits <- function(n, A, b, step) {
  K <- ncol(A)
  lows <- pmin(colSums(pmin(A, 0)), 0) - 6
  highs <- pmax(colSums(pmax(A, 0)), 0) + 6
  axes <- lapply(seq_len(K), function(k) seq(lows[k], highs[k], by = step))
  grid <- as.matrix(expand.grid(axes))
  log_g <- -0.5 * rowSums(grid^2) + rowSums(log1p(exp(grid %*% t(A) + rep(b / 2, each = nrow(grid)))))
  cells <- sample.int(nrow(grid), n, replace = TRUE, prob = exp(log_g - max(log_g)))
  grid[cells, , drop = FALSE] + matrix(runif(n * K, -step / 2, step / 2), n, K)
}

say("")
say("## Person scores and the item-response representation")
say("")
say(paste0("Traits theta drawn from their law g (on a grid), responses independently given theta ",
           "with P(y_j = 1 | theta) = plogis(A[j, ] theta + b[j] / 2); the scores E[theta | y] = A'y ",
           "(true parameters) should regress theta with slope 1 and intercept 0, with residuals ",
           "N(0, I). The same A and b then drive the package's Gibbs sampler ",
           "(simulate_responses, 100 sweeps) and the exact law (enumeration): item means and ",
           "pairwise agreement P(y_j = y_k) compared, as z = difference / its Monte Carlo ",
           "standard error. Finally the fit of a sample of 2000 persons: theta regressed on the ",
           "scores of the fitted model (Q = \"lower\" for K = 2, the truth's own form)."))
n_big <- if (quick) 50000 else 200000
score_rows <- list()
agreement_rows <- list()
for (name in c("base_K1", "base_K2_lower")) {
  s <- settings[[name]]
  L <- tcrossprod(s$A)
  b <- -rowSums(L) + seq(-1, 1, length.out = J)
  set.seed(7)
  theta <- draw_traits(n_big, s$A, b, step = if (s$K == 1) 0.002 else 0.02)
  P <- plogis(theta %*% t(s$A) + rep(b / 2, each = n_big))
  Y <- matrix(as.double(runif(length(P)) < P), n_big, J, dimnames = list(NULL, paste0("item", seq_len(J))))
  scores <- Y %*% s$A
  residual <- theta - scores
  for (k in seq_len(s$K)) {
    slope <- coef(lm(theta[, k] ~ scores[, k]))
    score_rows[[length(score_rows) + 1]] <- data.frame(
      setting = name, trait = k, scores = "true", slope = slope[[2]], intercept = slope[[1]],
      `residual variance` = var(residual[, k]), `95% coverage` = mean(abs(residual[, k]) <= qnorm(0.975)),
      skewness = mean(((residual[, k] - mean(residual[, k])) / sd(residual[, k]))^3),
      `excess kurtosis` = mean(((residual[, k] - mean(residual[, k])) / sd(residual[, k]))^4) - 3,
      check.names = FALSE)
  }
  if (s$K == 2) {
    say("")
    say(sprintf("%s: covariance of the residuals theta - A'y: [%.4f %.4f; %.4f %.4f] (expected I).", name,
                cov(residual)[1, 1], cov(residual)[1, 2], cov(residual)[2, 1], cov(residual)[2, 2]))
  }
  sample_rows <- seq_len(2000)
  fit <- pokav(Y[sample_rows, ], K = s$K, Q = if (s$K == 2) "lower", progress = FALSE)
  fitted_scores <- person_scores(fit)
  for (k in seq_len(s$K)) {
    slope <- coef(lm(theta[sample_rows, k] ~ fitted_scores[, k]))
    r <- theta[sample_rows, k] - fitted_scores[, k]
    score_rows[[length(score_rows) + 1]] <- data.frame(
      setting = name, trait = k, scores = "fitted (N = 2000)", slope = slope[[2]], intercept = slope[[1]],
      `residual variance` = var(r), `95% coverage` = mean(abs(r) <= qnorm(0.975)),
      skewness = NA, `excess kurtosis` = NA, check.names = FALSE)
  }
  gibbs <- simulate_responses(n_big, s$A, b = b, sweeps = 100)
  patterns <- as.matrix(expand.grid(rep(list(c(0, 1)), J)))
  log_law <- 0.5 * rowSums((patterns %*% (L + diag(b))) * patterns)
  law <- exp(log_law - max(log_law))
  law <- law / sum(law)
  exact_means <- colSums(patterns * law)
  agreement <- function(Z, w = NULL) {
    if (is.null(w)) w <- rep(1 / nrow(Z), nrow(Z))
    both <- crossprod(Z * w, Z)
    neither <- crossprod((1 - Z) * w, 1 - Z)
    (both + neither)[upper.tri(both)]
  }
  exact_agreement <- agreement(patterns, law)
  for (source in c("item-response draws", "Gibbs sampler")) {
    Z <- if (source == "Gibbs sampler") gibbs else Y
    means_z <- (colMeans(Z) - exact_means) / sqrt(exact_means * (1 - exact_means) / n_big)
    agree <- agreement(Z)
    agree_z <- (agree - exact_agreement) / sqrt(exact_agreement * (1 - exact_agreement) / n_big)
    agreement_rows[[length(agreement_rows) + 1]] <- data.frame(
      setting = name, draws = source, persons = n_big,
      `max |item mean - exact|` = max(abs(colMeans(Z) - exact_means)), `max |z|, means` = max(abs(means_z)),
      `max |agreement - exact|` = max(abs(agree - exact_agreement)), `max |z|, agreement` = max(abs(agree_z)),
      check.names = FALSE)
  }
}
say("")
say_table(do.call(rbind, score_rows))
say("")
say(sprintf(paste0("Item means and pairwise agreement against the exact law (the largest |z| of %d means ",
                   "and %d pairs; under agreement these are maxima of roughly standard normal values, ",
                   "about 2-3.5):"), J, J * (J - 1) / 2))
say("")
say_table(do.call(rbind, agreement_rows))

# A strongly coupled setting: slopes 0.6 ... 1.4 on 10 items put most of the
# law's mass on the all-0 and all-1 patterns, and Gibbs chains started from
# coin flips keep the mode they fall into.
say("")
say(paste0("A strongly coupled setting (K = 1, slopes seq(0.6, 1.4), same intercept offsets): ",
           "the law puts most of its mass on the all-0 and all-1 patterns. Largest error of an item ",
           "mean against the exact law, 20000 persons:"))
say("")
strong <- matrix(seq(0.6, 1.4, length.out = J), J, 1)
b_strong <- -rowSums(tcrossprod(strong)) + seq(-1, 1, length.out = J)
patterns <- as.matrix(expand.grid(rep(list(c(0, 1)), J)))
log_law <- 0.5 * rowSums((patterns %*% (tcrossprod(strong) + diag(b_strong))) * patterns)
law <- exp(log_law - max(log_law))
law <- law / sum(law)
exact_means <- colSums(patterns * law)
set.seed(8)
theta <- draw_traits(20000, strong, b_strong, step = 0.002)
irt_draws <- matrix(as.double(runif(20000 * J) < plogis(theta %*% t(strong) + rep(b_strong / 2, each = 20000))), 20000)
strong_rows <- data.frame(draws = c("item-response draws", sprintf("Gibbs, %d sweeps", c(100, 1000))),
                          `mass on all-0 and all-1 (exact %.3f)` = NA,
                          `max |item mean - exact|` = NA, check.names = FALSE)
names(strong_rows)[2] <- sprintf("mass on all-0 and all-1 (exact %.3f)", law[1] + law[length(law)])
for (i in 1:3) {
  Z <- if (i == 1) irt_draws else simulate_responses(20000, strong, b = b_strong, sweeps = c(100, 1000)[i - 1])
  strong_rows[i, 2] <- mean(rowSums(Z) %in% c(0, J))
  strong_rows[i, 3] <- max(abs(colMeans(Z) - exact_means))
}
say_table(strong_rows)
say("")
say(sprintf("Monte Carlo standard error of an item mean here: about %.4f.", 0.5 / sqrt(20000)))

# --------------------------------------------------- the Hessian, two ways
say("")
say("## The Hessian: central differences of the gradient against the analytic curvature")
say("")
say(paste0("Covariate models with lower-triangular loadings (fitted to responses of a standard ",
           "multidimensional 2PL model with normal traits), the one model where the analytic ",
           "per-person curvature exists (calcu_2dev_cpp, summed over persons by pokav_curvature()). ",
           "H by central differences is the Hessian from the native sandwich_parts call (which also ",
           "forms the score products); both are timed side by side, medians of 3 runs."))
say("")
timed <- function(expr) {
  times <- vapply(1:3, function(i) system.time(force(expr()))[["elapsed"]], 0)
  median(times)
}
hessian_rows <- list()
for (cell in list(c(N = 2000, J = 10, K = 1, P = 1), c(N = 5000, J = 20, K = 2, P = 2),
                  c(N = if (quick) 5000 else 20000, J = 30, K = 3, P = 2))) {
  set.seed(9)
  Jc <- cell[["J"]]; Kc <- cell[["K"]]; Pc <- cell[["P"]]; Nc <- cell[["N"]]
  data <- irt_responses(Nc, Jc, Kc, Pc)
  fit <- pokav(data$Y, K = Kc, X = data$X, Q = "lower", progress = FALSE)
  form <- pokav:::identified_form(fit)
  parts <- NULL
  t_parts <- timed(function() parts <<- pokav:::sandwich_parts_of(fit, form))
  analytic <- NULL
  t_analytic <- timed(function() analytic <<- -pokav_curvature(fit))
  hessian_rows[[length(hessian_rows) + 1]] <- data.frame(
    N = Nc, J = Jc, K = Kc, P = Pc, parameters = nrow(analytic),
    `max |H_cd - H| / max |H|` = max(abs(parts$H - analytic)) / max(abs(analytic)),
    `sandwich_parts (V and H), s` = t_parts, `pokav_curvature(), s` = t_analytic,
    `ratio` = t_analytic / t_parts, check.names = FALSE)
}
say_table(do.call(rbind, hessian_rows))
say("")
hessians <- do.call(rbind, hessian_rows)
say(sprintf(paste0("The central differences agree with the analytic curvature to %.0e of its size or ",
                   "better. Their cost grows as 2n evaluations of the objective, the analytic sum's as an ",
                   "n x n matrix per person: time ratios %s from the smallest cell to the largest. The ",
                   "covariance uses the central differences for every model."),
            max(hessians[[6]]), paste(sprintf("%.2f", hessians$ratio), collapse = ", ")))

# ------------------------------------------------------------- large data
say("")
say("## A larger fit")
say("")
set.seed(10)
Nl <- if (quick) 20000 else 100000
Jl <- 40; Kl <- 3
Yl <- irt_responses(Nl, Jl, Kl)$Y
t_fit <- system.time(fit <- pokav(Yl, K = Kl, progress = FALSE))[["elapsed"]]
t_vcov <- system.time(v <- vcov(fit))[["elapsed"]]
n <- nrow(v)
say(sprintf(paste0("Responses of the 2PL model above, N = %d, J = %d, K = %d (all loadings free, %d ",
                   "parameters): pokav() %.1f s, vcov() ",
                   "%.1f s. The scores are taken in blocks of %d persons (a million entries), so the ",
                   "N x n score matrix (%.0f MB) is never formed."),
            Nl, Jl, Kl, n, t_fit, t_vcov, max(1, floor(2^20 / n)), Nl * n * 8 / 2^20))

writeLines(out, results_path(bench_dir, "inference-results.md"))
cat("written", results_path(bench_dir, "inference-results.md"), "\n")
