# Results that are what they say: a fit whose parameters run away is named
# diverging, not converged, and a bootstrap aligns its replicates' traits to
# the estimate before it summarises them.

test_that("a fit whose parameters run away is diverging, with the items and the cause named", {
  items <- one_factor_items()
  Y <- items$Y
  single <- items$single
  # A one-factor set fitted with K = 2 gives item1 a dimension of its own;
  # a copied item's interaction with its original grows without bound; an
  # item with a single 1 rests on one person.
  # Cut short, the first is named by what keeps growing.
  cases <- list(
    list(Y = Y, K = 2, quantity = "loadings |A[j, ]| of 'item1'", cause = "Heywood-like",
         advice = "fit fewer dimensions"),
    list(Y = Y, K = 2, control = list(max_iterations = 300), quantity = "growing along the iterations, of 'item1'",
         cause = "Heywood-like", advice = "fit fewer dimensions"),
    list(Y = cbind(Y, copy = Y[, 1]), K = 2, quantity = "interaction L[j, k] of 'item1' and 'copy'",
         cause = "copy or mirror", advice = "drop or merge one item of each pair"),
    list(Y = single, K = 1, quantity = "of 'item1'", cause = "near-constant",
         advice = "drop the near-constant item"))
  for (case in cases) {
    run <- with_warnings(pokav(case$Y, K = case$K, control = c(case$control, list()), progress = FALSE))
    fit <- run$value
    label <- case$quantity
    expect_false(fit$converged, label = label)
    expect_identical(fit$optim$status_name, "diverging", label = label)
    expect_true(nzchar(fit$optim$optimiser_status_name), label = label)
    bounded <- !is.na(fit$optim$diverging$bound)
    expect_true(all(abs(fit$optim$diverging$value[bounded]) > fit$optim$diverging$bound[bounded]), label = label)
    expect_true("item1" %in% fit$optim$diverging$item, label = label)
    unconverged <- grep("did not converge", run$warnings, value = TRUE)
    expect_length(unconverged, 1)
    expect_match(unconverged, "parameters are running away", fixed = TRUE, label = label)
    expect_match(unconverged, case$quantity, fixed = TRUE, label = label)
    expect_match(unconverged, case$cause, fixed = TRUE, label = label)
    expect_match(unconverged, case$advice, fixed = TRUE, label = label)
  }
  # The same items fitted with one dimension settle.
  expect_true(pokav(Y, K = 1, progress = FALSE)$converged)
})

test_that("the bootstrap's alignment undoes a planted sign flip and a planted permutation", {
  set.seed(4)
  A <- cbind(c(1, 0.9, 1.1, 0.8, 0, 0.1, 0), c(0, 0.1, 0, 0.2, 1, 0.9, 1.1))
  B <- matrix(c(1, 0.4, 0, 1), 2, 2)
  reference <- list(A = A, B = B, Q = 1 * (A != 0))
  # Trait 2 flipped: A's column and B's off-diagonal entry change sign.
  flipped <- list(A = A %*% diag(c(1, -1)), B = B * outer(c(1, -1), c(1, -1)), Q = reference$Q)
  aligned <- pokav:::align_traits(flipped, reference)
  expect_identical(aligned$flips, c(1, -1))
  expect_false(aligned$permuted)
  expect_close(aligned$form$A, A)
  expect_close(aligned$form$B, B)
  # Two traits of the same mask, swapped and one flipped, without B.
  free <- list(A = A, B = NULL, Q = matrix(1, 7, 2))
  swapped <- list(A = A[, 2:1] %*% diag(c(-1, 1)), B = NULL, Q = free$Q)
  aligned <- pokav:::align_traits(swapped, free)
  expect_true(aligned$permuted)
  expect_close(aligned$form$A, A)
  # Rotation-free loadings: any orthogonal rotation (here a rotation by 0.7
  # radians after a swap and a flip) is undone by the Procrustes step.
  turn <- matrix(c(cos(0.7), sin(0.7), -sin(0.7), cos(0.7)), 2, 2)
  expect_close(pokav:::procrustes(A[, 2:1] %*% diag(c(1, -1)) %*% turn, A), A)

  # On a fit: the replicates are aligned to the estimate, named as coef(),
  # and the same for any number of processes.
  Y <- simulate_responses(400, A, b = -rowSums(A %*% t(A)))
  fit <- pokav(Y, K = 2, progress = FALSE, threads = 1)
  set.seed(5)
  boot <- pokav_bootstrap(fit, R = 6, threads = 1)
  expect_identical(colnames(boot$t), names(coef(fit)))
  expect_identical(dim(boot$loadings), c(7L, 2L, 6L))
  # Under a memory checker the arithmetic is emulated and a refit near its
  # tolerance may end on another test.
  if (!under_memory_checker()) expect_true(all(boot$converged))
  loadings <- boot$t[, grep("^A\\[", colnames(boot$t))]
  estimate <- coef(fit)[grep("^A\\[", names(coef(fit)))]
  # No replicate's trait points away from the estimate's.
  columns <- split(seq_along(estimate), sub(".*,(F[0-9]+)\\]$", "\\1", names(estimate)))
  for (k in columns) expect_true(all(loadings[, k] %*% estimate[k] > 0))
  expect_true(all(boot$se > 0))
  skip_on_os("windows")
  set.seed(5)
  expect_identical(pokav_bootstrap(fit, R = 6, cores = 2)$t, boot$t)
})

test_that("a start far out does not converge falsely, and a non-finite point is never converged", {
  Y <- one_factor_items(6)$Y
  best <- pokav(Y, K = 1, progress = FALSE)
  expect_true(best$converged)
  # Each ends at the optimum, converged, or is not converged with its cause.
  starts <- list(b = list(b = rep(1e10, 6)), A = list(A = matrix(1e6, 6, 1)), optimum = best)
  for (name in names(starts)) {
    fit <- suppressWarnings(pokav(Y, K = 1, start = starts[[name]], progress = FALSE))
    if (fit$converged) {
      expect_lt(abs(fit$neg_loglik - best$neg_loglik), 1e-6 * best$neg_loglik, label = name)
      expect_lte(fit$optim$gradient_norm / 6, 1e-6, label = name)
    } else {
      expect_true(fit$optim$status_name %in% c("diverging", "non_finite", "LBFGSERR_MAXIMUMITERATION"),
                  label = name)
    }
  }
  expect_true(pokav(Y, K = 1, start = best, progress = FALSE)$converged)
  # An infinite intercept: the objective is NaN, and the run says so.
  settings <- c(pokav:::lbfgs_settings(pokav_control()), list(show = FALSE, threads = 1L))
  result <- .Call("pokav_fit_model", unname(Y),
                  list(A = unname(best$A), b = replace(unname(best$b), 1, Inf), Q = matrix(1, 6, 1)),
                  matrix(0, 300, 0), settings, PACKAGE = "pokav")
  expect_false(result$converged)
  expect_identical(result$status_name, "non_finite")
})

test_that("the curvature is judged on its own scale, NaN is an error, and shifted covariates are not collinear", {
  cases <- list(
    list(H = diag(c(1e12, 1e-6)), problem = NULL),
    list(H = matrix(c(1, 1 - 1e-12, 1 - 1e-12, 1), 2, 2), problem = "not positive definite"),
    list(H = diag(c(4, -1)), problem = "not positive along 'b'"),
    list(H = matrix(c(1, NaN, NaN, 1), 2, 2), problem = "holds NaN (2 of its 4 entries"))
  for (case in cases) {
    H <- case$H
    dimnames(H) <- list(c("a", "b"), c("a", "b"))
    if (is.null(case$problem)) {
      expect_close(pokav:::inverse_curvature(H) %*% H, diag(2), tolerance = 1e-12, ignore_attr = TRUE)
    } else {
      expect_match(conditionMessage(error_of(pokav:::inverse_curvature(H))), case$problem, fixed = TRUE)
    }
  }
  set.seed(7)
  X <- cbind(x = rnorm(400))
  A <- matrix(c(1, 0.8, 1.2, 0.9), ncol = 1)
  Y <- simulate_responses(A = A, b = -rowSums(A %*% t(A)), beta = matrix(0.5, 1, 4), X = X)
  plain <- sqrt(diag(vcov(pokav(Y, K = 1, X = X, progress = FALSE))))
  shifted <- sqrt(diag(vcov(pokav(Y, K = 1, X = X + 1e12, progress = FALSE))))
  beta <- grep("^beta", names(plain))
  expect_equal(shifted[beta], plain[beta], tolerance = 1e-4)
})
