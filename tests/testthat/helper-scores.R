# Each person's score of a fit of complete responses, in plain R: the check
# of the native scores. A person's score is the gradient of the person's negative
# pseudo-log-likelihood, as a persons x parameters matrix in the order of
# the form's parameters. With R = Y - P the residuals of the conditional
# logits and G_i the person's derivative in M (G_i[j, k] = r_ij y_ik off the
# diagonal, r_ij / 2 on it), the loadings' derivative is (G_i + G_i') A C,
# C = B B', B's is A'(G_i + G_i') A B, b's R / 2 and beta's x_i r_i'.
# `persons` picks the rows.
person_score_matrix <- function(object, form, persons = seq_len(nrow(object$Y))) {
  Y <- object$Y[persons, , drop = FALSE]
  X <- if (!is.null(object$X)) object$X[persons, , drop = FALSE]
  N <- nrow(Y)
  K <- ncol(form$A)
  A <- unname(form$A)
  B <- if (form$factor) unname(form$B) else diag(K)
  R <- Y - stats::plogis(pokav:::item_logits(list(A = A %*% B, b = form$b, beta = form$beta, Y = Y, X = X)))
  spread <- function(f) {
    f_each <- rep(f, each = N)
    R * drop(Y %*% f) - R * Y * f_each + Y * drop(R %*% f) - Y * R * f_each + R * f_each
  }
  AC <- A %*% tcrossprod(B)
  AB <- A %*% B
  p <- form$parameters
  columns <- lapply(seq_len(nrow(p)), function(i) {
    r <- p$row[i]
    c <- p$column[i]
    switch(p$block[i],
           spread(AC[, c])[, r],
           0.5 * R[, r],
           drop(spread(AB[, c]) %*% A[, r]),
           X[, r] * R[, c])
  })
  -matrix(unlist(columns), N, dimnames = list(NULL, p$name))
}

