# Validation of pokav()'s fits of incomplete responses: the pseudo-likelihood
# of the observed responses, each person's missing responses summed out
# exactly (na_method = "exact", the default, up to exact_limit of them) or
# integrated out around the posterior mode given the other observed
# responses (na_method = "expansion"). Writes bench/incomplete-results.md
# (section by section, so that a run cut short keeps what it reached).
#
#  1. The expansion beside the exact pseudo-log-likelihood at the truth.
#  2. MCAR: N = 2000, J = 20, K = 2 (simple structure), 10%, 30% and 50%
#     missing, by the exact route; the complete-rows fit beside it at 10%:
#     RMSE of A and b, sandwich SE over the SD across replications, 95%
#     coverage, convergence, seconds per fit.
#  3. MAR: the missingness of items 2 to 10 depends on item 1.
#  4. Booklets: 6 blocks of 3 items, each person answers 3 blocks; 4b. one
#     fit at N = 20000; 4c. the scores at the truth of both routes.
#  5. psychTools' ability: all rows by both routes beside the complete rows.
#  6. The cost of the exact route per evaluation against exact_limit.
#
# Usage: Rscript bench/incomplete.R   (QUICK=1: 5 replications, 4b at
# N = 5000, 2b at exact_limit = 10 alone;
# REPLICATIONS=n sets them, REPLICATIONS_50=n those at 50% MCAR; CORES=n
# parallel replications, default 4)

library(pokav)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(dirname(script), "common.R"))
quick <- quick_run()
out_file <- results_path(dirname(script), "incomplete-results.md")
replications <- as.integer(Sys.getenv("REPLICATIONS", if (quick) "5" else "100"))
replications_50 <- as.integer(Sys.getenv("REPLICATIONS_50", replications))
cores <- as.integer(Sys.getenv("CORES", "4"))
lines <- character(0)
say <- function(...) {
  text <- paste0(...)
  cat(text, "\n")
  lines <<- c(lines, text)
  writeLines(lines, out_file)
}
table_of <- function(d, digits = 3) {
  d[] <- lapply(d, function(x) if (is.numeric(x)) signif(x, digits) else x)
  c(paste0("| ", paste(names(d), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(d)), collapse = "|"), "|"),
    apply(d, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
say_table <- function(d, digits = 3) for (l in table_of(d, digits)) say(l)

for (line in results_header("Incomplete responses: validation", script)) say(line)
say(sprintf("%d replications per design (%d at 50%% MCAR), on %d cores in parallel (one thread per fit).",
            replications, replications_50, cores))
say("")

# ---- 1. The expansion beside the exact marginal --------------------------

source(file.path(dirname(script), "..", "tests", "testthat", "helper-incomplete.R"))

# exact_limit -1: the expansion for every person.
evaluate_at <- function(W, b, Y, T = matrix(0, 0, ncol(W)), exact_limit = -1L) {
  .Call("pokav_incomplete_evaluation", Y, pokav:::native_model(list(A = W, b = b, Q = matrix(1, nrow(W), ncol(W)))),
        pokav:::native_covariates(NULL, nrow(Y)), T,
        list(threads = 1L, exact_limit = as.integer(exact_limit)), PACKAGE = "pokav")
}

simple_structure <- function(J, low, high) {
  half <- J / 2
  cbind(c(runif(half, low, high), rep(0, half)), c(rep(0, half), runif(half, low, high)))
}

say("## 1. The expansion against the exact marginal")
say("")
say(paste0("J = 10, K = 2 (simple structure, loadings from U(0.5, 1) and U(0.8, 1.3)), b = -rowSums(A A'), ",
           "400 persons, MCAR. Per person, the pseudo-log-likelihood of the observed responses by the ",
           "expansion less the exact one by enumeration (mean absolute and mean signed difference), ",
           "at the true parameters, for three expansion points: each conditional's mode given the other ",
           "observed responses (the fits'), one mode per person given all its observed responses (the ",
           "points missing_loglik(na_method = \"expansion\") uses by default), and t = 0."))
say("")
set.seed(101)
rows <- list()
for (range in list(c(0.5, 1), c(0.8, 1.3))) {
  A <- simple_structure(10, range[1], range[2])
  b <- -rowSums(A %*% t(A))
  Y <- simulate_responses(400, A, b = b)
  for (fraction in c(0.1, 0.3, 0.5)) {
    Yn <- Y
    Yn[sample(length(Y), fraction * length(Y))] <- NA
    Yn <- Yn[rowSums(!is.na(Yn)) > 0, ]
    exact <- exact_observed_loglik(Yn, A, b)
    own <- drop(evaluate_at(A, b, Yn)$per_person)
    modes <- evaluate_at(A, b, Yn)$T
    person <- drop(evaluate_at(A, b, Yn, modes)$per_person)
    zero <- drop(evaluate_at(A, b, Yn, matrix(0, nrow(Yn), 2))$per_person)
    rows[[length(rows) + 1]] <- data.frame(
      loadings = sprintf("U(%g, %g)", range[1], range[2]), missing = paste0(100 * fraction, "%"),
      `own mode: mean abs` = mean(abs(own - exact)), `own mode: mean` = mean(own - exact),
      `person mode: mean abs` = mean(abs(person - exact)), `person mode: mean` = mean(person - exact),
      `t = 0: mean abs` = mean(abs(zero - exact)), `t = 0: mean` = mean(zero - exact),
      `mean exact` = mean(exact), check.names = FALSE)
  }
}
say_table(do.call(rbind, rows))
say("")

# ---- 2. MCAR ---------------------------------------------------------------

Q_simple <- function(J) cbind(rep(1:0, each = J / 2), rep(0:1, each = J / 2))

# One replication: the all-rows fit by the route asked and (where there
# are enough complete rows and `complete`) the complete-rows fit, each with
# its estimates and sandwich SEs of the loadings and intercepts.
replicate_fit <- function(Y, Q, route, complete = FALSE) {
  one <- function(Y) {
    started <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(suppressMessages(
      do.call(pokav, c(list(Y, K = 2, Q = Q, progress = FALSE, threads = 1), route))))
    seconds <- proc.time()[["elapsed"]] - started
    se <- tryCatch(sqrt(diag(vcov(fit, threads = 1))), error = function(e) NULL)
    list(estimate = coef(fit), se = if (!is.null(se)) se[names(coef(fit))], converged = fit$converged,
         seconds = seconds,
         expansion = if (is.null(fit$incomplete)) 0 else fit$incomplete$expansion_persons / nobs(fit),
         not_concave = if (is.null(fit$incomplete)) 0 else fit$incomplete$not_concave / nobs(fit))
  }
  rows <- Y[stats::complete.cases(Y), , drop = FALSE]
  enough <- complete && nrow(rows) >= 200 && all(colSums(rows) > 0 & colSums(rows) < nrow(rows))
  list(all = one(Y), complete = if (enough) one(rows))
}

summarise_fits <- function(results, truth, label) {
  out <- list()
  for (route in c("all", "complete")) {
    fits <- Filter(Negate(is.null), lapply(results, `[[`, route))
    if (length(fits) < 2) {
      out[[route]] <- data.frame(design = label, rows = route, fits = length(fits),
                                 converged = NA, `RMSE A` = NA, `RMSE b` = NA,
                                 `SE/SD A` = NA, `SE/SD b` = NA, `coverage A` = NA,
                                 `coverage b` = NA, `coverage A, converged` = NA,
                                 `coverage b, converged` = NA, `bias/SD A` = NA, `bias/SD b` = NA,
                                 `by expansion` = NA, `not concave` = NA, seconds = NA,
                                 check.names = FALSE)
      next
    }
    E <- do.call(rbind, lapply(fits, `[[`, "estimate"))
    with_se <- Filter(function(f) !is.null(f$se), fits)
    S <- do.call(rbind, lapply(with_se, `[[`, "se"))
    Es <- do.call(rbind, lapply(with_se, `[[`, "estimate"))
    is_A <- startsWith(colnames(E), "A[")
    is_b <- startsWith(colnames(E), "b[")
    target <- truth[colnames(E)]
    error <- sweep(E, 2, target)
    ratio <- apply(S, 2, mean) / apply(Es, 2, stats::sd)
    covered <- abs(sweep(Es, 2, target)) <= stats::qnorm(0.975) * S
    settled <- vapply(with_se, `[[`, TRUE, "converged")
    out[[route]] <- data.frame(
      design = label, rows = route, fits = length(fits),
      converged = mean(vapply(fits, `[[`, TRUE, "converged")),
      `RMSE A` = sqrt(mean(error[, is_A]^2)), `RMSE b` = sqrt(mean(error[, is_b]^2)),
      `SE/SD A` = stats::median(ratio[is_A]), `SE/SD b` = stats::median(ratio[is_b]),
      `coverage A` = mean(covered[, is_A]), `coverage b` = mean(covered[, is_b]),
      `coverage A, converged` = mean(covered[settled, is_A]),
      `coverage b, converged` = mean(covered[settled, is_b]),
      `bias/SD A` = stats::median(abs(colMeans(error[, is_A])) / apply(E[, is_A], 2, stats::sd)),
      `bias/SD b` = stats::median(abs(colMeans(error[, is_b])) / apply(E[, is_b], 2, stats::sd)),
      `by expansion` = mean(vapply(fits, `[[`, 0, "expansion")),
      `not concave` = mean(vapply(fits, `[[`, 0, "not_concave")),
      seconds = stats::median(vapply(fits, `[[`, 0, "seconds")), check.names = FALSE)
  }
  do.call(rbind, out)
}

truth_vector <- function(A, b, Q) {
  items <- paste0("item", seq_len(nrow(A)))
  loadings <- which(Q == 1, arr.ind = TRUE)
  c(stats::setNames(A[Q == 1], sprintf("A[%s,F%d]", items[loadings[, 1]], loadings[, 2])),
    stats::setNames(b, sprintf("b[%s]", items)))
}

# The replications of one design, in parallel: r = 1 ... n with seed
# seed + r, each replicate(r) of its own.
replications_of <- function(n, seed, replicate) {
  parallel::mclapply(seq_len(n), function(r) {
    set.seed(seed + r)
    replicate(r)
  }, mc.cores = cores)
}

exact_route <- list(na_method = "exact")
expansion_route <- list(na_method = "expansion")

run_design <- function(label, make_data, A, b, Q, route = exact_route, n = replications,
                       complete = FALSE) {
  results <- replications_of(n, 1000, function(r) replicate_fit(make_data(), Q, route, complete))
  summarise_fits(results, truth_vector(A, b, Q), label)
}

say("## 2. MCAR")
say("")
say(paste0("N = 2000, J = 20, K = 2 in simple structure (Q fixes the cross-loadings at 0), loadings ",
           "from U(0.5, 1) (drawn once), b = -rowSums(A A'), by the exact route (the default, ",
           "exact_limit = ", formals(pokav)$exact_limit, "). RMSE over every loading and intercept; ",
           "SE/SD the median over the parameters of the mean sandwich SE over the SD of the estimates ",
           "across the replications; coverage of the 95% Wald intervals. The complete-rows fit is run ",
           "at 10% (at 30% and 50% almost no row is complete). bias/SD: the median over the parameters ",
           "of the size of the mean error over the SD across replications (a coverage of 0.92 or more ",
           "needs it below about 0.5). by expansion: the mean share of persons with more missing ",
           "responses than exact_limit, which take the expansion; not concave: the share of those ",
           "whose posterior may have two modes. converged: the share of fits that converged; every fit ",
           "counts in RMSE and bias, those with standard errors in SE/SD and coverage. seconds: median ",
           "time of one fit (one thread, beside the other replications)."))
say("")
set.seed(7)
J <- 20
A <- simple_structure(J, 0.5, 1)
b <- -rowSums(A %*% t(A))
Q <- Q_simple(J)
mcar_data <- function(N, fraction) {
  Y <- simulate_responses(N, A, b = b)
  Y[sample(length(Y), fraction * length(Y))] <- NA
  Y
}
full <- run_design("no missing", function() simulate_responses(2000, A, b = b), A, b, Q)
mcar10 <- run_design("MCAR 10%", function() mcar_data(2000, 0.1), A, b, Q, complete = TRUE)
mcar30 <- run_design("MCAR 30%", function() mcar_data(2000, 0.3), A, b, Q)
say_table(rbind(full[1, ], mcar10, mcar30[1, ]))
say("")
say("50% MCAR is in section 2b (the slowest design, run last).")
say("")

# ---- 3. MAR ----------------------------------------------------------------

say("## 3. MAR")
say("")
say(paste0("As in 2, with items 2 to 10 missing with probability 0.5 where item 1 is 1 and 0.1 where ",
           "it is 0 (item 1 always observed), by the exact route. The conditional of every item but ",
           "item 1 conditions on item 1, on which the missingness depends, so it is the model's ",
           "conditional given the observed responses. Item 1's own conditional is not: which of items ",
           "2 to 10 are missing tells about item 1 beyond what the model's conditional says. The ",
           "pseudo-likelihood sums the conditionals with shared parameters, and item 1's conditional ",
           "sums the missing items out with their intercepts, so its distortion reaches item 1's ",
           "parameters and the intercepts of items 2 to 10; items 11 to 20 are recovered (mean bias ",
           "per group below)."))
say("")
mar_results <- replications_of(replications, 2000, function(r) {
  Y <- simulate_responses(2000, A, b = b)
  drop <- matrix(stats::runif(2000 * 9), 2000, 9) < ifelse(Y[, 1] == 1, 0.5, 0.1)
  Y[, 2:10][drop] <- NA
  coef(suppressWarnings(pokav(Y, K = 2, Q = Q, progress = FALSE, threads = 1)))
})
E <- do.call(rbind, mar_results)
truth <- truth_vector(A, b, Q)[colnames(E)]
bias <- colMeans(E) - truth
group <- ifelse(colnames(E) %in% c("A[item1,F1]", "b[item1]"), "item 1",
                ifelse(grepl("item([2-9]|10)[],]", colnames(E)), "items 2-10 (MAR)", "items 11-20"))
kind <- ifelse(startsWith(colnames(E), "A["), "loading", "intercept")
say_table(stats::aggregate(list(`mean bias` = bias, `mean abs bias` = abs(bias),
                                 `SD` = apply(E, 2, stats::sd)),
                            list(group = group, parameter = kind), mean))
say("")

# ---- 4. Booklets -----------------------------------------------------------

say("## 4. Booklets")
say("")
say(paste0("J = 18 in 6 blocks of 3 items (blocks 1-3 on the first trait, 4-6 on the second), each ",
           "person answers 3 of the 6 blocks (the 20 booklets in turn), N = 2000: no row is complete, ",
           "every person has 9 missing responses (512 patterns), all summed out exactly. ",
           "Loadings from U(0.5, 1)."))
say("")
set.seed(8)
Jb <- 18
Ab <- simple_structure(Jb, 0.5, 1)
bb <- -rowSums(Ab %*% t(Ab))
Qb <- Q_simple(Jb)
booklets <- utils::combn(6, 3)
booklet_data <- function(N) {
  Y <- simulate_responses(N, Ab, b = bb)
  shown <- booklets[, (seq_len(N) - 1) %% ncol(booklets) + 1]
  block <- (seq_len(Jb) - 1) %/% 3 + 1
  Y[t(apply(shown, 2, function(s) !block %in% s))] <- NA
  Y
}
booklet_design <- run_design("booklets", function() booklet_data(2000), Ab, bb, Qb)
say_table(booklet_design[1, ])
say("")

# ---- 4b. The target at large N ----------------------------------------------

large_N <- if (quick) 5000 else 20000
say(sprintf("## 4b. One fit at N = %d", large_N))
say("")
say(sprintf(paste0("Bias that does not shrink with N is the estimator's own: one fit of each design with %g ",
                   "times the persons, by the exact route. Mean error and mean absolute error of the loadings ",
                   "and intercepts against the truth."), large_N / 2000))
say("")
large <- parallel::mclapply(list(
  list(label = "MCAR 30%", A = A, b = b, Q = Q, make = function() mcar_data(large_N, 0.3)),
  list(label = "booklets", A = Ab, b = bb, Q = Qb, make = function() booklet_data(large_N))),
  function(design) {
    set.seed(31)
    Y <- design$make()
    fit <- suppressWarnings(pokav(Y, K = 2, Q = design$Q, progress = FALSE, threads = 1))
    error <- coef(fit) - truth_vector(design$A, design$b, design$Q)[names(coef(fit))]
    is_A <- startsWith(names(error), "A[")
    data.frame(design = design$label, converged = fit$converged,
               `by expansion` = fit$incomplete$expansion_persons / nobs(fit),
               `mean error A` = mean(error[is_A]), `mean abs error A` = mean(abs(error[is_A])),
               `mean error b` = mean(error[!is_A]), `mean abs error b` = mean(abs(error[!is_A])),
               check.names = FALSE)
  }, mc.cores = 2)
say_table(do.call(rbind, large))
say("")

say("## 4c. The scores at the truth of both routes")
say("")
say(paste0("J = 10 as in 1 (loadings U(0.5, 1)), N = 3000, MCAR. The slope of the summed ",
           "pseudo-log-likelihood at the true parameters along a common shift of every intercept and ",
           "along a common scale of every loading (central differences, step 0.05), by the expansion ",
           "and by the exact route. The exact one's is zero in expectation (its conditionals are the ",
           "model's); the expansion's is not, which moves its estimate off the truth."))
say("")
set.seed(101)
A10 <- simple_structure(10, 0.5, 1)
b10 <- -rowSums(A10 %*% t(A10))
scores <- lapply(c(0.1, 0.3, 0.5), function(fraction) {
  set.seed(5)
  Y <- simulate_responses(3000, A10, b = b10)
  Y[sample(length(Y), fraction * length(Y))] <- NA
  Y <- Y[rowSums(!is.na(Y)) > 0, ]
  h <- 0.05
  summed <- function(limit) function(A, b) -nrow(Y) * evaluate_at(A, b, Y, exact_limit = limit)$objective
  slopes <- function(f) c((f(A10, b10 + h) - f(A10, b10 - h)) / (2 * h),
                          (f(A10 * (1 + h), b10) - f(A10 * (1 - h), b10)) / (2 * h))
  e <- slopes(summed(10L))
  x <- slopes(summed(-1L))
  data.frame(missing = paste0(100 * fraction, "%"), `intercepts: exact` = e[1],
             `intercepts: expansion` = x[1], `loadings: exact` = e[2], `loadings: expansion` = x[2],
             check.names = FALSE)
})
say_table(do.call(rbind, scores))
say("")

# ---- 5. ability --------------------------------------------------------------

say("## 5. psychTools' ability")
say("")
if (requireNamespace("psychTools", quietly = TRUE)) {
  ability <- as.matrix(psychTools::ability)
  fit_on <- function(Y, route = exact_route) {
    started <- proc.time()[["elapsed"]]
    fit <- do.call(pokav, c(list(Y, K = 1, progress = FALSE, threads = 1), route))
    list(fit = fit, seconds = proc.time()[["elapsed"]] - started,
         se = sqrt(diag(vcov(fit, threads = 1))))
  }
  all_rows <- suppressMessages(fit_on(ability))
  expanded <- suppressMessages(fit_on(ability, expansion_route))
  complete_rows <- fit_on(ability[stats::complete.cases(ability), ])
  say(sprintf(paste0("K = 1. All rows by the exact route: %d persons (%d with a missing response, ",
                     "%d of them summed out exactly), %.2f s; by the expansion %.2f s; complete ",
                     "rows: %d persons, %.2f s. Loadings and sandwich SEs:"),
              nobs(all_rows$fit), all_rows$fit$incomplete$incomplete_rows,
              all_rows$fit$incomplete$exact_persons, all_rows$seconds, expanded$seconds,
              nobs(complete_rows$fit), complete_rows$seconds))
  say("")
  items <- rownames(all_rows$fit$A)
  loading <- function(x) x$fit$A[, 1]
  se_of <- function(x) x$se[sprintf("A[%s,F1]", items)]
  say_table(data.frame(item = items, `A exact` = loading(all_rows), `SE exact` = se_of(all_rows),
                       `A expansion` = loading(expanded), `SE expansion` = se_of(expanded),
                       `A complete` = loading(complete_rows), `SE complete` = se_of(complete_rows),
                       `SE ratio` = se_of(all_rows) / se_of(complete_rows), check.names = FALSE))
  say("")
  say(sprintf("Median SE ratio (exact, all / complete rows) of the loadings: %.3f; sqrt(1248 / 1525) = %.3f.",
              stats::median(se_of(all_rows) / se_of(complete_rows)), sqrt(1248 / 1525)))
} else {
  say("psychTools is not installed: skipped.")
}
say("")

# ---- 6. The cost of the exact route -------------------------------------------

say("## 6. The cost of the exact route against exact_limit")
say("")
say(paste0("One evaluation of the objective and its gradient (with the per-person values: two ",
           "evaluations) at the truth of section 2, N = 2000, one thread, by exact_limit (-1: the ",
           "expansion alone), with the share of persons left to the expansion. The exact route's ",
           "cost doubles with every missing response of a person."))
say("")
cost <- list()
for (fraction in c(0.3, 0.5)) {
  set.seed(77)
  Y <- mcar_data(2000, fraction)
  missing <- rowSums(is.na(Y))
  for (limit in c(-1L, 10L, 12L, 14L, 16L)) {
    seconds <- system.time(for (r in 1:3) evaluate_at(A, b, Y, exact_limit = limit))[["elapsed"]] / 3
    cost[[length(cost) + 1]] <- data.frame(missing = paste0(100 * fraction, "%"), exact_limit = limit,
                                           `by expansion` = mean(missing > limit & missing > 0),
                                           seconds = seconds, check.names = FALSE)
  }
}
say_table(do.call(rbind, cost))
say("")

# ---- 2b. MCAR 50% -------------------------------------------------------------

say("## 2b. MCAR 50%")
say("")
limits_50 <- if (quick) 10L else c(14L, 16L)
say(sprintf(paste0("As in 2 with half the responses missing, %d replications, by the exact route with ",
                   "exact_limit = %s."), replications_50, paste(limits_50, collapse = " and ")))
say("")
mcar50 <- lapply(limits_50, function(limit) {
  run_design(sprintf("MCAR 50%%, exact_limit %d", limit), function() mcar_data(2000, 0.5), A, b, Q,
             route = list(na_method = "exact", exact_limit = limit), n = replications_50)[1, ]
})
say_table(do.call(rbind, mcar50))
say("")
