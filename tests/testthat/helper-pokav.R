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
