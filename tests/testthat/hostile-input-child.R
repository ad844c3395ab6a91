# One child of test-hostile-input.R: runs the cases of one entry point from
# case `first` on, writing "start k" before and "end k <outcome>" after each
# case to the results file, so that a case that kills the process is named
# by its unmatched start. Arguments: library, cases file, entry point, first
# case, results file, time limit per case in seconds.
args <- commandArgs(trailingOnly = TRUE)
library(pokav, lib.loc = args[1])
source(args[2])
name <- args[3]
first <- as.integer(args[4])
results <- file(args[5], open = "a")
limit <- as.numeric(args[6])

call_entry <- function(arguments) {
  do.call(.Call, c(list(paste0("pokav_", name)), arguments, list(PACKAGE = "pokav")))
}

# The value, "error <message>" or "interrupted"; warnings are not outcomes.
outcome_of <- function(arguments) {
  on.exit(setTimeLimit())
  tryCatch({
    setTimeLimit(elapsed = limit)
    withCallingHandlers(call_entry(arguments), warning = function(w) invokeRestart("muffleWarning"))
    "value"
  }, error = function(e) {
    paste("error", gsub("[\r\n]+", " ", conditionMessage(e)))
  }, interrupt = function(e) "interrupted")
}

# The console output of the calls (driver lines, matrix-library errors) is
# not wanted; messages stay on stderr for a post-mortem.
sink(nullfile())
cases <- hostile_cases(name)
# A timing in the result (the "seconds" of an evaluation) is left out.
valid_value <- function() {
  set.seed(1)
  value <- call_entry(cases[[1]][[2]])
  if (is.list(value)) value[["seconds"]] <- NULL
  value
}
reference <- valid_value()
for (k in seq(first, length(cases))) {
  writeLines(paste("start", k), results)
  flush(results)
  writeLines(paste("end", k, outcome_of(cases[[k]][[2]])), results)
  flush(results)
}
# The process is still sound: the valid call gives what it gave at first
# (samplers from the same seed).
writeLines(paste("healthy", identical(valid_value(), reference)), results)
close(results)
