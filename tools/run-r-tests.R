# Runs the testthat suite against the installed package and appends
# "passed failed skipped" (counted per test) to the counts file.
args <- commandArgs(trailingOnly = TRUE)
results <- as.data.frame(testthat::test_dir(args[1], package = "pokav",
                                            load_package = "installed",
                                            reporter = "progress",
                                            stop_on_failure = FALSE))
failed <- results$failed > 0 | results$error
skipped <- !failed & results$skipped
cat(sum(!failed & !skipped), sum(failed), sum(skipped), "\n", file = args[2], append = TRUE)
