# Direct interactions between named pairs of items, fitted beside the
# loadings (pokav(pairs =)), and the pairs a lasso path selects.

# The pairs of `pairs` as a two-column integer matrix of item numbers, the
# smaller first in each row, in the order of R's upper.tri() (by the second
# item, then the first), as the lasso's refits hold them. `pairs` is a
# two-column matrix or data frame of item numbers or names of the columns
# of Y, or NULL (no pairs).
item_pairs <- function(pairs, items) {
  if (is.null(pairs)) return(NULL)
  if (is.data.frame(pairs)) pairs <- as.matrix(pairs)
  if (!is.matrix(pairs) || ncol(pairs) != 2 || !(is.numeric(pairs) || is.character(pairs))) {
    fail(sprintf("'pairs' must be a two-column matrix of item numbers or names, one row per pair, not %s",
                 shown(pairs)))
  }
  if (!nrow(pairs)) return(NULL)
  if (anyNA(pairs)) fail("'pairs' must not hold NA")
  J <- length(items)
  if (is.character(pairs)) {
    unknown <- setdiff(pairs, items)
    if (length(unknown)) fail(sprintf("'pairs' names items that Y does not have: %s", quoted(unknown)))
    pairs <- matrix(match(pairs, items), ncol = 2)
  } else if (any(pairs != round(pairs)) || any(pairs < 1) || any(pairs > J)) {
    fail(sprintf("'pairs' must hold item numbers from 1 to %d (or names of the columns of Y)", J))
  }
  pairs <- cbind(pmin(pairs[, 1], pairs[, 2]), pmax(pairs[, 1], pairs[, 2]))
  storage.mode(pairs) <- "integer"
  if (any(pairs[, 1] == pairs[, 2])) {
    fail(sprintf("each pair must name two different items, not %s twice",
                 quoted(items[pairs[pairs[, 1] == pairs[, 2], 1]])))
  }
  twice <- duplicated(pairs)
  if (any(twice)) {
    fail(sprintf("'pairs' gives %s more than once", quoted(pair_names(pairs[twice, , drop = FALSE], items))))
  }
  unname(pairs[order(pairs[, 2], pairs[, 1]), , drop = FALSE])
}

# The start of the interactions of `pairs`: those of `start` (a fit, or a
# list with `pairs` and `interactions`) for the pairs it has, else 0.
pair_start <- function(start, pairs) {
  values <- numeric(nrow(pairs))
  if (is.list(start) && length(start$pairs) && length(start$interactions) == nrow(start$pairs)) {
    key <- function(p) p[, 1] * 2^20 + p[, 2]
    at <- match(key(pairs), key(start$pairs))
    values[!is.na(at)] <- start$interactions[at[!is.na(at)]]
  }
  values
}

# A short fingerprint of a response matrix, so that a fit can tell whether
# its pairs were selected on the same responses without keeping them.
responses_fingerprint <- function(Y) {
  c(dim(Y), sum(colSums(Y) * seq_len(ncol(Y))), sum(rowSums(Y) * sin(seq_len(nrow(Y)))))
}

# A J x J matrix with the fit's direct interactions added off its diagonal
# (both triangles).
with_pair_entries <- function(M, object) {
  if (length(object$pairs)) {
    M[object$pairs] <- M[object$pairs] + object$interactions
    M[object$pairs[, 2:1, drop = FALSE]] <- M[object$pairs[, 2:1, drop = FALSE]] + object$interactions
  }
  M
}

# The interaction matrix S of a fit: its intercepts on the diagonal, its
# direct interactions off it.
interaction_matrix <- function(object) with_pair_entries(diag(object$b, length(object$b)), object)

# Each person's logits plus the direct interactions' term: item j gains
# S[j, k] y_k and item k gains S[j, k] y_j.
with_pair_terms <- function(eta, object) {
  for (p in seq_len(NROW(object$pairs))) {
    j <- object$pairs[p, 1]
    k <- object$pairs[p, 2]
    eta[, j] <- eta[, j] + object$interactions[[p]] * object$Y[, k]
    eta[, k] <- eta[, k] + object$interactions[[p]] * object$Y[, j]
  }
  eta
}

# The functions of the item-response reading (the traits given the
# responses), which holds for the loadings alone.
refuse_pairs <- function(object, what) {
  if (length(object$pairs)) {
    fail(sprintf(paste0("%s takes fits without direct interactions: this fit has %d (its 'pairs'), and ",
                        "the traits' reading of the model does not cover them"), what, nrow(object$pairs)))
  }
  invisible(object)
}

#' The pairs of items a lasso path selects
#'
#' The pairs of items whose direct interaction is non-zero at one `lambda`
#' of a path of [pokav_lasso()], as a two-column matrix of item names for
#' the `pairs` argument of [pokav()]. Selecting on one part of the persons
#' and testing on the other gives a valid test of the selected network (the
#' pairs are then fixed in advance of the responses tested):
#'
#' ```
#' half <- sample(nrow(Y)) <= nrow(Y) / 2
#' path <- pokav_lasso(Y[half, ], K = 1)
#' anova(pokav(Y[!half, ], K = 1), pokav(Y[!half, ], K = 1, pairs = selected_pairs(path)))
#' ```
#'
#' or, the same refit, `lasso_refit(path, newdata = Y[!half, ])`. The
#' matrix remembers a fingerprint of the responses that selected it (its
#' attribute `"selected_on"`): a fit of [pokav()] on those very responses
#' is marked as selected by the lasso (`selection`), and [anova()] refuses
#' to test it unless `fixed_pairs = TRUE` (see [anova.pokav()]).
#'
#' @param object a path from [pokav_lasso()].
#' @param which the row of `object$path` (by default the criterion's
#'   choice, `object$best`).
#' @param ... for `selected_pairs()`, the old name of an argument, still
#'   accepted with a deprecation warning: `path` (now `object`); not used by
#'   `print()`.
#' @return A character matrix (class `"pokav_pairs"`) with one row per
#'   selected pair and columns `item` and `partner`, in the order of
#'   [upper.tri()], with the attribute `"selected_on"`.
#' @seealso [pokav()], [lasso_refit()], [anova.pokav()]
#' @examples
#' set.seed(5)
#' A <- matrix(0.8, 6, 1)
#' S <- diag(-rowSums(A %*% t(A)) - c(1.5, 1.5, 0, 0, 0, 0))
#' S[1, 2] <- S[2, 1] <- 1.5
#' Y <- simulate_responses(2000, A, S = S)
#' half <- rep(c(TRUE, FALSE), 1000)
#' path <- pokav_lasso(Y[half, ], K = 1, nlambda = 8, progress = FALSE)
#' selected_pairs(path)
#' held_out <- Y[!half, ]
#' base <- pokav(held_out, K = 1, progress = FALSE)
#' with_pairs <- pokav(held_out, K = 1, pairs = selected_pairs(path), progress = FALSE)
#' anova(base, with_pairs)
#' @export
selected_pairs <- function(object, which = object$best, ...) {
  renamed_arguments(c(path = "object"), "selected_pairs()")
  if (!inherits(object, "pokav_lasso")) fail(sprintf("'object' must be a path from pokav_lasso(), not %s", shown(object)))
  reached <- nrow(object$path)
  if (!is.numeric(which) || length(which) != 1 || !(which %in% seq_len(reached))) {
    fail(sprintf("'which' must be a row of the path, from 1 to %d, not %s", reached, shown(which)))
  }
  S <- object$S[[which]]
  at <- which(upper.tri(S) & S != 0, arr.ind = TRUE)
  at <- at[order(at[, 2], at[, 1]), , drop = FALSE]
  items <- colnames(object$Y)
  structure(matrix(items[at], ncol = 2, dimnames = list(NULL, c("item", "partner"))),
            selected_on = responses_fingerprint(object$Y), class = c("pokav_pairs", "matrix", "array"))
}

#' @rdname selected_pairs
#' @param x a result of `selected_pairs()`.
#' @export
print.pokav_pairs <- function(x, ...) {
  names <- matrix(unclass(x), ncol = 2, dimnames = dimnames(x))
  fingerprint <- attr(x, "selected_on")
  cat(sprintf("%d %s selected by the lasso on %d persons\n", nrow(names),
              ngettext(nrow(names), "pair", "pairs"), as.integer(fingerprint[1])))
  if (nrow(names)) print(noquote(names))
  invisible(x)
}
