# Calls the entry point pokav_<name> as an R user would.
entry <- function(name, ...) .Call(paste0("pokav_", name), ..., PACKAGE = "pokav")

# The one numerical tolerance of the suite, for comparisons against
# independent computations (finite differences use their own, wider one).
expect_close <- function(object, expected, tolerance = 1e-10, ...) {
  expect_equal(object, expected, tolerance = tolerance, ...)
}

# Central finite-difference derivative of f at x, entry by entry.
numeric_gradient <- function(f, x, h = 1e-6) {
  g <- x
  for (i in seq_along(x)) {
    up <- x; up[i] <- up[i] + h
    down <- x; down[i] <- down[i] - h
    g[i] <- (f(up) - f(down)) / (2 * h)
  }
  g
}

# The error condition raised by an expression (the matrix library's console
# line is swallowed).
error_of <- function(expr) {
  out <- NULL
  capture.output(out <- tryCatch(expr, error = function(e) e))
  out
}

# TRUE when this R runs under AddressSanitizer or valgrind, whose allocators
# keep freed memory and take memory limits badly.
under_memory_checker <- function() grepl("asan|vgpreload", Sys.getenv("LD_PRELOAD"))

# This process's resident memory in MiB (Linux only; NA elsewhere).
resident_mib <- function() {
  status <- "/proc/self/status"
  if (!file.exists(status)) return(NA_real_)
  line <- grep("^VmRSS:", readLines(status), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
