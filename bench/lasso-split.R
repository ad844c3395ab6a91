# The size of anova() for pairs a lasso selected, tested on the persons the
# lasso did not see (sample splitting) beside the same test on the persons
# that selected them. The truth: K = 1, J = 10, two planted direct
# interactions (items 1-2 and 3-4, 1.2 each), every other pair absent.
# Each replication draws N = 1000 persons, selects pairs by pokav_lasso()
# on the first half, and tests the selected pairs that are absent in truth:
# the fit with the selected pairs that were planted against the fit with
# every selected pair (pokav(pairs =)), on
#   - the second half (held out): no selection to correct for, size 0.05;
#   - the first half (the selecting responses, anova(fixed_pairs = TRUE)):
#     the pairs were chosen for looking large, so the size is inflated.
# Two selection rules: the path's pseudo-BIC choice, and the first lambda
# with at least 5 pairs (which selects absent pairs nearly always). A
# replication whose rule selects no absent pair has no test. Beside them, the
# planted pairs and four absent ones fixed in advance (no selection): the
# test's own size at this N, on either half.
# Writes bench/lasso-split-results.md.
#
# Usage: Rscript bench/lasso-split.R   (REPLICATIONS=200 by default, 20 with
# QUICK=1; CORES=3)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))
invisible(list2env(validation_run(bench_dir, 200, quick_default = 20, default_cores = 3), environment()))

N <- 1000
J <- 10
A <- matrix(seq(0.5, 1, length.out = J), J, 1)
planted <- rbind(c(1, 2), c(3, 4))
S <- diag(-rowSums(tcrossprod(A)), J)
S[planted] <- S[planted[, 2:1]] <- 1.2
S <- S - diag(colSums(S * (1 - diag(J))) / 2)
items <- paste0("item", seq_len(J))
planted_names <- paste(items[planted[, 1]], items[planted[, 2]])
fixed <- matrix(items[rbind(planted, c(5, 6), c(7, 8), c(9, 10), c(1, 10))], ncol = 2)

# The test of the selected pairs absent in truth on responses Y: p values
# (adjusted, naive) and the statistic's number of pairs.
test_absent <- function(Y, selected, same_data) {
  key <- paste(selected[, 1], selected[, 2])
  kept <- selected[key %in% planted_names, , drop = FALSE]
  absent <- sum(!key %in% planted_names)
  if (absent == 0) return(c(absent = 0, p = NA, p_naive = NA))
  small <- suppressWarnings(pokav(Y, K = 1, pairs = if (nrow(kept)) kept, progress = FALSE))
  big <- suppressWarnings(pokav(Y, K = 1, pairs = selected, start = small, progress = FALSE))
  table <- tryCatch(suppressWarnings(anova(small, big, fixed_pairs = same_data)), error = function(e) NULL)
  if (is.null(table)) return(c(absent = absent, p = NA, p_naive = NA))
  c(absent = absent, p = table[["Pr(>Chi)"]][2], p_naive = table[["Pr(>Chi) naive"]][2])
}

RNGkind("L'Ecuyer-CMRG")
set.seed(41)
elapsed <- system.time(runs <- parallel::mclapply(seq_len(replications), function(r) {
  Y <- simulate_responses(N, A, S = S)
  colnames(Y) <- items
  first <- seq_len(N) <= N / 2
  path <- suppressWarnings(pokav_lasso(Y[first, ], K = 1, nlambda = 20, progress = FALSE))
  five <- which(path$path$nonzero >= 5)[1]
  rules <- list(bic = unname(selected_pairs(path)),
                five = if (!is.na(five)) unname(selected_pairs(path, five)),
                fixed = fixed)
  unlist(lapply(names(rules), function(rule) {
    selected <- rules[[rule]]
    if (is.null(selected)) return(stats::setNames(rep(NA, 6), paste(rule, c("held_absent", "held_p", "held_naive",
                                                                           "same_absent", "same_p", "same_naive"))))
    held <- test_absent(Y[!first, ], selected, FALSE)
    same <- test_absent(Y[first, ], selected, TRUE)
    stats::setNames(c(held, same), paste(rule, c("held_absent", "held_p", "held_naive",
                                                 "same_absent", "same_p", "same_naive")))
  }))
}, mc.cores = cores, mc.set.seed = TRUE))[["elapsed"]]
runs <- do.call(rbind, runs)

interval <- function(p) {
  p <- p[!is.na(p)]
  if (!length(p)) return("")
  ci <- stats::binom.test(sum(p < 0.05), length(p))$conf.int
  sprintf("%.3f [%.3f, %.3f]", mean(p < 0.05), ci[1], ci[2])
}
for (line in results_header("anova() after lasso selection: held-out persons beside the selecting ones", script)) say(line)
say(sprintf(paste0("%d replications, K = 1, J = %d, N = %d split in halves, two planted pairs (1.2); ",
                   "the test is of the selected pairs absent in truth; %.0f s on %d cores.\n"),
            nrow(runs), J, N, elapsed, cores))
say("Rejection rate at the 5% level with its 95% binomial interval (a valid test: 0.05):\n")
rows <- c(bic = "pseudo-BIC choice", five = "first lambda with at least 5 pairs",
          fixed = "four absent pairs fixed in advance (no selection)")
say_table(do.call(rbind, lapply(names(rows), function(rule) {
  column <- function(what) runs[, paste(rule, what)]
  tested <- !is.na(column("held_p"))
  data.frame(selection = rows[[rule]], tests = sum(tested),
             absent_pairs = sprintf("%.2f", mean(column("held_absent")[tested])),
             held_out_adjusted = interval(column("held_p")), held_out_naive = interval(column("held_naive")),
             same_data_adjusted = interval(column("same_p")), same_data_naive = interval(column("same_naive")))
})))
say(paste0("\n`tests`: replications whose rule selected at least one absent pair (and whose both fits ",
           "gave a test); `absent_pairs`: their mean number of selected absent pairs. Held out: ",
           "anova(pokav(Y2, pairs = planted ones selected), pokav(Y2, pairs = selected_pairs(path))) on ",
           "the second half; same data: the same on the first half, with fixed_pairs = TRUE (for the ",
           "pairs fixed in advance both halves are data the pairs were not chosen on)."))
rate <- function(rule, what) mean(runs[, paste(rule, what)] < 0.05, na.rm = TRUE)
say(sprintf(paste0("\nThe adjusted test of selected pairs on the held-out half rejects in %.3f (pseudo-BIC) and %.3f ",
                   "(5 pairs), beside %.3f and %.3f for pairs fixed in advance, the test's own size at N = %d; on ",
                   "the selecting half it rejects in %.3f and %.3f. The naive chi-square on q df is far too ",
                   "liberal everywhere: a pair enters two items' conditionals."),
            rate("bic", "held_p"), rate("five", "held_p"), rate("fixed", "held_p"), rate("fixed", "same_p"), N / 2,
            rate("bic", "same_p"), rate("five", "same_p")))
writeLines(out, results_path(bench_dir, "lasso-split-results.md"))
