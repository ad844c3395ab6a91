# Validation of the traits' population law (pokav_latent(), pokav_rotate()'s
# Phi), of the standardised solution and of the scores' reliability:
#   1. simulation in the item-response reading: theta drawn from its law,
#      then y | theta; bias and coverage of the correlations, the realised
#      squared correlation of scores and traits against the reported
#      reliability (N = 2000, K = 2 and 3, confirmatory factor models);
#   2. normal traits (a 2PL model, which the fits take as misspecified):
#      the estimate beside the normal law's correlation;
#   3. real data beside lavaan (WLSMV, confirmatory) and psych (tetrachoric
#      factor analysis, oblimin): bfi's 25 items dichotomised at the median
#      and the ability items.
# Writes bench/latent-results.md.
#
# Usage: Rscript bench/latent.R   (REPLICATIONS=200 by default; QUICK=1 for
# 10; CORES=n parallel replications, default 4)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
invisible(list2env(validation_run(bench_dir, 200, quick_default = 10), environment()))

# A confirmatory design: K traits, `per` items each, loadings 0.5-1.0 on
# their own trait, B unit lower triangular with the given entries.
design <- function(K, per = 5) {
  J <- K * per
  A <- matrix(0, J, K)
  trait <- rep(seq_len(K), each = per)
  A[cbind(seq_len(J), trait)] <- rep(seq(0.5, 1, length.out = per), K)
  B <- diag(K)
  B[lower.tri(B)] <- c(0.3, -0.2, 0.2)[seq_len(K * (K - 1) / 2)]
  W <- A %*% B
  list(A = A, B = B, W = W, b = -rowSums(tcrossprod(W)), Q = 1 * (A != 0), K = K)
}

# Draws in the item-response reading: theta from its law (the mixture of
# N(W'y', I) over the model's y', drawn by Gibbs sampling), then the
# responses independent given theta, logit W theta + b / 2. Returns the
# responses and xi = B theta.
reading_draws <- function(N, d) {
  prior <- simulate_responses(N, d$A, b = d$b, B = d$B)
  theta <- prior %*% d$W + matrix(rnorm(N * d$K), N)
  eta <- theta %*% t(d$W) + rep(d$b / 2, each = N)
  Y <- matrix(as.double(runif(length(eta)) < plogis(eta)), N, dimnames = list(NULL, paste0("item", seq_len(ncol(eta)))))
  list(Y = Y, xi = theta %*% t(d$B))
}

simulation_part <- function(K) {
  d <- design(K)
  set.seed(K)
  big <- reading_draws(if (quick) 1e5 else 4e5, d)
  truth <- cor(big$xi)[lower.tri(diag(K))]
  # The standardised loadings (logistic) and the reliability of the same law.
  spread <- sqrt(diag(cov(big$xi)))
  slopes <- d$A * rep(spread, each = nrow(d$A))
  truth_loadings <- (slopes / sqrt(rowSums((slopes %*% cor(big$xi)) * slopes) + pi^2 / 3))[d$Q == 1]
  truth_reliability <- 1 - diag(tcrossprod(d$B)) / spread^2
  N <- 2000
  runs <- parallel::mclapply(seq_len(replications), function(r) {
    set.seed(1000 * K + r)
    data <- reading_draws(N, d)
    fit <- suppressWarnings(pokav(data$Y, K = K, factor = TRUE, Q = d$Q, progress = FALSE))
    latent <- tryCatch(suppressWarnings(pokav_latent(fit)), error = function(e) NULL)
    if (is.null(latent)) return(NULL)
    scores <- person_scores(fit)
    list(estimate = latent$correlation[lower.tri(diag(K))], se = latent$correlation_se[lower.tri(diag(K))],
         reliability = latent$reliability, reliability_se = latent$reliability_se,
         loadings = latent$loadings[d$Q == 1], loadings_se = latent$loadings_se[d$Q == 1],
         realised = diag(cor(scores, data$xi))^2,
         bb = cov2cor(tcrossprod(fit$B))[lower.tri(diag(K))], converged = fit$converged)
  }, mc.cores = cores)
  runs <- Filter(Negate(is.null), runs)
  take <- function(name) do.call(rbind, lapply(runs, `[[`, name))
  estimate <- take("estimate")
  se <- take("se")
  covered <- abs(estimate - rep(truth, each = nrow(estimate))) <= qnorm(0.975) * se
  pairs <- which(lower.tri(diag(K)), arr.ind = TRUE)
  say(sprintf("\n### K = %d (%d items, N = %d, %d replications of %d; %d converged)\n", K, nrow(d$A), N,
              length(runs), replications, sum(take("converged"))))
  say_table(data.frame(pair = sprintf("F%d-F%d", pairs[, 1], pairs[, 2]), truth = truth,
                       mean = colMeans(estimate), bias = colMeans(estimate) - truth,
                       sd = apply(estimate, 2, sd), mean_se = colMeans(se),
                       coverage_95 = colMeans(covered), cov2cor_BBt = colMeans(take("bb"))))
  say("\nReliability of the scores: reported against the realised squared correlation of scores and traits\n")
  say_table(data.frame(trait = paste0("F", seq_len(K)), truth = truth_reliability,
                       reported = colMeans(take("reliability")), realised = colMeans(take("realised")),
                       difference_sd = apply(take("reliability") - take("realised"), 2, sd),
                       sd = apply(take("reliability"), 2, sd), mean_se = colMeans(take("reliability_se")),
                       coverage_95 = colMeans(abs(take("reliability") - rep(truth_reliability, each = length(runs))) <=
                                                qnorm(0.975) * take("reliability_se"))))
  loadings <- take("loadings")
  covered <- abs(loadings - rep(truth_loadings, each = nrow(loadings))) <= qnorm(0.975) * take("loadings_se")
  ratio <- colMeans(take("loadings_se")) / apply(loadings, 2, sd)
  say(sprintf(paste0("\nStandardised loadings (logistic, %d): largest |bias| %.4f; mean SE over the SD of the ",
                     "estimates %.3f (range %.3f-%.3f); coverage of the 95%% interval %.3f (range %.3f-%.3f)"),
              length(truth_loadings), max(abs(colMeans(loadings) - truth_loadings)), mean(ratio), min(ratio),
              max(ratio), mean(colMeans(covered)), min(colMeans(covered)), max(colMeans(covered))))
}

normal_traits_part <- function() {
  d <- design(2, per = 6)
  rho <- 0.6
  N <- 4000
  runs <- parallel::mclapply(seq_len(max(20, replications %/% 4)), function(r) {
    set.seed(50000 + r)
    z <- matrix(rnorm(2 * N), N) %*% chol(matrix(c(1, rho, rho, 1), 2))
    eta <- z %*% t(1.7 * d$A) + rep(rnorm(nrow(d$A), sd = 0.5), each = N)
    Y <- matrix(as.double(runif(length(eta)) < plogis(eta)), N)
    fit <- suppressWarnings(pokav(Y, K = 2, factor = TRUE, Q = d$Q, progress = FALSE))
    latent <- pokav_latent(fit)
    c(population = latent$correlation[2, 1], se = latent$correlation_se[2, 1],
      bb = cov2cor(tcrossprod(fit$B))[2, 1])
  }, mc.cores = cores)
  runs <- do.call(rbind, runs)
  say(sprintf(paste0("\n### Normal traits correlated %.2f (2PL, slopes 1.2-2.2 on the logistic scale, 12 items, ",
                     "N = %d, %d replications)\n"), rho, N, nrow(runs)))
  say_table(data.frame(quantity = c("population correlation (pokav_latent)", "cov2cor(B B') (the former print)"),
                       mean = c(mean(runs[, "population"]), mean(runs[, "bb"])),
                       sd = c(sd(runs[, "population"]), sd(runs[, "bb"])),
                       mean_se = c(mean(runs[, "se"]), NA)))
}

# Normal traits and normal-ogive items, y = 1 when a' z + e > 0 with e
# standard normal: the standardised loadings a / sqrt(a' R a + 1) and the
# traits' correlation are known exactly, and pokav's (normal scale) are set
# beside them; the fits take these data as misspecified.
normal_ogive_part <- function() {
  d <- design(2, per = 6)
  a <- d$A * 1.5
  rho <- 0.4
  N <- 4000
  truth <- (a / sqrt(rowSums((a %*% matrix(c(1, rho, rho, 1), 2)) * a) + 1))[d$Q == 1]
  runs <- parallel::mclapply(seq_len(max(20, replications %/% 4)), function(r) {
    set.seed(60000 + r)
    z <- matrix(rnorm(2 * N), N) %*% chol(matrix(c(1, rho, rho, 1), 2))
    eta <- z %*% t(a) + rep(rnorm(nrow(a), sd = 0.5), each = N)
    Y <- matrix(as.double(runif(length(eta)) < pnorm(eta)), N)
    fit <- suppressWarnings(pokav(Y, K = 2, factor = TRUE, Q = d$Q, progress = FALSE))
    latent <- pokav_latent(fit, scale = "normal", se = FALSE)
    c(latent$correlation[2, 1], latent$loadings[d$Q == 1])
  }, mc.cores = cores)
  runs <- do.call(rbind, runs)
  say(sprintf(paste0("\n### Normal-ogive items on normal traits correlated %.2f (12 items, standardised loadings ",
                     "%.2f-%.2f, N = %d, %d replications)\n"), rho, min(truth), max(truth), N, nrow(runs)))
  say_table(data.frame(item = paste0("item", seq_along(truth)), truth = truth, pokav_normal_scale = colMeans(runs[, -1]),
                       difference = colMeans(runs[, -1]) - truth))
  say(sprintf("\nTrait correlation: truth %.2f, pokav %.3f (SD %.3f).", rho, mean(runs[, 1]), sd(runs[, 1])))
}

agreement <- function(x, y) c(r = cor(c(x), c(y)), mad = mean(abs(c(x) - c(y))))

real_data_part <- function() {
  if (!requireNamespace("psychTools", quietly = TRUE)) return(say("\npsychTools is not installed: no real data"))
  have_lavaan <- requireNamespace("lavaan", quietly = TRUE)
  have_psych <- requireNamespace("psych", quietly = TRUE) && requireNamespace("GPArotation", quietly = TRUE)
  bfi <- psychTools::bfi[, 1:25]
  bfi <- bfi[complete.cases(bfi), ]
  Y <- sapply(bfi, function(x) as.double(x > median(x)))
  traits <- c("A", "C", "E", "N", "O")
  Q <- sapply(traits, function(t) 1 * (substr(colnames(Y), 1, 1) == t))
  fit <- pokav(Y, K = 5, factor = TRUE, Q = Q, progress = FALSE, threads = 4)
  latent <- pokav_latent(fit, scale = "normal")
  say(sprintf("\n### bfi: 25 items dichotomised at the median (1 above it), %d complete rows, 5-factor confirmatory model\n",
              nrow(Y)))
  rows <- list()
  if (have_lavaan) {
    model <- paste(sprintf("%s =~ %s", traits, sapply(traits, function(t) paste(colnames(Y)[Q[, t] == 1], collapse = " + "))),
                   collapse = "\n")
    frame <- as.data.frame(Y)
    lav <- lavaan::cfa(model, data = frame, ordered = colnames(Y), estimator = "WLSMV", std.lv = TRUE)
    std <- lavaan::lavInspect(lav, "std")
    # lavaan orients each trait by its first item, pokav by its loadings:
    # align the signs before comparing.
    lambda <- std$lambda[colnames(Y), traits]
    flips <- sign(colSums(lambda * latent$loadings))
    lambda <- lambda * rep(flips, each = nrow(lambda))
    phi <- std$psi[traits, traits] * outer(flips, flips)
    mine <- latent$correlation
    rows[[length(rows) + 1]] <- c(quantity = "trait correlations (10 pairs)",
                                  agreement(mine[lower.tri(mine)], phi[lower.tri(phi)]))
    rows[[length(rows) + 1]] <- c(quantity = "standardised loadings (25, normal ogive: error variance 1)",
                                  agreement(latent$loadings[Q == 1], lambda[Q == 1]))
    logistic <- pokav_latent(fit, se = FALSE)$loadings
    rows[[length(rows) + 1]] <- c(quantity = "standardised loadings (25, logistic: error variance pi^2/3)",
                                  agreement(logistic[Q == 1], lambda[Q == 1]))
    pairs <- which(lower.tri(phi), arr.ind = TRUE)
    say("Trait correlations, pokav (population, with SE) beside lavaan WLSMV and the former cov2cor(B B'):\n")
    say_table(data.frame(pair = paste(traits[pairs[, 1]], traits[pairs[, 2]], sep = "-"),
                         pokav = mine[pairs], se = latent$correlation_se[pairs], lavaan = phi[pairs],
                         BBt = cov2cor(tcrossprod(fit$B))[pairs]))
    say("")
  }
  fa_part <- function(Yd, K, name) {
    if (!have_psych) return(NULL)
    base <- pokav(Yd, K = K, progress = FALSE, threads = 4)
    mine <- pokav_latent(base, rotation = "oblimin", scale = "normal", se = FALSE)
    fa <- suppressWarnings(suppressMessages(psych::fa(Yd, nfactors = K, rotate = "oblimin", cor = "tet", fm = "minres")))
    theirs <- unclass(fa$loadings)
    order <- pokav:::matched_traits(theirs, mine$loadings)
    theirs <- theirs[, order, drop = FALSE]
    flips <- sign(colSums(theirs * mine$loadings))
    theirs <- theirs * rep(flips, each = nrow(theirs))
    phi <- fa$Phi[order, order] * outer(flips, flips)
    list(c(quantity = sprintf("%s, K = %d oblimin: standardised loadings vs psych::fa (tetrachoric)", name, K),
           agreement(mine$loadings, theirs)),
         c(quantity = sprintf("%s, K = %d oblimin: trait correlations vs psych::fa", name, K),
           agreement(mine$correlation[lower.tri(phi)], phi[lower.tri(phi)])))
  }
  rows <- c(rows, fa_part(Y, 5, "bfi"))
  ability <- psychTools::ability
  Ya <- ability[complete.cases(ability), ]
  rows <- c(rows, fa_part(Ya, 2, "ability"))
  if (have_lavaan) {
    types <- unique(sub("\\..*", "", colnames(Ya)))
    Qa <- sapply(types, function(t) 1 * (sub("\\..*", "", colnames(Ya)) == t))
    fit_a <- pokav(Ya, K = 4, factor = TRUE, Q = Qa, progress = FALSE, threads = 4)
    latent_a <- pokav_latent(fit_a, scale = "normal", se = FALSE)
    model <- paste(sprintf("%s =~ %s", types, sapply(types, function(t) paste(colnames(Ya)[Qa[, t] == 1], collapse = " + "))),
                   collapse = "\n")
    lav <- lavaan::cfa(model, data = as.data.frame(Ya), ordered = colnames(Ya), estimator = "WLSMV", std.lv = TRUE)
    std <- lavaan::lavInspect(lav, "std")
    lambda <- std$lambda[colnames(Ya), types]
    flips <- sign(colSums(lambda * latent_a$loadings))
    lambda <- lambda * rep(flips, each = nrow(lambda))
    phi <- std$psi[types, types] * outer(flips, flips)
    rows[[length(rows) + 1]] <- c(quantity = "ability, 4-factor confirmatory: trait correlations (6 pairs) vs lavaan",
                                  agreement(latent_a$correlation[lower.tri(diag(4))], phi[lower.tri(diag(4))]))
    rows[[length(rows) + 1]] <- c(quantity = "ability, 4-factor confirmatory: standardised loadings (16) vs lavaan",
                                  agreement(latent_a$loadings[Qa == 1], lambda[Qa == 1]))
  }
  table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  table$r <- as.numeric(table$r)
  table$mad <- as.numeric(table$mad)
  names(table)[3] <- "mean abs difference"
  say("Agreement (r over the entries, mean absolute difference; target r >= 0.98, difference <= 0.05):\n")
  say_table(table)
}

for (line in results_header("Traits in the population, standardised solution, reliability", script)) say(line)
say(sprintf("%d replications on %d cores.", replications, cores))
say("\n## Simulation in the item-response reading (theta drawn, then y | theta)")
say("Truth: the correlations of xi = B theta over 4e5 draws of the same law. Coverage of the 95% Wald interval.")
for (K in 2:3) simulation_part(K)
say("\n## Normal traits")
normal_traits_part()
normal_ogive_part()
say("\n## Real data beside lavaan and psych")
real_data_part()
writeLines(out, results_path(bench_dir, "latent-results.md"))
