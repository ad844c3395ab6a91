# The model as the native fits and evaluations take it (read by name in
# src/model/problem.cpp): a fit, a form of one or a start with A, b and Q,
# B where the model has the factor, beta where it has covariates, and the
# pairs with their interactions where it has direct interactions. A part
# left NULL is absent, which is how the native side knows the model.
native_model <- function(x) {
  list(A = unname(x$A), b = unname(as.numeric(x$b)), Q = unname(x$Q),
       B = if (!is.null(x$B)) unname(x$B),
       beta = if (!is.null(x$beta)) unname(x$beta),
       pairs = if (length(x$pairs)) unname(x$pairs),
       interactions = if (length(x$pairs)) as.numeric(x$interactions))
}

# The covariates as the native side takes them: N x 0 for none.
native_covariates <- function(X, persons) {
  if (is.null(X)) matrix(0, persons, 0) else unname(X)
}
