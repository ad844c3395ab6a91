# The processors this R process may run on (its affinity mask), counted by
# the native code's rule, the one its passes follow.
available_cores <- function() {
  as.integer(.Call("pokav_thread_limits", 1L, PACKAGE = "pokav")$cores)
}

# The default number of threads of a fit: the option pokav.threads, else
# half the cores this process may use, at least 1. Under R CMD check with its
# limit on cores (_R_CHECK_LIMIT_CORES_) at most 2.
default_threads <- function() {
  option <- getOption("pokav.threads")
  if (!is.null(option)) return(option)
  threads <- max(1L, available_cores() %/% 2L)
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) threads <- min(threads, 2L)
  as.integer(threads)
}

# A thread count as the native code takes it: a whole number >= 1, reduced
# (with a message) to the cores this process may use, since more threads
# than cores only wait for each other.
check_threads <- function(threads) {
  threads <- check_count(threads, "threads", 1)
  cores <- available_cores()
  if (threads > cores) {
    message(sprintf("'threads' = %d is more than the %d cores this process may use; using %d",
                    threads, cores, cores))
    threads <- cores
  }
  threads
}
