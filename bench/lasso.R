# The lasso path of pokav_lasso() against the route network-psychometrics
# users take today: one logistic lasso per item with glmnet (nodewise
# regression of each item on the others), on the same simulated responses.
# Prints a table and writes bench/lasso-results.md.
#
# Data: N = 5000 persons, J = 40 items, one trait (K = 1) and 15 planted
# direct interactions, drawn with simulate_responses(). Both routes get 20
# values of lambda: pokav_lasso()'s default path (which includes its base
# fit) and glmnet's own sequence for each item.
#
# Speed: the seconds of each route, taken side by side in this process in
# every repetition, reported as the median ratio over the repetitions with
# its minimum and maximum; pokav_lasso() also without its screening of the
# pairs (screen = FALSE), for the gain of the strong rules. Recovery of the planted pairs at each route's
# choice: pokav at the smallest pseudo-BIC of the path; glmnet with each
# item's lambda chosen by its BIC (deviance + log(N) * non-zero
# coefficients), the pairs joined by the AND rule (both items select each
# other) and by the OR rule (either does).
#
# Without glmnet, its figures are left empty (NA) and pokav's stand alone.
#
# Usage: Rscript bench/lasso.R   (QUICK=1: one repetition)

suppressMessages(library(pokav))
have_glmnet <- requireNamespace("glmnet", quietly = TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
quick <- quick_run()
repetitions <- if (quick) 1 else 3
# glmnet runs on one thread; pokav_lasso() gets the same unless THREADS says otherwise.
options(pokav.threads = as.integer(Sys.getenv("THREADS", "1")))
N <- 5000
J <- 40
planted_count <- 15
nlambda <- 20

# One trait with loadings in [0.2, 0.45] and 15 interactions of size 0.6 to
# 1 and either sign; the intercepts keep the items near one half.
simulate_data <- function(seed) {
  set.seed(seed)
  A <- matrix(runif(J, 0.2, 0.45), J, 1)
  S <- matrix(0, J, J)
  planted <- sample(which(upper.tri(S)), planted_count)
  S[planted] <- sample(c(-1, 1), planted_count, TRUE) * runif(planted_count, 0.6, 1)
  S <- S + t(S)
  diag(S) <- -rowSums(A %*% t(A)) - rowSums(S) + rnorm(J, 0, 0.3)
  truth <- matrix(FALSE, J, J)
  truth[planted] <- TRUE
  list(Y = simulate_responses(N, A, S = S), truth = truth)
}

# The planted pairs found, and the pairs found that were not planted.
recovery <- function(selected, truth) {
  upper <- upper.tri(truth)
  c(selected = sum(selected[upper]), found = sum(selected[upper] & truth[upper]),
    false = sum(selected[upper] & !truth[upper]), missed = sum(!selected[upper] & truth[upper]))
}

pokav_route <- function(Y, ...) {
  start <- now()
  path <- pokav_lasso(Y, K = 1, nlambda = nlambda, progress = FALSE, ...)
  seconds <- now() - start
  S <- path$S[[path$best]]
  ebic <- path$S[[which.min(path$path$ebic)]]
  list(seconds = seconds, path = path, selected = S != 0 & row(S) != col(S),
       ebic = ebic != 0 & row(ebic) != col(ebic))
}

# Each item on the others, lambda by BIC; B[j, k] is item k's coefficient
# in item j's regression.
glmnet_route <- function(Y) {
  if (!have_glmnet) {
    none <- matrix(FALSE, J, J)
    return(list(seconds = NA_real_, and = none, or = none, ebic_and = none, ebic_or = none))
  }
  start <- now()
  B <- E <- matrix(0, J, J)
  for (j in seq_len(J)) {
    fit <- glmnet::glmnet(Y[, -j], Y[, j], family = "binomial", nlambda = nlambda)
    bic <- deviance(fit) + log(N) * fit$df
    B[j, -j] <- as.numeric(fit$beta[, which.min(bic)])
    # EBIC per node with gamma = 0.25, as IsingFit.
    E[j, -j] <- as.numeric(fit$beta[, which.min(bic + 2 * 0.25 * fit$df * log(J - 1))])
  }
  seconds <- now() - start
  chosen <- B != 0
  e <- E != 0
  list(seconds = seconds, and = chosen & t(chosen), or = chosen | t(chosen),
       ebic_and = e & t(e), ebic_or = e | t(e))
}

data <- simulate_data(2024)
routes <- list(pokav = function() pokav_route(data$Y),
               every_pair = function() pokav_route(data$Y, screen = FALSE),
               glmnet = function() glmnet_route(data$Y))
runs <- list()
for (r in seq_len(repetitions)) {
  # The order turns with the repetition, so that no route always runs first.
  order <- (seq_along(routes) + r - 2) %% length(routes) + 1
  run <- list()
  for (name in names(routes)[order]) run[[name]] <- routes[[name]]()
  runs[[r]] <- run
  cat(sprintf("repetition %d: pokav_lasso %.2f s, without screening %.2f s, glmnet %.2f s\n", r,
              run$pokav$seconds, run$every_pair$seconds, run$glmnet$seconds))
}

# The same path with refits, whose pseudo-BIC uses the refitted likelihood;
# once, for its recovery.
refitted <- pokav_route(data$Y, refit = TRUE)

seconds <- function(route) vapply(runs, function(run) run[[route]]$seconds, 0)
ratio <- seconds("pokav") / seconds("glmnet")
screening <- seconds("every_pair") / seconds("pokav")
figure <- function(x, digits = 2) {
  sprintf("%.*f (%.*f to %.*f)", digits, stats::median(x), digits, min(x), digits, max(x))
}
last <- runs[[repetitions]]
p <- last$pokav$path$path
q <- last$every_pair$path$path
same_solutions <- max(mapply(function(a, b) max(abs(a - b)), last$pokav$path$S, last$every_pair$path$S))
rows <- rbind(
  pokav = recovery(last$pokav$selected, data$truth),
  pokav_ebic = recovery(last$pokav$ebic, data$truth),
  pokav_refit = recovery(refitted$selected, data$truth),
  glmnet_and = recovery(last$glmnet$and, data$truth),
  glmnet_or = recovery(last$glmnet$or, data$truth),
  glmnet_ebic_and = recovery(last$glmnet$ebic_and, data$truth),
  glmnet_ebic_or = recovery(last$glmnet$ebic_or, data$truth))

lines <- c(
  results_header("Lasso path: pokav_lasso() against nodewise glmnet", script),
  if (!have_glmnet) c("glmnet is not installed: its figures are NA.", ""),
  sprintf("N = %d persons, J = %d items, K = 1, %d planted interactions, %d values of lambda; %d repetitions; BLAS %s, OPENBLAS_NUM_THREADS=%s.",
          N, J, planted_count, nlambda, repetitions, loaded_blas(), Sys.getenv("OPENBLAS_NUM_THREADS", "unset")),
  "Figures: median (minimum to maximum) over the repetitions.",
  "",
  "| | pokav_lasso() | pokav_lasso(screen = FALSE) | glmnet, one lasso per item |",
  "|---|---|---|---|",
  sprintf("| seconds | %s | %s | %s |", figure(seconds("pokav")), figure(seconds("every_pair")),
          figure(seconds("glmnet"))),
  sprintf("| time ratio pokav_lasso() / glmnet | %s | | |", figure(ratio)),
  sprintf("| time ratio without / with screening | | %s | |", figure(screening)),
  "",
  sprintf(paste("pokav_lasso() (screening the pairs, the default): %d of %d values of lambda converged;",
                "%d Newton steps and %d evaluations on the path; its start (a short pokav() fit): %d",
                "iterations; the fit without interactions from there: %d Newton steps."),
          sum(p$converged), nrow(p), sum(p$iterations), sum(p$evaluations),
          last$pokav$path$start$optim$iterations, last$pokav$path$base$iterations),
  sprintf(paste("Without screening: %d of %d converged, %d iterations and %d evaluations; the largest",
                "difference of an interaction between the two paths: %.1e."),
          sum(q$converged), nrow(q), sum(q$iterations), sum(q$evaluations), same_solutions),
  "",
  "Recovery of the 15 planted pairs (last repetition): pokav at the smallest pseudo-BIC; glmnet with each item's lambda by BIC, pairs by the AND and the OR rule.",
  "",
  "| route | pairs selected | planted found | not planted | planted missed |",
  "|---|---|---|---|---|",
  sprintf("| %s | %d | %d | %d | %d |", c("pokav_lasso (pseudo-BIC)", "pokav_lasso (EBIC, gamma = 0.25)",
                                          sprintf("pokav_lasso, refit = TRUE (pseudo-BIC of the refits; %.1f s)", refitted$seconds),
                                          "glmnet, BIC, AND rule", "glmnet, BIC, OR rule",
                                          "glmnet, EBIC 0.25, AND rule", "glmnet, EBIC 0.25, OR rule"),
          rows[, "selected"], rows[, "found"], rows[, "false"], rows[, "missed"]),
  "",
  "The path, last repetition:",
  "",
  "| lambda | non-zero | pairs fitted | pseudo-BIC | EBIC | Newton steps | evaluations | sweeps | violation / lambda | status |",
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %.3g | %d | %d | %.1f | %.1f | %d | %d | %d | %.1e | %s |", p$lambda, p$nonzero, p$active,
          p$pseudo_bic, p$ebic, p$iterations, p$evaluations, p$sweeps, p$violation / p$lambda, p$status))
writeLines(lines)
writeLines(lines, results_path(bench_dir, "lasso-results.md"))
