# The one constructor of a fit, behind pokav() (complete or incomplete
# responses, with or without pairs) and lasso_refit(): the estimate named by
# items and traits, the record of the run, the data, and what settle_fit()
# makes of them (the lower-triangular rotation, the signs, the
# identification and df), with the environment where the sandwich's parts
# are kept (sandwich_parts_of()). `extra` holds the fields of one kind of fit
# (a refit's lambda, the selection of its pairs) and `class` that kind, in
# front of "pokav", whose methods every fit answers.
new_pokav_fit <- function(estimate, K, Q, Y, X, neg_loglik, optim, pairs = NULL, call = NULL,
                          start = NULL, extra = list(), class = character(0)) {
  J <- ncol(Y)
  items <- colnames(Y)
  dims <- paste0("F", seq_len(K))
  factor <- !is.null(estimate$B)
  fit <- c(list(
    A = matrix(estimate$A, J, K, dimnames = list(items, dims)),
    b = stats::setNames(drop(estimate$b), items),
    B = if (factor) matrix(estimate$B, K, K, dimnames = list(dims, dims)),
    beta = if (!is.null(X)) matrix(estimate$beta, ncol(X), J, dimnames = list(colnames(X), items)),
    Q = matrix(Q, J, K, dimnames = list(items, dims)),
    pairs = pairs,
    interactions = if (!is.null(pairs)) stats::setNames(drop(estimate$interactions), pair_names(pairs, items)),
    neg_loglik = neg_loglik,
    variant = if (factor) if (is.null(X)) "factor" else "factor_covariate"
              else if (is.null(X)) "base" else "covariate",
    sizes = c(persons = nrow(Y), items = J, dimensions = K, covariates = if (is.null(X)) 0L else ncol(X)),
    call = call,
    start = start,
    converged = optim$converged,
    optim = optim,
    Y = Y,
    X = X), extra)
  structure(settle_fit(fit), class = c(class, "pokav"), cache = new.env(parent = emptyenv()))
}

# The one count of the parameters that the data determine, a fit's df (and
# the pseudo-BIC's count of a lasso path's model without its interactions):
# the rank of the map from the free loadings (and B) to L off its diagonal,
# with the direct interactions as far as the loadings cannot make them,
# plus one intercept per item and the `coefficients` of beta. Also the
# identification that the rank tells.
identified_parameters <- function(A, B, Q, pairs = NULL, coefficients = 0) {
  factor <- !is.null(B)
  rank <- interaction_rank(A, B, Q, factor)
  identification <- list(rank = rank$rank, parameters = rank$parameters,
                         B_identified = if (factor) rank$rank == rank$parameters)
  if (length(pairs)) {
    with_pairs <- interaction_rank(A, B, Q, factor, pairs)
    identification$pairs_rank <- with_pairs$rank - rank$rank
    rank$rank <- with_pairs$rank
  }
  list(identification = identification, df = as.numeric(rank$rank + nrow(A) + coefficients))
}
