# The messages of the warnings an expression gives, and its value.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# Six items of one factor, 300 persons drawn after set.seed(seed), and the
# same responses with item1 answered 1 by a single person: the data of the
# divergence cases (here and in bench/honest-convergence.R).
one_factor_items <- function(seed = 3) {
  set.seed(seed)
  A <- matrix(c(1, 0.8, 1.2, 0.9, 1.1, 0.7), ncol = 1)
  Y <- simulate_responses(300, A, b = -rowSums(A %*% t(A)))
  single <- Y
  single[, 1] <- 0
  single[5, 1] <- 1
  list(Y = Y, single = single)
}
