# Runs the testthat suite against the installed package and appends
# "passed failed skipped" (counted per test) to the counts file. With a
# third argument, a directory that several such processes share, each takes
# the test files one at a time, the largest first, by creating the file's
# entry there, which only one process can: processes run side by side share
# the suite out between them.
args <- commandArgs(trailingOnly = TRUE)
run <- function(filter = NULL) {
  as.data.frame(testthat::test_dir(args[1], filter = filter, package = "pokav",
                                   load_package = "installed", reporter = "progress",
                                   stop_on_failure = FALSE))
}
if (length(args) < 3) {
  results <- run()
} else {
  files <- list.files(args[1], "^test-.*\\.[rR]$")
  files <- files[order(-file.size(file.path(args[1], files)))]
  results <- NULL
  for (file in files) {
    if (!dir.create(file.path(args[3], file), showWarnings = FALSE)) next
    started <- proc.time()[["elapsed"]]
    # The file's name as test_dir() filters it (the names hold only letters,
    # digits and hyphens).
    results <- rbind(results, run(paste0("^", sub("^test-", "", sub("\\.[rR]$", "", file)), "$")))
    cat(sprintf("%s took %.0f s\n", file, proc.time()[["elapsed"]] - started))
  }
}
failed <- if (is.null(results)) logical(0) else results$failed > 0 | results$error
skipped <- if (is.null(results)) logical(0) else !failed & results$skipped
cat(sum(!failed & !skipped), sum(failed), sum(skipped), "\n", file = args[2], append = TRUE)
