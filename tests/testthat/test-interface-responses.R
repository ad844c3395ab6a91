# How the R functions treat the responses: missing_loglik() takes named
# columns by name, the fits warn about items they can hardly determine,
# residuals() sets the responses against the fitted probabilities, and K is
# refused where the loadings would outnumber the pairs of items.

model <- interface_model()
set.seed(8)
N <- 300
Y <- simulate_responses(N, model$A, b = model$b)
dimnames(Y) <- list(paste0("p", 1:N), paste0("q", 1:8))
X <- cbind(age = rnorm(N))
fit <- pokav(Y, K = 2, control = list(past = 0), progress = FALSE)

# A fit cut short on purpose, without its warning that it did not converge.
cut_short <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("did not converge", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
}

# Every warning about the items an expression gives, in order; the other
# warnings of these short fits (they stop before converging) are dropped.
warnings_of <- function(expr) {
  messages <- character()
  withCallingHandlers(expr, warning = function(w) {
    if (inherits(w, "pokav_items_warning")) messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  messages
}

# Each person's probability of a 1 on each item given the other responses,
# item by item from the model's logit.
plain_probabilities <- function(fit, Y, X = NULL) {
  AB <- if (is.null(fit$B)) fit$A else fit$A %*% fit$B
  L <- AB %*% t(AB)
  P <- Y
  for (j in seq_len(ncol(Y))) {
    logit <- 0.5 * (L[j, j] + fit$b[j]) + Y[, -j, drop = FALSE] %*% L[-j, j]
    if (!is.null(X)) logit <- logit + X %*% fit$beta[, j]
    P[, j] <- plogis(logit)
  }
  P
}

test_that("missing_loglik() matches named columns to the fit's items in any order", {
  set.seed(9)
  Y_na <- replace(Y, sample(length(Y), 200), NA)
  value <- missing_loglik(fit, Y_na)
  shuffled <- c(5, 2, 8, 1, 7, 3, 6, 4)
  expect_identical(missing_loglik(fit, Y_na[, shuffled]), value)
  expect_identical(missing_loglik(fit, as.data.frame(Y_na[, shuffled])), value)
  T <- matrix(0.2, N, 2)
  expect_identical(missing_loglik(fit, Y_na[, shuffled], T = T, na_method = "expansion"),
                   missing_loglik(fit, Y_na, T = T, na_method = "expansion"))
  expect_close(missing_loglik(fit, Y[, 8:1]), as.numeric(logLik(fit)), tolerance = 1e-8)
  # Without names the columns are the items in the fit's order, so the same
  # shuffle is a different data set.
  expect_identical(missing_loglik(fit, unname(Y_na)), value)
  expect_false(isTRUE(all.equal(missing_loglik(fit, unname(Y_na[, shuffled])), value)))
  renamed <- error_of(missing_loglik(fit, `colnames<-`(Y, paste0("x", 1:8))))
  expect_identical(conditionMessage(renamed), paste0(
    "'newdata' must have the items of the fit as columns, matched by name; ",
    "missing: 'q1', 'q2', 'q3', 'q4', 'q5' and 3 more; unknown: 'x1', 'x2', 'x3', 'x4', 'x5' and 3 more"))
})

test_that("the fits warn, by name, about identical and opposite items and items with a single 1 or 0", {
  single <- function(value, person = 1) replace(rep(1 - value, N), person, value)
  cases <- list(
    list(function(Y) Y, character(0)),
    list(function(Y) { Y[, 7] <- Y[, 3]; Y }, "items 'q3' and 'q7' have identical responses"),
    list(function(Y) { Y[, c(5, 8)] <- Y[, 2]; Y[, 4] <- Y[, 1]; Y },
         c("items 'q1' and 'q4' have identical responses",
           "items 'q2', 'q5' and 'q8' have identical responses")),
    list(function(Y) { Y[, 5] <- single(1); Y },
         "item 'q5' has a single 1: its intercept and loadings are barely determined"),
    list(function(Y) { Y[, 1] <- single(0, 10); Y[, 4] <- single(0, 20); Y },
         "items 'q1' and 'q4' have a single 0: their intercepts and loadings are barely determined"),
    list(function(Y) { Y[, c(2, 6)] <- single(1, 7); Y },
         c("items 'q2' and 'q6' have identical responses",
           "items 'q2' and 'q6' have a single 1: their intercepts and loadings are barely determined")),
    list(function(Y) { Y <- unname(Y); Y[, 6] <- Y[, 3]; Y }, "items 'item3' and 'item6' have identical responses"),
    list(function(Y) { Y[, 6] <- 1 - Y[, 2]; Y },
         "items 'q2' and 'q6' have opposite responses (one is 1 exactly where the other is 0)"),
    list(function(Y) { Y[, c(4, 7)] <- 1 - Y[, 1]; Y },
         c("items 'q4' and 'q7' have identical responses",
           "items 'q1' and 'q4' have opposite responses (one is 1 exactly where the other is 0)")))
  for (case in cases) {
    changed <- case[[1]](Y)
    label <- paste(deparse(body(case[[1]])), collapse = " ")
    expect_identical(warnings_of(pokav(changed, K = 2, control = list(max_iterations = 5), progress = FALSE)), case[[2]],
                     label = label)
    expect_identical(warnings_of(pokav(changed, K = 2, X = X, factor = TRUE, control = list(max_iterations = 5),
                                       progress = FALSE)), case[[2]], label = label)
    expect_identical(unique(warnings_of(pokav_lasso(changed, K = 2, nlambda = 2, control = list(max_iterations = 5, max_newton_steps = 5),
                                                    progress = FALSE))), case[[2]], label = label)
    # Evaluating a fit on such responses is not fitting them.
    expect_identical(warnings_of(missing_loglik(fit, `dimnames<-`(changed, dimnames(Y)))), character(0))
  }
  # Of two persons, each has the item's single 1 or its single 0: said once.
  expect_identical(warnings_of(pokav(cbind(c(1, 0), c(0, 1), c(1, 0)), control = list(max_iterations = 5), progress = FALSE)),
                   c("items 'item1' and 'item3' have identical responses",
                     "items 'item1' and 'item2' have opposite responses (one is 1 exactly where the other is 0)",
                     "items 'item1', 'item2' and 'item3' have a single 1: their intercepts and loadings are barely determined"))
  expect_warning(cut_short(pokav(cbind(Y, Y[, 1]), progress = FALSE, control = list(max_iterations = 5))),
                 class = "pokav_items_warning")
})

test_that("residuals() are the responses less the fitted probabilities, and Pearson's scale them", {
  fits <- list(base = fit,
               covariate = pokav(Y, K = 2, X = X, control = list(past = 0), progress = FALSE),
               factor = pokav(Y, K = 2, factor = TRUE, control = list(past = 0), progress = FALSE))
  for (name in names(fits)) {
    f <- fits[[name]]
    P <- plain_probabilities(f, Y, f$X)
    r <- residuals(f)
    expect_identical(dimnames(r), dimnames(Y), info = name)
    expect_close(r, Y - P, info = name)
    expect_identical(residuals(f, type = "response"), r, info = name)
    # Each intercept enters only its own item's logit, so at the optimum
    # its score, half the item's summed residuals, is 0.
    expect_lt(max(abs(colSums(r))) / N, 1e-4, label = name)
    pearson <- residuals(f, type = "pearson")
    expect_identical(dimnames(pearson), dimnames(Y), info = name)
    expect_close(pearson[Y == 1], sqrt((1 - P) / P)[Y == 1], info = name)
    expect_close(pearson[Y == 0], -sqrt(P / (1 - P))[Y == 0], info = name)
  }
  expect_null(rownames(residuals(cut_short(pokav(unname(Y), K = 2, control = list(max_iterations = 5),
                                                 progress = FALSE)))))
})

test_that("K is refused just where the loadings would outnumber the pairs of items", {
  # The largest K by items, as the degrees of freedom of factor analysis
  # with free uniquenesses, ((J - K)^2 - J - K) / 2 >= 0, allow.
  largest <- c(`3` = 1, `4` = 1, `5` = 2, `6` = 3, `8` = 4, `16` = 10)
  set.seed(10)
  for (J in as.integer(names(largest))) {
    K <- largest[[as.character(J)]]
    Yj <- matrix(rbinom(100 * J, 1, 0.5), 100, J)
    for (factor in c(FALSE, TRUE)) {
      allowed <- cut_short(pokav(Yj, K = K, factor = factor, control = list(max_iterations = 1), progress = FALSE))
      expect_s3_class(allowed, "pokav")
      # No more parameters than the saturated model's intercepts and pairs.
      if (!factor) expect_lte(allowed$df, J + J * (J - 1) / 2)
      refused <- error_of(pokav(Yj, K = K + 1, factor = factor, progress = FALSE))
      expect_match(conditionMessage(refused), sprintf("'K' must be at most %d for %d items, not %d:", K, J, K + 1),
                   fixed = TRUE, label = sprintf("J = %d, factor = %s", J, factor))
    }
  }
  Y2 <- Y[, 1:2]
  expect_match(conditionMessage(error_of(pokav(Y2, progress = FALSE))), "'K' = 1 is too many dimensions for 2 items",
               fixed = TRUE)
  expect_s3_class(pokav(Y2, Q = matrix(c(1, 0)), progress = FALSE), "pokav")

  # A mask may free as many loadings as there are pairs of items, not one more.
  Y6 <- matrix(rbinom(600, 1, 0.5), 100, 6)
  Q <- matrix(1, 6, 3)
  Q[cbind(4:6, 1:3)] <- 0
  expect_s3_class(cut_short(pokav(Y6, K = 3, Q = Q, control = list(max_iterations = 1), progress = FALSE)), "pokav")
  Q[4, 1] <- 1
  expect_identical(conditionMessage(error_of(pokav(Y6, K = 3, Q = Q, progress = FALSE))),
                   paste0("'Q' must free at most 15 loadings for K = 3 on 6 items, not 16: ",
                          "more would outnumber the J*(J-1)/2 = 15 pairs of items"))
})
