# The default number of threads of a fit: the option pokav.threads, else
# half the cores that R sees, at least 1. Under R CMD check with its limit
# on cores (_R_CHECK_LIMIT_CORES_) at most 2.
default_threads <- function() {
  option <- getOption("pokav.threads")
  if (!is.null(option)) return(option)
  cores <- parallel::detectCores()
  threads <- if (is.na(cores)) 1L else max(1L, cores %/% 2L)
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) threads <- min(threads, 2L)
  as.integer(threads)
}
