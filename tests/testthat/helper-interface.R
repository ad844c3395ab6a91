# Small known models for the tests of the R functions: two traits, three
# items on each and two on both, intercepts that keep the responses near
# one half.
interface_model <- function() {
  A <- cbind(c(0.9, 0.8, 1.0, 0.7, 0, 0, 0, 0.5), c(0, 0, 0, 0.4, 0.9, 0.8, 1.0, 0.5))
  L <- A %*% t(A)
  list(A = A, L = L, b = -rowSums(L) + rep(c(-0.5, 0.5), 4))
}

# Responses with variation in every column, for the input checks.
tiny_responses <- function() {
  cbind(c(0, 1, 0, 1, 1, 0, 1, 0), c(1, 1, 0, 0, 1, 0, 0, 1), c(0, 0, 1, 1, 1, 1, 0, 0))
}

# The same persons on five items: K = 2 needs them, as on three or four
# items its loadings would outnumber the pairs of items.
five_responses <- function() {
  cbind(tiny_responses(), c(1, 0, 0, 1, 0, 1, 0, 0), c(1, 1, 1, 0, 0, 1, 1, 0))
}
