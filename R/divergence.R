# Divergence: parameters of a fit running away instead of settling at an
# optimum. The pseudo-likelihood of such data keeps rising along a ray (an
# item taking a dimension of its own, two items that copy or mirror each
# other, an item that the others predict exactly), so a gradient test can
# pass far along it. A fit is diverging when the estimate shows a quantity
# no data of any size could determine:
#   - an item's loadings of norm above `loading` (L[j, j] = |W_j|^2, W = A B,
#     the item's share of the interactions' scale: beyond 10 on the logit
#     scale, the item is deterministic given the traits);
#   - an interaction L[j, k] implied by the loadings beyond `interaction` in
#     size (a conditional odds ratio of more than e^20 between two items:
#     items that nearly copy or mirror each other);
#   - an item's logit at the item means beyond `logit` in size (a fitted
#     probability below e^-25, about 1e-11, for the average person);
#   - an item that the other items predict exactly: every person's response
#     has a fitted probability above 1 - 1e-8 (quasi-separation);
#   - in a run that did not converge, an entry still growing along its last
#     iterations (the native fit's `growing`, growth_record in minimise.cpp).
divergence_bounds <- c(loading = 10, interaction = 20, logit = 25, separation = stats::qlogis(1 - 1e-8))

# The diverging quantities of a fit (a fit from pokav(), before or after
# settle_fit()): a data frame with the item (and the partner item of an
# interaction), the quantity, its value, the bound and the likely cause; no
# rows when nothing runs away. `scan` holds the item counts of the fit's Y
# (response_scan()) and `state` a fit's incomplete pass at the estimate
# (incomplete_state()), where the caller has them.
diverging_parameters <- function(fit, growing = matrix(0, 0, 3), scan = response_scan(fit$Y),
                                 state = NULL) {
  items <- colnames(fit$Y)
  W <- if (is.null(fit$B)) fit$A else fit$A %*% fit$B
  # With the direct interactions of the fit's pairs off the diagonal.
  L <- with_pair_entries(tcrossprod(W), fit)
  rows <- list()
  add <- function(item, partner, quantity, value, bound, cause) {
    rows[[length(rows) + 1]] <<- data.frame(item = item, partner = partner, quantity = quantity,
                                            value = value, bound = bound, cause = cause)
  }
  # With missing responses, over each item's observed ones.
  observed <- scan$observed
  ones <- scan$ones
  near_constant <- pmin(ones, observed - ones) <= pmax(5, 0.001 * observed)
  cause_of <- function(j) {
    if (near_constant[j]) "a near-constant item (few persons decide its parameters)"
    else "a Heywood-like case: the item takes a dimension of its own (too many dimensions?)"
  }
  off <- abs(L) * (1 - diag(nrow(L)))
  if (any(!is.finite(off))) off[!is.finite(off)] <- Inf
  pairs <- which(off > divergence_bounds[["interaction"]] & upper.tri(off), arr.ind = TRUE)
  for (p in seq_len(nrow(pairs))) {
    j <- pairs[p, 1]
    k <- pairs[p, 2]
    add(items[j], items[k], "interaction L[j, k]", L[j, k], divergence_bounds[["interaction"]],
        if (near_constant[j] || near_constant[k]) "a near-constant item (few persons decide its parameters)"
        else if (isTRUE(abs(stats::cor(fit$Y[, j], fit$Y[, k], use = "pairwise.complete.obs")) > 0.9))
          "two items that copy or mirror each other"
        else "interactions far from the data (a start far off?)")
  }
  paired <- unique(c(pairs[, 1], pairs[, 2]))
  norms <- sqrt(diag(L))
  for (j in setdiff(which(!(norms <= divergence_bounds[["loading"]])), paired)) {
    add(items[j], NA_character_, "loadings |A[j, ]|", norms[j], divergence_bounds[["loading"]], cause_of(j))
  }
  at_means <- drop(0.5 * (diag(L) + fit$b) + (L - diag(diag(L))) %*% (ones / observed))
  if (!is.null(fit$beta)) at_means <- at_means + drop(colMeans(fit$X) %*% fit$beta)
  flagged <- unique(c(paired, which(!(norms <= divergence_bounds[["loading"]]))))
  for (j in setdiff(which(!(abs(at_means) <= divergence_bounds[["logit"]])), flagged)) {
    add(items[j], NA_character_, "intercept b[j] (logit at the item means)", at_means[j],
        divergence_bounds[["logit"]],
        if (near_constant[j]) "a near-constant item (few persons decide its parameters)"
        else "an intercept far from the data (a start far off?)")
  }
  flagged <- c(flagged, which(!(abs(at_means) <= divergence_bounds[["logit"]])))
  margins <- response_margins(fit, state)
  separated <- which(margins > divergence_bounds[["separation"]])
  for (j in setdiff(separated, flagged)) {
    add(items[j], NA_character_, "fitted responses (smallest logit of the response given)",
        margins[j], divergence_bounds[["separation"]],
        "quasi-separation: the other items predict the item exactly")
  }
  # Entries still growing along the last iterations of a run that did not
  # converge (block 1 A, 2 b, 3 B, 4 beta, 5 a direct interaction; row and
  # column), for the items not named above.
  named <- unique(c(flagged, separated))
  for (g in seq_len(nrow(growing))) {
    block <- growing[g, 1]
    r <- growing[g, 2]
    k <- growing[g, 3]
    item <- switch(block, r, r, NA, k, r)
    if (!is.na(item) && item %in% named) next
    # (The loadings are compared by row: pokav() rotates and signs them.)
    value <- switch(block, norms[r], fit$b[r], fit$B[r, k], fit$beta[r, k], L[r, k])
    add(if (is.na(item)) NA_character_ else items[item], if (block == 5) items[k] else NA_character_,
        switch(block, "loadings |A[j, ]|, growing along the iterations,",
               "intercept b[j], growing along the iterations,",
               sprintf("B[%d, %d], growing along the iterations,", r, k),
               sprintf("coefficient beta[%d, j], growing along the iterations,", r),
               "direct interaction S[j, k], growing along the iterations,"),
        value, NA_real_,
        switch(block, cause_of(item),
               # An intercept follows its item's L[j, j] when the loadings run.
               if (near_constant[item] || norms[item] >= 2) cause_of(item)
               else "quasi-separation: the other items predict the item exactly",
               "a Heywood-like case: the traits' covariance runs away (too many dimensions?)",
               "quasi-separation: a covariate predicts the item exactly",
               "quasi-separation: the other items predict the item exactly"))
  }
  if (!length(rows)) {
    return(data.frame(item = character(0), partner = character(0), quantity = character(0),
                      value = numeric(0), bound = numeric(0), cause = character(0)))
  }
  do.call(rbind, rows)
}

# Per item, the smallest over the persons of (2y - 1) times the logit below:
# how surely the fit predicts the responses given, from one native pass over
# Y as the fit holds it (no N x J matrix); with missing responses, over the
# observed ones, from the logits of the incomplete pass (`state`, where the
# caller has it); with direct interactions, from the logits below.
response_margins <- function(fit, state = NULL) {
  if (anyNA(fit$Y) || length(fit$pairs)) {
    return(apply((2 * fit$Y - 1) * item_logits(fit, state), 2, min, na.rm = TRUE))
  }
  drop(.Call("pokav_response_margins", fit$Y, native_model(fit),
             native_covariates(if (!is.null(fit$beta)) fit$X, nrow(fit$Y)), PACKAGE = "pokav"))
}

# Each person's logit of a 1 on each item, given the other responses:
# 0.5 (L[j, j] + b[j]) + sum_{k != j} L[j, k] y_k (+ x'beta_j), with
# L = W W', in O(N J K) as (Y W) W' less each item's own term, plus the
# direct interactions' terms. With missing
# responses, given the other observed responses, by the incomplete pass (of
# incomplete_state(), unless given as `state`).
item_logits <- function(object, state = NULL) {
  if (anyNA(object$Y)) {
    if (is.null(state)) state <- incomplete_state(object)
    return(matrix(state$logits, nrow(object$Y), dimnames = dimnames(object$Y)))
  }
  W <- if (is.null(object$B)) object$A else object$A %*% object$B
  own <- rowSums(W^2)
  N <- nrow(object$Y)
  eta <- tcrossprod(object$Y %*% W, W) - object$Y * rep(own, each = N) +
    rep(0.5 * (own + object$b), each = N)
  if (!is.null(object$beta)) eta <- eta + object$X %*% object$beta
  eta <- with_pair_terms(eta, object)
  dimnames(eta) <- dimnames(object$Y)
  eta
}

# The report of a run whose estimate is diverging: not converged, whatever
# ended the optimiser's run, with the quantities that run away.
diverging_report <- function(report, diverging) {
  if (!nrow(diverging) || report$interrupted) return(report)
  first <- diverging[seq_len(min(4, nrow(diverging))), ]
  what <- sprintf("%s of %s%s = %.3g%s", first$quantity,
                  ifelse(is.na(first$item), "the traits", sprintf("'%s'", first$item)),
                  ifelse(is.na(first$partner), "", sprintf(" and '%s'", first$partner)), first$value,
                  ifelse(is.na(first$bound), "", sprintf(" (bound %g)", first$bound)))
  report$optimiser_status_name <- report$status_name
  report$status_name <- "diverging"
  report$converged <- FALSE
  report$message <- sprintf("parameters are running away, not settling at an optimum: %s%s",
                            paste(what, collapse = "; "),
                            if (nrow(diverging) > 4) sprintf("; %d more", nrow(diverging) - 4) else "")
  report$diverging <- diverging
  report
}

# What a diverging fit means and what to try, by the causes found.
divergence_advice <- function(diverging) {
  causes <- unique(diverging$cause)
  advice <- c(
    if (any(grepl("Heywood", causes))) "fit fewer dimensions (smaller K) or a mask Q that keeps the item off a trait of its own",
    if (any(grepl("copy or mirror", causes))) "drop or merge one item of each pair",
    if (any(grepl("near-constant", causes))) "drop the near-constant item or merge its rare category",
    if (any(grepl("quasi-separation", causes))) "drop the item, or fewer dimensions",
    if (any(grepl("start far off", causes))) "start from the default start values (start = NULL)")
  sprintf("this points to %s; try: %s", paste(unique(sub(" \\(.*", "", causes)), collapse = ", or "),
          paste(advice, collapse = "; "))
}
