# The responses as the native fits read them: one byte per response, built
# in one pass over R's double, integer or logical matrix where R holds it.

test_that("double, integer and logical responses give identical evaluations and fits", {
  set.seed(21)
  model <- interface_model()
  doubles <- simulate_responses(400, model$A, b = model$b)
  storage.mode(doubles) <- "double"
  layouts <- list(double = doubles, integer = doubles, logical = doubles == 1)
  storage.mode(layouts$integer) <- "integer"
  J <- ncol(doubles)
  point <- list(A = matrix(rnorm(2 * J, sd = 0.5), J, 2), b = rnorm(J))
  evaluate <- function(Y, route) {
    entry("model_evaluation", Y, list(A = point$A, b = point$b, Q = matrix(1, J, 2)),
          matrix(0, nrow(Y), 0), list(threads = 1L, route = as.integer(route)))[c("objective", "A", "b")]
  }
  for (route in 0:1) {
    reference <- evaluate(doubles, route)
    for (name in names(layouts)) {
      expect_identical(evaluate(layouts[[name]], route), reference, label = paste(name, "route", route))
    }
  }

  fits <- lapply(layouts, function(Y) pokav(Y, K = 2, progress = FALSE))
  for (name in names(layouts)[-1]) {
    expect_identical(fits[[name]][c("A", "b", "neg_loglik")], fits$double[c("A", "b", "neg_loglik")],
                     label = name)
  }
})

test_that("the native scan of the responses agrees with R on every storage type", {
  Y <- cbind(c(0, 1, NA, 1, 0), c(1, 1, 0, 0, 1), c(0, 1, NA, 1, 0), c(1, 0, 0, 0, 0), c(0, 1, 0, 1, 0))
  for (layout in list(Y, `storage.mode<-`(Y, "integer"), Y == 1)) {
    scan <- entry("response_summary", layout, 1L)
    expect_identical(length(scan$bad), 0L)
    expect_identical(scan$missing, as.numeric(sum(is.na(layout))))
    expect_identical(drop(scan$ones), colSums(layout == 1, na.rm = TRUE))
    expect_identical(drop(scan$observed), colSums(!is.na(layout)))
    expect_identical(drop(scan$copy_of), c(0, 0, 1, 0, 0))
    expect_identical(drop(scan$opposite_of), c(0, 0, 0, 0, 0))
    ones <- 1 * (!is.na(layout) & layout == 1)
    expect_identical(scan$pairs, crossprod(ones))
  }
  # Column 6 is the opposite of column 1, NA where it is NA.
  opposite <- entry("response_summary", cbind(Y, 1 - Y[, 1]), 0L)
  expect_identical(drop(opposite$opposite_of), c(0, 0, 0, 0, 0, 1))
  Y[4, 2] <- 0.5
  Y[2, 5] <- 2
  expect_identical(drop(entry("response_summary", Y, 0L)$bad), c(4, 2, 0.5))
  expect_error(entry("model_evaluation", Y, list(A = matrix(0, 5, 1), b = rep(0, 5), Q = matrix(1, 5, 1)),
                     matrix(0, 5, 0), list(threads = 1L, route = 1L)),
               "Y must hold only 0, 1 and NA, not 0.5 (row 4, column 2)", fixed = TRUE)
  Y[4, 2] <- Y[2, 5] <- 1
  expect_error(entry("fit_model", Y, list(A = matrix(0, 5, 1), b = rep(0, 5), Q = matrix(1, 5, 1)),
                     matrix(0, 5, 0), list()),
               "Y has 2 missing responses (NA), and the fits need complete data", fixed = TRUE)
})

test_that("the native response margins are the smallest logit of each response given", {
  set.seed(22)
  model <- interface_model()
  X <- matrix(rnorm(300), 300, 1)
  Y <- simulate_responses(300, model$A, b = model$b)
  fit <- pokav(Y, K = 2, X = X, factor = TRUE, progress = FALSE)
  margins <- apply((2 * fit$Y - 1) * pokav:::item_logits(fit), 2, min)
  expect_equal(pokav:::response_margins(fit), unname(margins), tolerance = 1e-12)
})
