# Inference for the fits: the sandwich covariance against plain-R finite
# differences, identification, and the item-response reading of the models
# (person scores, item parameters, rotations) against numerical integration.

model <- interface_model()
set.seed(21)
N <- 400
X <- matrix(rnorm(N), N, 1, dimnames = list(NULL, "age"))
beta_true <- matrix(rep(c(0.5, -0.5), 4), 1)
Y <- simulate_responses(A = model$A, b = model$b, beta = beta_true, X = X)
# Items 1-3 load on F1 alone and 5-7 on F2 alone: this mask identifies B.
confirmatory <- cbind(c(1, 1, 1, 1, 0, 0, 0, 1), c(0, 0, 0, 1, 1, 1, 1, 1))

# The blocks A, b, B, beta at the parameters v, read from coef()'s names
# ("A[item,F]" or "AB[item,F]", "b[item]", "B[F,F]", "beta[x,item]").
blocks_from_names <- function(v, fit) {
  items <- colnames(fit$Y)
  traits <- colnames(fit$A)
  p <- list(A = matrix(0, length(items), length(traits), dimnames = list(items, traits)),
            b = stats::setNames(numeric(length(items)), items),
            B = diag(length(traits)), beta = fit$beta)
  dimnames(p$B) <- list(traits, traits)
  for (name in names(v)) {
    part <- regmatches(name, regexec("^([A-Za-z]+)\\[([^],]+),?([^]]*)\\]$", name))[[1]]
    block <- if (part[2] == "AB") "A" else part[2]
    if (block == "b") p$b[part[3]] <- v[[name]] else p[[block]][part[3], part[4]] <- v[[name]]
  }
  p
}

# Each person's negative pseudo-log-likelihood, in plain R.
person_nll <- function(p, Y, X) {
  M <- p$A %*% p$B %*% t(p$B) %*% t(p$A) + diag(p$b)
  d <- diag(M)
  eta <- Y %*% (M - diag(d)) + rep(0.5 * d, each = nrow(Y))
  if (!is.null(X)) eta <- eta + X %*% p$beta
  rowSums(log1p(exp(eta)) - Y * eta)
}

# V from finite-difference scores and H from second differences of the
# summed objective, at coef(fit).
plain_sandwich <- function(fit) {
  v <- coef(fit)
  n <- length(v)
  f <- function(u) person_nll(blocks_from_names(u, fit), fit$Y, fit$X)
  step <- function(a, h) replace(numeric(n), a, h)
  S <- vapply(seq_len(n), function(a) (f(v + step(a, 1e-5)) - f(v - step(a, 1e-5))) / 2e-5, numeric(N))
  total <- function(u) sum(f(u))
  h <- 1e-4
  H <- matrix(0, n, n)
  for (a in seq_len(n)) for (c in a:n) {
    H[a, c] <- H[c, a] <- (total(v + step(a, h) + step(c, h)) - total(v + step(a, h) - step(c, h)) -
                           total(v - step(a, h) + step(c, h)) + total(v - step(a, h) - step(c, h))) / (4 * h^2)
  }
  list(V = crossprod(S), H = H)
}

test_that("vcov is the sandwich of finite-difference scores and Hessian in every variant", {
  cases <- list(
    base = list(K = 2),
    covariate = list(K = 1, X = X),
    factor = list(K = 2, factor = TRUE, Q = confirmatory),
    factor_covariate = list(K = 2, factor = TRUE, X = X))
  for (name in names(cases)) {
    fit <- do.call(pokav, c(list(Y, progress = FALSE), cases[[name]]))
    plain <- plain_sandwich(fit)
    bread <- solve(plain$H)
    folded <- name == "factor_covariate"
    if (folded) {
      expect_warning(sandwich <- vcov(fit), "B is not identified by the mask Q", info = name)
      expect_warning(naive <- vcov(fit, type = "hessian"), "B is not identified", info = name)
    } else {
      expect_silent(sandwich <- vcov(fit))
      naive <- vcov(fit, type = "hessian")
    }
    expect_identical(dimnames(sandwich), list(names(coef(fit)), names(coef(fit))), info = name)
    # The second differences of the plain objective carry errors near 1e-5,
    # about 1e-4 where R's sums lack extended precision (as under valgrind).
    expect_equal(sandwich, bread %*% plain$V %*% bread, tolerance = 1e-3, ignore_attr = TRUE, info = name)
    expect_equal(naive, bread, tolerance = 1e-3, ignore_attr = TRUE, info = name)
    # A pseudo-likelihood's scores do not have H as their variance.
    expect_gt(max(abs(sqrt(diag(sandwich) / diag(naive)) - 1)), 0.05)
    expect_identical(any(grepl("^AB\\[", names(coef(fit)))), folded, info = name)
    expect_identical(any(grepl("^B\\[", names(coef(fit)))), name == "factor", info = name)
  }
})

test_that("the parameters count what the data determine, and the traits' signs are positive", {
  cases <- list(list(args = list(K = 2), df = 15 + 8),
                list(args = list(K = 2, factor = TRUE), df = 15 + 8),
                list(args = list(K = 2, factor = TRUE, Q = confirmatory), df = 11 + 8),
                list(args = list(K = 2, X = X, factor = TRUE), df = 15 + 8 + 8))
  for (case in cases) {
    fit <- do.call(pokav, c(list(Y, progress = FALSE), case$args))
    expect_identical(fit$df, case$df)
    expect_true(all(apply(fit$A, 2, function(a) a[abs(a) >= max(abs(a)) / 3][1]) > 0))
    expect_identical(fit$identification$B_identified,
                     if (isTRUE(case$args$factor)) identical(case$args$Q, confirmatory))
  }
})

test_that("parameters the data cannot determine end in an error that says why", {
  single <- cbind(rep(1, 8), c(0, 0, 0, 0, 0, 0, 0, 1))
  pinned <- matrix(1, 8, 2)
  pinned[8, 1] <- 0
  cases <- list(
    list(args = list(K = 2, Q = single),
         message = "the loadings are not identified at the estimate: they can move in 1 direction"),
    list(args = list(K = 2, factor = TRUE, Q = pinned),
         message = "folding B into the loadings would break Q's zeros"),
    list(args = list(K = 1, X = cbind(x = X[, 1], twice = 2 * X[, 1])),
         message = "the covariates are collinear"))
  for (case in cases) {
    fit <- suppressWarnings(do.call(pokav, c(list(Y, progress = FALSE), case$args)))
    expect_error(vcov(fit), case$message, fixed = TRUE)
    expect_error(confint(fit), case$message, fixed = TRUE)
    shown <- capture.output(print(summary(fit)))
    expect_true(any(grepl("No standard errors", shown)))
    expect_false(any(grepl("Std. Error", shown)))
  }
  fit <- pokav(Y, K = 2, Q = single, progress = FALSE)
  expect_identical(fit$df, 8 + 8)
})

test_that("summary, confint and the scores have the shapes and names of the fit", {
  fit <- pokav(Y, K = 2, X = X, progress = FALSE)
  v <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  expect_identical(vcov(fit, threads = 1), vcov(fit, threads = 2))
  # The parts are kept with the fit: a fresh computation, at another thread
  # count, is the same, and a changed estimate is not served the kept parts.
  # (They are taken with the covariates on the fit's own scale.)
  internal <- pokav:::standardised_form(fit, pokav:::identified_form(fit))
  expect_identical(pokav:::computed_sandwich_parts(internal$object, internal$form, 2L),
                   attr(fit, "cache")$parts)
  moved <- fit
  moved$b[1] <- moved$b[1] + 0.1
  expect_false(identical(vcov(moved), vcov(fit)))
  expect_identical(vcov(fit), vcov(fit, threads = 1))
  s <- summary(fit)
  expect_identical(dimnames(s$coefficients), list(names(v), c("Estimate", "Std. Error", "z value", "Pr(>|z|)")))
  expect_close(s$coefficients[, "z value"], v / se)
  expect_output(print(s), "Coefficients (sandwich standard errors)", fixed = TRUE)

  ci <- confint(fit)
  expect_identical(dimnames(ci), list(names(v), c("2.5 %", "97.5 %")))
  expect_close(ci[, 2] - v, qnorm(0.975) * se)
  expect_identical(confint(fit, c(2, 16), level = 0.9), confint(fit, names(v)[c(2, 16)], level = 0.9))
  expect_error(confint(fit, "A[item9,F1]"), "'parm' must name parameters of coef(object), not 'A[item9,F1]'",
               fixed = TRUE)

  scores <- person_scores(fit)
  expect_identical(dimnames(scores), list(NULL, c("F1", "F2")))
  expect_identical(dim(scores), c(400L, 2L))
  expect_identical(attr(scores, "covariance"), matrix(diag(2), 2, 2, dimnames = list(c("F1", "F2"), c("F1", "F2"))))
  reordered <- Y[1:5, 8:1]
  colnames(reordered) <- paste0("item", 8:1)
  expect_identical(c(predict(fit, newdata = reordered)), c(scores[1:5, ]))
  with_se <- predict(fit, newdata = Y[1:3, ], se.fit = TRUE)
  expect_identical(names(with_se), c("fit", "se.fit", "covariance"))
  expect_identical(with_se$se.fit, matrix(1, 3, 2, dimnames = dimnames(with_se$fit)))
  expect_error(person_scores(fit, newdata = Y[, 1:7]),
               "'newdata' must have the items of the fit as columns, matched by name; missing: 'item8'",
               fixed = TRUE)
  expect_error(person_scores(fit, newdata = unname(Y[, 1:7])),
               "'newdata' must have 8 columns (the items of the fit), not 7", fixed = TRUE)

  irt <- item_parameters(fit)
  expect_identical(names(irt), c("slope.F1", "slope.F2", "intercept", "se.slope.F1", "se.slope.F2", "se.intercept"))
  expect_identical(rownames(irt), colnames(Y))
  expect_identical(coef(fit, type = "irt"), as.matrix(irt[1:3]))
  expect_close(irt$intercept, unname(fit$b / 2))
  expect_close(irt$se.intercept, unname(se[grep("^b\\[", names(se))] / 2))
})

# The item-response model of a K = 1 fit: slopes and intercepts from
# item_parameters(), the trait law g(theta) ~ dnorm(theta) prod_j (1 + exp(a_j theta + c_j)).
irt_posterior_moments <- function(a, c, y) {
  weight <- function(theta) vapply(theta, function(t) {
    eta <- a * t + c
    dnorm(t) * prod(1 + exp(eta)) * prod(plogis(eta)^y * plogis(-eta)^(1 - y))
  }, 0)
  moment <- function(k) integrate(function(t) t^k * weight(t), -15, 15, rel.tol = 1e-11)$value
  mass <- moment(0)
  mean <- moment(1) / mass
  c(mass = mass, mean = mean, variance = moment(2) / mass - mean^2)
}

test_that("K = 1: the model's law is the item-response marginal, and theta | y ~ N(a'y, 1)", {
  patterns <- as.matrix(expand.grid(rep(list(0:1), 8)))
  colnames(patterns) <- colnames(Y)
  x <- 1.3
  for (with_covariate in c(FALSE, TRUE)) {
    fit <- pokav(Y, K = 1, X = if (with_covariate) X, progress = FALSE)
    irt <- item_parameters(fit, se = FALSE)
    a <- irt$slope.F1
    c <- irt$intercept + if (with_covariate) x * drop(fit$beta) else 0
    expect_close(irt$difficulty, -irt$intercept / a)
    # The law whose conditionals are the fitted ones, at covariate x.
    M <- tcrossprod(fit$A) + diag(fit$b)
    linear <- if (with_covariate) x * drop(fit$beta) else 0
    log_law <- apply(patterns, 1, function(y) 0.5 * sum(y * (M %*% y)) + sum(linear * y))
    law <- exp(log_law - max(log_law))
    moments <- t(apply(patterns, 1, function(y) irt_posterior_moments(a, c, y)))
    expect_equal(moments[, "mass"] / sum(moments[, "mass"]), law / sum(law), tolerance = 1e-8)
    scored <- person_scores(fit, newdata = patterns[c(1, 77, 200, 256), ])
    expect_equal(c(scored), moments[c(1, 77, 200, 256), "mean"], tolerance = 1e-8)
    expect_equal(moments[c(1, 77, 200, 256), "variance"], rep(c(attr(scored, "covariance")), 4),
                 tolerance = 1e-7)
  }
})

test_that("K = 2: traits given the responses with B, and under an oblique rotation, on a grid", {
  patterns <- as.matrix(expand.grid(rep(list(0:1), 8)))
  colnames(patterns) <- colnames(Y)
  nodes <- seq(-7, 11, length.out = 121)
  grid <- unname(as.matrix(expand.grid(nodes, nodes)))
  fits <- list(factor = pokav(Y, K = 2, factor = TRUE, Q = confirmatory, progress = FALSE),
               rotated = pokav(Y, K = 2, progress = FALSE))
  skip_if_not_installed("GPArotation")
  for (name in names(fits)) {
    fit <- fits[[name]]
    rotation <- if (name == "rotated") pokav_rotate(fit, "oblimin", se = FALSE)
    irt <- item_parameters(fit, rotation = rotation, se = FALSE)
    slopes <- as.matrix(irt[1:2])
    Phi <- if (name == "factor") tcrossprod(fit$B) else rotation$posterior
    expect_close(slopes %*% Phi %*% t(slopes), tcrossprod(fit$A %*% (if (name == "factor") fit$B else diag(2))),
                 ignore_attr = TRUE)
    # The joint law of traits and responses: the traits' Gaussian part
    # N(0, Phi) times prod_j exp(y_j (slope_j' t + c_j)); summed over the
    # grid, the responses' law.
    eta <- grid %*% t(slopes) + rep(irt$intercept, each = nrow(grid))
    log_gauss <- -0.5 * rowSums((grid %*% solve(Phi)) * grid)
    log_joint <- log_gauss + eta %*% t(patterns)
    joint <- exp(log_joint - max(log_joint))
    M <- tcrossprod(fit$A %*% (if (is.null(fit$B)) diag(2) else fit$B)) + diag(fit$b)
    log_law <- apply(patterns, 1, function(y) 0.5 * sum(y * (M %*% y)))
    expect_equal(colSums(joint) / sum(joint), exp(log_law) / sum(exp(log_law)), tolerance = 1e-8, info = name)
    picked <- c(3, 100, 250)
    scored <- person_scores(fit, newdata = patterns[picked, ], rotation = rotation)
    for (k in seq_along(picked)) {
      w <- joint[, picked[k]] / sum(joint[, picked[k]])
      mean <- colSums(grid * w)
      centred <- sweep(grid, 2, mean)
      expect_equal(unname(scored[k, ]), mean, tolerance = 1e-8, info = name)
      expect_equal(unname(attr(scored, "covariance")), crossprod(centred * w, centred), tolerance = 1e-7,
                   info = name)
    }
  }
})

test_that("rotations keep L, order and sign the traits, and their standard errors follow the estimates", {
  fit <- pokav(Y, K = 2, progress = FALSE)
  methods <- c("varimax", if (requireNamespace("GPArotation", quietly = TRUE)) c("oblimin", "geomin"))
  for (method in methods) {
    r <- pokav_rotate(fit, method)
    expect_close(r$loadings %*% r$posterior %*% t(r$loadings), tcrossprod(fit$A), tolerance = 1e-8, info = method)
    expect_close(diag(r$Phi), c(F1 = 1, F2 = 1), info = method)
    expect_true(all(apply(r$loadings, 2, function(a) a[abs(a) >= max(abs(a)) / 3][1]) > 0), info = method)
    expect_true(all(diff(colSums(r$loadings^2)) <= 0), info = method)
    expect_identical(dimnames(r$loadings_se), dimnames(fit$A))
  }
  # The delta method against the spread of rotated draws from a tenth of the
  # estimates' normal approximation (where the rotation is close to linear).
  set.seed(5)
  v <- coef(fit)
  draws <- matrix(rnorm(400 * length(v)), 400) %*% chol(vcov(fit) / 100) + rep(v, each = 400)
  r <- pokav_rotate(fit, "varimax")
  lower <- grep("^A\\[", names(v))
  rotated <- apply(draws, 1, function(u) {
    A <- fit$A * 0
    A[lower.tri(A, diag = TRUE)] <- u[lower]
    pokav:::rotate(A, "varimax", reference = r)$loadings
  })
  expect_equal(10 * apply(rotated, 1, sd), c(r$loadings_se), tolerance = 0.05)

  confirmatory_fit <- pokav(Y, K = 2, factor = TRUE, Q = confirmatory, progress = FALSE)
  expect_error(pokav_rotate(confirmatory_fit, "varimax"), "identified by its mask Q, which pins their rotation")
  expect_error(pokav_rotate(fit, "promax"), "'rotation' must be one of \"none\", \"varimax\", \"oblimin\", \"geomin\"")
})
