# Results on the published scale and model assessment: the traits'
# population law and the standardised solution against closed forms, the
# adjusted pseudo-likelihood ratio against a plain-R computation from the
# sandwich's parts, and the fit statistics' sampler against exact
# enumeration.

model <- interface_model()
set.seed(23)
N <- 400
X <- matrix(rnorm(N), N, 1, dimnames = list(NULL, "age"))
Y <- simulate_responses(N, model$A, b = model$b)
confirmatory <- cbind(c(1, 1, 1, 1, 0, 0, 0, 1), c(0, 0, 0, 1, 1, 1, 1, 1))

test_that("K = 1: the standardised solution, the reliability and the standardised scores in closed form", {
  fit <- pokav(Y, K = 1, progress = FALSE)
  a <- drop(fit$A)
  spread <- drop(a %*% cov(Y) %*% a)
  variance <- 1 + spread
  slopes <- a * sqrt(variance)
  for (scale in c("logistic", "normal")) {
    latent <- pokav_latent(fit, scale = scale, se = FALSE)
    on_scale <- if (scale == "normal") slopes / 1.702 else slopes
    expect_close(drop(latent$covariance), variance)
    expect_close(unname(latent$reliability), spread / variance)
    expect_close(unname(drop(latent$slopes)), unname(on_scale))
    expect_close(unname(drop(latent$loadings)), unname(
                 on_scale / sqrt(on_scale^2 + if (scale == "normal") 1 else pi^2 / 3)))
  }
  scores <- person_scores(fit, standardised = TRUE)
  expect_close(mean(scores), 0)
  expect_close(var(drop(scores)), unname(latent$reliability))
  expect_close(c(attr(scores, "covariance")), 1 / variance)
})

test_that("the traits' population covariance in closed form, with B and under a rotation", {
  fit <- pokav(Y, K = 2, factor = TRUE, Q = confirmatory, progress = FALSE)
  W <- fit$A %*% fit$B
  closed <- fit$B %*% (diag(2) + t(W) %*% cov(Y) %*% W) %*% t(fit$B)
  latent <- pokav_latent(fit)
  expect_close(unname(latent$covariance), unname(closed))
  expect_close(unname(latent$correlation), unname(cov2cor(closed)))
  expect_close(unname(latent$posterior), unname(tcrossprod(fit$B)))
  expect_true(latent$correlation_se[2, 1] > 0 && latent$correlation_se[2, 1] < 0.2)
  shown <- capture.output(print(summary(fit, fit_stats = FALSE)))
  expect_true(any(grepl("Latent traits in the population", shown)))

  # Under a rotation with loadings A W the traits are solve(W) theta, even
  # an orthogonal one's correlated in the population.
  free <- pokav(Y, K = 2, progress = FALSE)
  closed_under <- function(r) {
    G <- solve(r$W)
    G %*% (diag(2) + t(free$A) %*% cov(Y) %*% free$A) %*% t(G)
  }
  r <- pokav_rotate(free, "varimax", se = FALSE)
  expect_close(unname(r$posterior), diag(2))
  expect_close(unname(r$Phi), unname(cov2cor(closed_under(r))))
  skip_if_not_installed("GPArotation")
  r <- pokav_rotate(free, "oblimin")
  expect_close(unname(r$covariance), unname(closed_under(r)))
  expect_close(unname(r$Phi), unname(cov2cor(closed_under(r))))
  expect_true(r$Phi_se[2, 1] > 0 && r$Phi_se[2, 1] < 0.2)
})

test_that("the persons' scores of the delta method add up to the native gradient and V", {
  for (args in list(list(K = 2, X = X), list(K = 2, factor = TRUE, Q = confirmatory, X = X))) {
    fit <- do.call(pokav, c(list(Y, progress = FALSE), args))
    form <- pokav:::identified_form(fit)
    scores <- person_score_matrix(fit, form)
    parts <- pokav:::sandwich_parts_of(fit, form)
    expect_close(colSums(scores), parts$gradient, tolerance = 1e-8)
    expect_close(crossprod(scores), parts$V)
    # The estimate's influence taken with the covariates on the fit's scale
    # and mapped back is the one taken on the scale of X.
    directions <- cbind(rnorm(N), rnorm(N))
    internal <- pokav:::standardised_form(fit, form)
    mapped <- internal$to_user %*% solve(pokav:::sandwich_parts_of(internal$object, internal$form)$H) %*%
      pokav:::score_cross_products(internal$object, internal$form, directions)
    expect_close(unname(mapped), unname(solve(parts$H) %*% crossprod(scores, directions)), tolerance = 1e-7)
    expect_close(unname(pokav:::score_cross_products(fit, form, directions)), unname(crossprod(scores, directions)))
  }
})

test_that("incomplete responses: the traits' law from each pair's answers, with each person's influence", {
  # Each person's influence on the moments of z = W'y against the derivative
  # of the moments in the person's weight (to the order 1 / sqrt(N) that the
  # delta method keeps, the means' own change being of lower order).
  set.seed(27)
  Y_na <- simulate_responses(1500, model$A, b = model$b)[, 1:5]
  Y_na[matrix(runif(length(Y_na)) < 0.25, nrow(Y_na))] <- NA
  W <- matrix(rnorm(10), 5, 2)
  lower <- which(lower.tri(diag(2), diag = TRUE))
  weighted_moments <- function(w) {
    answered <- !is.na(Y_na)
    Y0 <- replace(Y_na, !answered, 0)
    mean <- colSums(w * Y0) / colSums(w * answered)
    E <- replace(sweep(Y_na, 2, mean), !answered, 0)
    C <- crossprod(E * w, E) / (crossprod(answered * w, answered) - 1)
    c(drop(crossprod(W, mean)), (t(W) %*% C %*% W)[lower])
  }
  for (complete in c(FALSE, TRUE)) {
    Y_at <- if (complete) replace(Y_na, is.na(Y_na), 0) else Y_na
    directions <- pokav:::moment_directions(Y_at, pokav:::response_moments(Y_at), W, lower)
    if (complete) Y_na <- Y_at
    for (i in c(3, 700)) {
      h <- 1e-4
      w <- rep(1, nrow(Y_na))
      slope <- (weighted_moments(replace(w, i, 1 + h)) - weighted_moments(replace(w, i, 1 - h))) / (2 * h)
      expect_equal(directions[i, ] / nrow(Y_na), slope, tolerance = if (complete) 2e-3 else 0.05,
                   info = paste("complete", complete, "person", i))
    }
  }
  # The law's estimate from the pairwise moments, in closed form for K = 1,
  # with standard errors; rotations of incomplete fits have them too.
  Y_na <- Y[, 1:6]
  Y_na[matrix(runif(length(Y_na)) < 0.1, nrow(Y_na))] <- NA
  fit <- pokav(Y_na, K = 1, progress = FALSE)
  moments <- pokav:::response_moments(Y_na)
  latent <- pokav_latent(fit)
  a <- drop(fit$A)
  expect_close(drop(latent$covariance), 1 + drop(a %*% moments$covariance %*% a))
  expect_true(all(is.finite(unlist(latent[c("covariance_se", "loadings_se", "reliability_se")]))))
  expect_output(print(latent), "reliability of the scores \\(of complete response patterns\\)")
  rotated <- pokav_rotate(suppressWarnings(pokav(Y_na, K = 2, progress = FALSE)), "varimax")
  expect_true(all(is.finite(rotated$Phi_se)))
})

test_that("anova(): the adjusted statistic from the sandwich's parts, and its refusals", {
  small <- pokav(Y, K = 1, progress = FALSE)
  big <- pokav(Y, K = 1, X = X, progress = FALSE)
  table <- anova(small, big)
  parts <- pokav:::sandwich_parts_of(big, pokav:::identified_form(big))
  bread <- solve(parts$H)
  fixed <- grep("^beta", rownames(parts$H))
  sandwich <- (bread %*% parts$V %*% bread)[fixed, fixed]
  lambda <- Re(eigen(solve(bread[fixed, fixed]) %*% sandwich, only.values = TRUE)$values)
  D <- 2 * (small$neg_loglik - big$neg_loglik)
  expect_close(table$D[2], D)
  expect_close(table$scale[2], sum(lambda^2) / sum(lambda), tolerance = 1e-8)
  expect_close(table$nu[2], sum(lambda)^2 / sum(lambda^2), tolerance = 1e-8)
  expect_close(table[["Pr(>Chi)"]][2], pchisq(D * sum(lambda) / sum(lambda^2), sum(lambda)^2 / sum(lambda^2),
                                              lower.tail = FALSE), tolerance = 1e-8)
  expect_close(table[["Pr(>Chi) naive"]][2], pchisq(D, 8, lower.tail = FALSE))
  expect_identical(rownames(table), c("small", "big"))

  # A confirmatory mask whose zeros are free loadings of the lower-triangular
  # form is nested in the exploratory fit; one with item 1 on F2 is not.
  two <- pokav(Y, K = 2, progress = FALSE)
  expect_identical(anova(pokav(Y, K = 2, Q = confirmatory, progress = FALSE), two)$q[2], 5)
  cases <- list(
    list(small, two, "is not a comparison in the interior"),
    list(pokav(Y[, 8:1], K = 1, progress = FALSE), big, "not of the same responses"),
    list(pokav(Y, K = 2, Q = confirmatory[, 2:1], progress = FALSE), two, "the fits are not nested"),
    list(small, small, "nothing to test"))
  for (case in cases) expect_error(anova(case[[1]], case[[2]]), case[[3]])
  expect_error(anova(small), "give two or more fits")
})

test_that("anova(): a lasso refit against the base over its interactions, refused after selection", {
  persons <- 1:300
  base <- pokav(Y[persons, ], K = 1, progress = FALSE)
  path <- pokav_lasso(Y[persons, ], K = 1, nlambda = 5, lambda_min_ratio = 0.1, refit = TRUE,
                      start = base)
  refit <- lasso_refit(path, nrow(path$path))
  expect_true(nrow(refit$pairs) >= 2)
  expect_error(anova(base, refit), "post-selection inference")
  table <- anova(base, refit, fixed_pairs = TRUE)

  # The sandwich's parts with the interactions against the native evaluation
  # of one person at a time (V) and central differences of its gradient (H).
  form <- pokav:::identified_form(refit)
  parts <- pokav:::sandwich_parts_of(refit, form)
  score <- function(v, rows = persons) {
    point <- pokav:::form_point(form, v)
    r <- entry("model_evaluation", unname(Y[rows, , drop = FALSE]),
               list(A = unname(point$A), b = unname(point$b), Q = unname(form$Q),
                    pairs = refit$pairs, interactions = point$interactions),
               matrix(0, length(rows), 0), list(threads = 1L, route = 0L))
    length(rows) * c(r$A, r$b, r$interactions)
  }
  v <- coef(refit)
  scores <- vapply(persons, function(i) score(v, i), v)
  expect_close(unname(parts$V), unname(tcrossprod(scores)), tolerance = 1e-8)
  expect_close(unname(parts$H), unname(pokav:::numeric_jacobian(score, v)), tolerance = 1e-6)

  bread <- solve(parts$H)
  fixed <- grep("^S\\[", rownames(parts$H))
  expect_equal(table$q[2], length(fixed))
  lambda <- Re(eigen(solve(bread[fixed, fixed]) %*% (bread %*% parts$V %*% bread)[fixed, fixed],
                     only.values = TRUE)$values)
  D <- 2 * (base$neg_loglik - refit$neg_loglik)
  expect_close(table$D[2], D)
  expect_close(table[["Pr(>Chi)"]][2], pchisq(D * sum(lambda) / sum(lambda^2), sum(lambda)^2 / sum(lambda^2),
                                              lower.tail = FALSE), tolerance = 1e-8)
  expect_error(lasso_refit(pokav_lasso(Y[persons, ], K = 1, nlambda = 2)), "refit = TRUE")

  # A path run without start keeps its own converged fit without
  # interactions: the test against it is the test against the base.
  own <- pokav_lasso(Y[persons, ], K = 1, nlambda = 5, lambda_min_ratio = 0.1, refit = TRUE)
  top <- own$base$fit
  expect_s3_class(top, "pokav_refit")
  expect_true(top$converged)
  expect_identical(nrow(top$pairs), 0L)
  expect_close(top$neg_loglik, base$neg_loglik, tolerance = 1e-8)
  expect_close(coef(top), coef(base), tolerance = 1e-4)
  expect_output(print(top), "without interactions at the top of a lasso path")
  own_refit <- lasso_refit(own, nrow(own$path))
  expect_close(anova(top, own_refit, fixed_pairs = TRUE)$D[2],
               anova(base, own_refit, fixed_pairs = TRUE)$D[2], tolerance = 1e-6)
  expect_null(pokav_lasso(Y[persons, ], K = 1, nlambda = 2, factor = TRUE)$base$fit)
})

test_that("the fit statistics' sampled moments agree with exact enumeration", {
  set.seed(24)
  for (covariates in c(FALSE, TRUE)) {
    fit <- pokav(Y[1:200, 1:5], K = 1, X = if (covariates) X[1:200, , drop = FALSE], progress = FALSE)
    exact <- pokav_fit_stats(fit, method = "exact")
    sampled <- pokav_fit_stats(fit, method = "sampler", nsim = 4e4)
    expect_identical(exact$method, "exact enumeration")
    items <- rownames(exact$items)
    z_means <- (sampled$items[items, "implied"] - exact$items$implied) / sampled$items[items, "mc_error"]
    z_pairs <- (sampled$pairs$implied - exact$pairs$implied) / sampled$pairs$mc_error
    expect_true(all(abs(c(z_means, z_pairs)) < 4.5), info = paste("covariates", covariates))
    expect_close(exact$srmr, sqrt(mean(exact$pairs$residual_cor^2)))
  }
  # The exact moments of a K = 1 model without covariates, by brute force.
  patterns <- as.matrix(expand.grid(rep(list(0:1), 5)))
  fit0 <- pokav(Y[1:200, 1:5], K = 1, progress = FALSE)
  M <- tcrossprod(fit0$A) + diag(fit0$b)
  law <- apply(patterns, 1, function(y) exp(0.5 * sum(y * (M %*% y))))
  expect_close(pokav_fit_stats(fit0)$items[colnames(Y)[1:5], "implied"], unname(colSums(patterns * law) / sum(law)))
})

test_that("the fit statistics of incomplete responses take each moment over the persons who answered", {
  Y_na <- Y[1:300, 1:6]
  set.seed(25)
  Y_na[matrix(runif(length(Y_na)) < 0.2, nrow(Y_na))] <- NA
  # Items 5 and 6 in different booklets: nobody answers both.
  Y_na[1:150, 5] <- NA
  Y_na[151:300, 6] <- NA
  # (Whether the fit converges does not matter here.)
  fit <- suppressWarnings(pokav(Y_na, K = 1, progress = FALSE))
  for (method in c("exact", "sampler")) {
    stats <- pokav_fit_stats(fit, method = method, nsim = 2e4)
    both <- !is.na(Y_na[, 2]) & !is.na(Y_na[, 3])
    pair <- stats$pairs[stats$pairs$item1 == colnames(Y_na)[2] & stats$pairs$item2 == colnames(Y_na)[3], ]
    expect_equal(pair$persons, sum(both))
    expect_close(pair$observed, mean(Y_na[both, 2] * Y_na[both, 3]))
    expect_close(stats$items[colnames(Y_na)[4], "observed"], mean(Y_na[, 4], na.rm = TRUE))
    expect_equal(c(nrow(stats$pairs), stats$unpaired, stats$missing), c(14, 1, sum(is.na(Y_na))))
    expect_true(all(is.finite(c(stats$srmr, stats$pairs$z, stats$items$z, stats$items$rms_residual_cor))))
    expect_output(print(stats), "1 pair that[[:space:]]+nobody[[:space:]]+answered[[:space:]]+together[[:space:]]+is")
  }
})

test_that("the held-out pseudo-log-likelihood of pokav_cv() is the fit's own on its persons", {
  fit <- pokav(Y, K = 1, X = X, progress = FALSE)
  expect_close(sum(pokav:::person_pseudo_loglik(fit, fit$Y, fit$X)), -fit$neg_loglik, tolerance = 1e-9)
  cv <- pokav_cv(Y[1:200, ], K = 1, folds = 2, cores = 1)
  expect_identical(cv$table$K, 1L)
  expect_true(all(is.finite(cv$table$cv)))
  # With missing responses: the observed responses' own, and a person with
  # none left out.
  Y_na <- Y[1:200, ]
  Y_na[matrix(runif(length(Y_na)) < 0.1, nrow(Y_na))] <- NA
  Y_na[7, ] <- NA
  # (Whether the fits converge does not matter here.)
  fit <- suppressWarnings(suppressMessages(pokav(Y_na, K = 1, progress = FALSE)))
  expect_close(sum(pokav:::person_pseudo_loglik(fit, fit$Y)), -fit$neg_loglik, tolerance = 1e-9)
  expect_message(cv <- suppressWarnings(pokav_cv(Y_na, K = 1, folds = rep(1:2, 100), cores = 1)),
                 "1 person has no observed response")
  expect_length(cv$folds, 199)
  expect_true(all(is.finite(cv$table$cv)))
})
