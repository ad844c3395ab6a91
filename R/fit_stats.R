# Fit diagnostics: the observed item means and pairwise co-endorsements
# against those the fitted model implies.

# The model-implied means and co-endorsements by enumerating the 2^J
# response patterns, P(y | x) ~ exp(0.5 y' M y + (x' beta) y), M = L + diag(b),
# averaged over the persons' covariates.
exact_moments <- function(object) {
  J <- ncol(object$Y)
  patterns <- as.matrix(expand.grid(rep(list(c(0, 1)), J)))
  M <- low_rank(object) + diag(object$b, J)
  log_law <- 0.5 * rowSums((patterns %*% M) * patterns)
  weights <- if (is.null(object$X)) {
    w <- exp(log_law - max(log_law))
    matrix(w / sum(w), 1)
  } else {
    score <- (object$X %*% object$beta) %*% t(patterns) + rep(log_law, each = nrow(object$X))
    w <- exp(score - apply(score, 1, max))
    w / rowSums(w)
  }
  average <- colMeans(weights)
  list(mean = drop(average %*% patterns), second = crossprod(patterns, patterns * average),
       mean_mc = numeric(J), second_mc = matrix(0, J, J), method = "exact enumeration", draws = NA)
}

# The same moments by joint Gibbs sampling of (y, theta) in the item-response
# reading: theta | y ~ N(W'y, I) exactly, then the responses independent
# given theta with logits W theta + b / 2 + x' beta. The chains run in two
# arms over the same persons (each chain with its person's covariates, and
# starting from a person's responses), every person's or, beyond 1000,
# 1000 drawn at random; the persons fall into up to 50 groups. The Monte
# Carlo error of the average over all chains comes from the differences d_g
# of the two arms' group averages, Var = sum_g n_g^2 d_g^2 / (4 n^2), or,
# when the persons' covariates were drawn, from the spread of the groups'
# averages, which carries that draw too.
sampled_moments <- function(object, draws, burn_in) {
  Y <- object$Y
  N <- nrow(Y)
  J <- ncol(Y)
  W <- unname(if (is.null(object$B)) object$A else object$A %*% object$B)
  K <- ncol(W)
  n <- min(N, 1000L)
  persons <- if (n == N) seq_len(N) else sample.int(N, n)
  drawn_covariates <- !is.null(object$X) && n < N
  G <- min(50L, n)
  group <- c(rep_len(seq_len(G), n), G + rep_len(seq_len(G), n))
  size <- tabulate(group, 2 * G)
  chains <- c(persons, persons)
  offset <- matrix(unname(object$b) / 2, 2 * n, J, byrow = TRUE)
  if (!is.null(object$X)) offset <- offset + unname(object$X[chains, , drop = FALSE] %*% object$beta)
  current <- unname(Y[c(persons, sample(persons)), , drop = FALSE])
  # Chains that start at a missing response start from a draw at the item's mean.
  gaps <- is.na(current)
  current[gaps] <- as.double(stats::runif(sum(gaps)) < colMeans(Y, na.rm = TRUE)[col(current)[gaps]])
  sweeps <- max(1L, ceiling(draws / (2 * n)))
  sums <- matrix(0, 2 * G, J)
  products <- matrix(0, 2 * G, J * J)
  members <- split(seq_len(2 * n), group)
  for (s in seq_len(burn_in + sweeps)) {
    theta <- current %*% W + matrix(stats::rnorm(2 * n * K), 2 * n)
    eta <- tcrossprod(theta, W) + offset
    current[] <- as.double(stats::runif(length(eta)) < stats::plogis(eta))
    if (s > burn_in) {
      sums <- sums + rowsum(current, group, reorder = TRUE)
      for (g in seq_len(2 * G)) products[g, ] <- products[g, ] + crossprod(current[members[[g]], , drop = FALSE])
    }
  }
  first <- seq_len(G)
  second <- G + first
  mc <- function(total) {
    average <- total / (size * sweeps)
    if (drawn_covariates) {
      return(apply((average[first, , drop = FALSE] + average[second, , drop = FALSE]) / 2, 2, stats::sd) / sqrt(G))
    }
    sqrt(colSums(size[first]^2 * (average[first, , drop = FALSE] - average[second, , drop = FALSE])^2)) / (2 * n)
  }
  list(mean = colSums(sums) / (2 * n * sweeps), second = matrix(colSums(products), J, J) / (2 * n * sweeps),
       mean_mc = mc(sums), second_mc = matrix(mc(products), J, J),
       method = sprintf("joint Gibbs sampling of responses and traits (%d chains of %d draws after %d burn-in)",
                        2 * n, sweeps, burn_in),
       draws = 2 * n * sweeps)
}

# Correlations of binary items from their means and co-endorsements.
binary_correlation <- function(mean, second) {
  spread <- sqrt(mean * (1 - mean))
  (second - tcrossprod(mean)) / tcrossprod(spread)
}

#' Fit diagnostics of a pokav fit
#'
#' Compares the observed item means and pairwise co-endorsements (the shares
#' of persons with both items 1) with those the fitted model implies, the
#' marginal moments of its law `P(y) ~ exp(0.5 y' M y + (x' beta) y)`
#' (averaged over the persons' covariates). The implied moments are exact,
#' by enumerating the `2^J` response patterns, for few items; otherwise they
#' come from joint Gibbs sampling of responses and traits in the
#' item-response reading (see [person_scores()]): the traits given the
#' responses are drawn exactly, then the responses given the traits, which
#' are independent, so the chains mix fast. Their Monte Carlo error is
#' reported and enters the z values.
#'
#' Reported: per item, the observed and implied means; per pair, the
#' observed and implied co-endorsements with z values (the difference over
#' the binomial sampling error of the observed share at the implied value,
#' combined with the Monte Carlo error; they do not account for the
#' estimation of the parameters, which makes them conservative), and the
#' residual correlations (observed less implied correlation of the two
#' items); an SRMR-like summary, the root mean square of the residual
#' correlations over the pairs; and per item the root mean square of its
#' residual correlations and its largest pair z, the items sorted by misfit.
#'
#' With missing responses, each observed mean is over the persons who
#' answered the item, and each co-endorsement over those who answered both
#' items (their count in the column `persons` of `pairs`, the n of its z
#' value): estimates of the population's moments when the responses are
#' missing completely at random. Pairs that nobody answered together are
#' left out.
#'
#' @param object a fit from [pokav()].
#' @param method `"auto"` (exact for at most 12 items without covariates, or
#'   when the persons times `2^J` are at most 4e6 with them), `"exact"` or
#'   `"sampler"`.
#' @param nsim the number of simulated response vectors (the sampler), named
#'   as the count of [simulate()].
#' @param burn_in the sweeps discarded at the start of each chain.
#' @param x a result of `pokav_fit_stats()`.
#' @param top the number of worst items printed.
#' @param digits the number of significant digits printed.
#' @param ... for `pokav_fit_stats()`, the old name of an argument, still
#'   accepted with a deprecation warning: `draws` (now `nsim`); not used by
#'   `print()`.
#' @return An object of class `"pokav_fit_stats"`: a list with `items`
#'   (observed, implied, their difference, z, the Monte Carlo error, and the
#'   misfit columns `rms_residual_cor` and `max_pair_z`, sorted by misfit),
#'   `pairs` (one row per pair: the persons who answered both, observed and
#'   implied co-endorsement, z, Monte Carlo error, residual correlation),
#'   `residual_cor` (items x items), `srmr` and its Monte Carlo error
#'   `srmr_mc`, `method`, `draws` (the response vectors simulated, `NA`
#'   when exact), `persons`, and the counts of `missing`
#'   responses and of `unpaired` pairs (answered together by nobody).
#' @seealso [residuals.pokav()], [summary.pokav()]
#' @examples
#' set.seed(18)
#' A <- matrix(c(1.2, 1, 0.8, 1.1, 0.9, 1), ncol = 1)
#' Y <- simulate_responses(800, A, b = -rowSums(A %*% t(A)))
#' pokav_fit_stats(pokav(Y, K = 1, progress = FALSE))
#' @export
pokav_fit_stats <- function(object, method = c("auto", "exact", "sampler"), nsim = 2e5, burn_in = 20,
                            ...) {
  renamed_arguments(c(draws = "nsim"), "pokav_fit_stats()")
  check_fit(object)
  refuse_pairs(object, "pokav_fit_stats()")
  method <- match.arg(method)
  nsim <- check_count(nsim, "nsim", 1)
  burn_in <- check_count(burn_in, "burn_in", 0)
  Y <- object$Y
  N <- nrow(Y)
  J <- ncol(Y)
  answered <- !is.na(Y)
  if (method == "exact" && J > 20) fail(sprintf("exact enumeration of 2^%d response patterns is too large: use the sampler", J))
  exact <- method == "exact" ||
    (method == "auto" && (if (is.null(object$X)) J <= 12 else N * 2^J <= 4e6))
  implied <- if (exact) exact_moments(object) else sampled_moments(object, nsim, burn_in)
  # With missing responses, each mean over the persons who answered the item
  # and each co-endorsement over those who answered both: the population's
  # moments when the responses are missing completely at random.
  counts <- crossprod(answered)
  responses <- Y
  responses[!answered] <- 0
  observed_mean <- colSums(responses) / diag(counts)
  observed_second <- crossprod(responses) / counts
  items <- colnames(Y)
  residual_cor <- binary_correlation(observed_mean, observed_second) -
    binary_correlation(implied$mean, implied$second)
  diag(residual_cor) <- 0
  dimnames(residual_cor) <- list(items, items)
  z_of <- function(observed, expected, mc, n) {
    (observed - expected) / sqrt(pmax(expected * (1 - expected), 1e-12) / n + mc^2)
  }
  upper <- which(upper.tri(residual_cor), arr.ind = TRUE)
  pairs <- data.frame(item1 = items[upper[, 1]], item2 = items[upper[, 2]], persons = counts[upper],
                      observed = observed_second[upper], implied = implied$second[upper],
                      z = z_of(observed_second[upper], implied$second[upper], implied$second_mc[upper],
                               counts[upper]),
                      mc_error = implied$second_mc[upper], residual_cor = residual_cor[upper],
                      stringsAsFactors = FALSE)
  # Pairs that no person answered together have no observed co-endorsement.
  unpaired <- sum(pairs$persons == 0)
  pairs <- pairs[pairs$persons > 0, , drop = FALSE]
  residual_cor[counts == 0] <- NA
  srmr <- sqrt(mean(pairs$residual_cor^2))
  # The Monte Carlo error of each residual correlation, to first order that
  # of the implied co-endorsement over the two items' spreads; and the
  # SRMR's by the delta method, treating the pairs' errors as independent.
  spread <- sqrt(implied$mean * (1 - implied$mean))
  upper <- upper[counts[upper] > 0, , drop = FALSE]
  cor_mc <- implied$second_mc[upper] / (spread[upper[, 1]] * spread[upper[, 2]])
  srmr_mc <- sqrt(sum((pairs$residual_cor * cor_mc)^2)) / (nrow(pairs) * max(srmr, 1e-12))
  pair_z <- matrix(0, J, J)
  pair_z[upper] <- pairs$z
  pair_z <- pair_z + t(pair_z)
  partners <- pmax(rowSums(counts > 0) - 1, 1)
  table <- data.frame(observed = observed_mean, implied = implied$mean,
                      difference = observed_mean - implied$mean,
                      z = z_of(observed_mean, implied$mean, implied$mean_mc, diag(counts)),
                      mc_error = implied$mean_mc,
                      rms_residual_cor = sqrt(rowSums(residual_cor^2, na.rm = TRUE) / partners),
                      max_pair_z = apply(abs(pair_z), 1, max), row.names = items)
  structure(list(items = table[order(-table$rms_residual_cor), ], pairs = pairs, residual_cor = residual_cor,
                 srmr = srmr, srmr_mc = srmr_mc, method = implied$method, draws = implied$draws,
                 persons = N, missing = sum(!answered), unpaired = unpaired),
            class = "pokav_fit_stats")
}

#' @rdname pokav_fit_stats
#' @export
print.pokav_fit_stats <- function(x, top = 5, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Fit diagnostics: observed against model-implied moments (%s)\n", x$method))
  cat(sprintf("SRMR-like (root mean square residual correlation over %d pairs): %s", nrow(x$pairs),
              format(x$srmr, digits = digits)))
  if (x$srmr_mc > 0) cat(sprintf(" (Monte Carlo error %.2g)", x$srmr_mc))
  if (isTRUE(x$missing > 0)) {
    cat("\n", paste(strwrap(sprintf(paste(
      "With %d missing responses, the observed moments are over the persons who answered each item and",
      "each pair (the population's when the responses are missing completely at random)%s."),
      x$missing, if (x$unpaired) sprintf("; %d %s that nobody answered together %s left out", x$unpaired,
                                         ngettext(x$unpaired, "pair", "pairs"), ngettext(x$unpaired, "is", "are"))
      else "")), collapse = "\n"), sep = "")
  }
  cat(sprintf("\nPairs with |z| > 1.96: %d of %d (%.1f%%); largest |residual correlation| %s (%s)\n",
              sum(abs(x$pairs$z) > 1.96), nrow(x$pairs), 100 * mean(abs(x$pairs$z) > 1.96),
              format(max(abs(x$pairs$residual_cor)), digits = digits), worst_pair(x)))
  cat(sprintf("\nItems with the largest misfit (of %d):\n", nrow(x$items)))
  print(signif(x$items[seq_len(min(top, nrow(x$items))), , drop = FALSE], digits))
  invisible(x)
}

worst_pair <- function(x) {
  at <- which.max(abs(x$pairs$residual_cor))
  paste(x$pairs$item1[at], x$pairs$item2[at], sep = "-")
}
