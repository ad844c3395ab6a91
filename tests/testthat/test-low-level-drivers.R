# The four L-BFGS drivers: their fits against optim's, their evaluations
# against the kernels, the layouts they return and the settings they refuse.

fx <- drivers_fixture()
N <- nrow(fx$Y)
J <- ncol(fx$Y)

test_that("the plain-R gradient is the derivative of the plain-R objective", {
  set.seed(2)
  B <- diag(2); B[2, 1] <- 0.4
  p <- list(A = fx$A + 0.3, b = rnorm(J), B = B, beta = matrix(rnorm(2 * J, sd = 0.3), 2, J))
  for (factor in c(FALSE, TRUE)) {
    blocks <- fit_blocks(p, fx$Q, factor)
    objective <- function(v) model_at(blocks$unpack(v), fx$Y, fx$X)$value
    v <- blocks$pack(p)
    expect_equal(blocks$gradient(blocks$unpack(v), fx$Y, fx$X), numeric_gradient(objective, v),
                 tolerance = 1e-7)
  }
})

test_that("each driver converges to a stationary point at least as good as optim's BFGS", {
  for (driver in drivers) {
    start <- start_for(driver, fx)
    X <- if (covariate_fit[[driver]]) fx$X
    fit <- quiet(call_driver(driver, start, fx$Y, fx$Q, fx$X))
    expect_identical(names(fit), result_names[[driver]])
    expect_identical(dim(fit$b), c(J, 1L))
    expect_identical(fit$neg_loglik, kernel_objective(driver, fit, fx$Y, fx$X))

    fitted <- fit[names(start)]
    expect_close(fit$neg_loglik, model_at(fitted, fx$Y, X)$value)
    blocks <- fit_blocks(fitted, fx$Q, factor_fit[[driver]])
    gradient <- blocks$gradient(fitted, fx$Y, X) / N
    expect_lt(sqrt(sum(gradient^2)), 1e-4)

    reference <- reference_fit(start, fx$Y, fx$Q, X, factor_fit[[driver]])
    expect_lte(fit$neg_loglik, reference$value * (1 + 1e-6))
  }
})

test_that("each evaluation gives the kernels' objective and gradient exactly", {
  # The first search direction is minus the gradient that the evaluation
  # wrote, and from this start the search accepts its first trial step,
  # 1 / |g|; the point after one iteration is then x0 - g / |g| formed as the
  # optimiser forms it, sums in index order. Two sizes, so that the matrix
  # products take both the small-matrix and the blocked paths of an
  # optimised BLAS.
  for (size in list(c(400, 6), c(1500, 30))) {
    data <- drivers_fixture(N = size[1], J = size[2])
    for (driver in drivers) {
      start <- start_for(driver, data)
      start$A <- if (factor_fit[[driver]]) 0.5 * data$Q else matrix(0.5, size[2], 2)
      start$b <- rep(0.5, size[2])
      if (factor_fit[[driver]]) start$B[2, 1] <- 0.2
      d <- -kernel_gradient(driver, start, data$Y, data$Q, data$X)
      square_sum <- 0
      for (v in d * d) square_sum <- square_sum + v
      x1 <- packed_blocks(driver, start$A, start$b, start$B, start$beta, data$Q) +
        (1 / sqrt(square_sum)) * d
      fit <- quiet(call_driver(driver, start, data$Y, data$Q, data$X, max_iterations = 1L))
      label <- paste(driver, size[1], "x", size[2])
      expect_identical(packed_blocks(driver, fit$A, c(fit$b), fit$B, fit$beta, data$Q), x1,
                       label = label)
      expect_identical(fit$neg_loglik, kernel_objective(driver, fit, data$Y, data$X), label = label)
    }
  }
})

test_that("masked and fixed entries come back as the layouts say", {
  zero_mask <- matrix(0, J, 2)
  for (driver in drivers) {
    start <- start_for(driver, fx)
    fit <- quiet(call_driver(driver, start, fx$Y, zero_mask, fx$X, max_iterations = 20L))
    expected_A <- if (factor_fit[[driver]]) matrix(0, J, 2) else start$A
    expect_identical(fit$A, expected_A)
    expect_false(identical(c(fit$b), start$b))

    fit <- quiet(call_driver(driver, start, fx$Y, fx$Q, fx$X, max_iterations = 20L))
    if (factor_fit[[driver]]) {
      expect_identical(fit$A[fx$Q == 0], rep(0, sum(fx$Q == 0)))
    } else {
      expect_identical(fit$A[fx$Q == 0], start$A[fx$Q == 0])
    }
    expect_true(all(fit$A[fx$Q == 1] != start$A[fx$Q == 1]))
  }
})

test_that("B comes back with a unit diagonal and its upper triangle as passed", {
  for (driver in c("AM_IRT_cpp22", "AM_IRT_cpp4")) {
    start <- start_for(driver, fx)
    plain <- quiet(call_driver(driver, start, fx$Y, fx$Q, fx$X, max_iterations = 20L))
    odd <- start
    odd$B <- matrix(c(2, 0, 0.7, 3), 2)
    fit <- quiet(call_driver(driver, odd, fx$Y, fx$Q, fx$X, max_iterations = 20L))
    expect_identical(diag(fit$B), c(1, 1))
    expect_identical(fit$B[1, 2], 0.7)
    # The objective only ever sees the identity plus the lower triangle.
    expect_identical(fit$B[2, 1], plain$B[2, 1])
    expect_identical(fit[c("A", "b", "neg_loglik")], plain[c("A", "b", "neg_loglik")])
  }
})

test_that("rows and entries beyond the fitted blocks come back as they came", {
  for (driver in drivers) {
    start <- start_for(driver, fx)
    plain <- quiet(call_driver(driver, start, fx$Y, fx$Q, fx$X, max_iterations = 20L))
    big <- start
    big$A <- rbind(start$A, matrix(c(9, 8, 7, 6), 2))
    big$b <- c(start$b, 5, 4)
    big_Q <- rbind(fx$Q, if (factor_fit[[driver]]) 0 else 3)
    big_X <- rbind(fx$X, 99)
    if (covariate_fit[[driver]]) big$beta <- cbind(rbind(start$beta, 1), 2)
    fit <- quiet(call_driver(driver, big, fx$Y, big_Q, big_X, max_iterations = 20L))
    expect_identical(fit$A, rbind(plain$A, big$A[J + 1:2, ]))
    expect_identical(fit$b, rbind(plain$b, 5, 4))
    if (covariate_fit[[driver]]) {
      expect_identical(fit$beta[1:2, 1:J], plain$beta)
      expect_identical(fit$beta[3, 1:J], rep(1, J))
      expect_identical(fit$beta[, J + 1], c(2, 2, 2))
    }
    expect_identical(fit$neg_loglik, plain$neg_loglik)
  }
})

test_that("ones of a mask beyond J x K add variables that change nothing", {
  for (driver in c("AM_IRT_cpp22", "AM_IRT_cpp4")) {
    start <- start_for(driver, fx)
    plain <- quiet(call_driver(driver, start, fx$Y, fx$Q, fx$X))
    fit <- quiet(call_driver(driver, start, fx$Y, cbind(rbind(fx$Q, 1), 1), fx$X))
    expect_identical(fit, plain)
  }
})

test_that("with one dimension B is the 1 x 1 identity", {
  one <- drivers_fixture(K = 1)
  for (driver in c("AM_IRT_cpp22", "AM_IRT_cpp4")) {
    start <- start_for(driver, one)
    start$B <- matrix(5)
    fit <- quiet(call_driver(driver, start, one$Y, one$Q, one$X))
    expect_identical(fit$B, matrix(1))
    expect_identical(fit$neg_loglik, kernel_objective(driver, fit, one$Y, one$X))
    reference <- reference_fit(start_for(driver, one), one$Y, one$Q,
                               if (covariate_fit[[driver]]) one$X, factor = TRUE)
    expect_lte(fit$neg_loglik, reference$value * (1 + 1e-6))
  }
})

test_that("the covariate fit without covariates follows the base fit exactly", {
  base <- quiet(call_driver("AM_IRT_cpp3", fx, fx$Y, fx$Q))
  no_covariates <- fx
  no_covariates$beta <- matrix(0, 0, J)
  fit <- quiet(call_driver("AM_IRT_cpp2", no_covariates, fx$Y, fx$Q, matrix(0, N, 0)))
  expect_identical(fit$beta, matrix(0, 0, J))
  expect_identical(fit[c("A", "b", "neg_loglik")], base)
})

test_that("a fit without items returns its start with an objective of 0", {
  empty <- list(A = matrix(0, 0, 2), b = numeric(0), B = diag(2), beta = matrix(0, 2, 0))
  Y <- matrix(0, 10, 0)
  out <- capture.output(fit <- call_driver("AM_IRT_cpp3", empty, Y, matrix(0, 0, 2)))
  expect_identical(fit, list(A = matrix(0, 0, 2), b = matrix(0, 0, 1), neg_loglik = 0))
  expect_identical(out, c("", "Initializing algorithm, please be patient!", "Accuracy = 0.0"))
  empty$A <- matrix(0, 0, 1)
  empty$B <- matrix(3)
  fit <- quiet(call_driver("AM_IRT_cpp22", empty, Y, matrix(0, 0, 1)))
  expect_identical(fit, list(A = matrix(0, 0, 1), b = matrix(0, 0, 1), B = matrix(1),
                             neg_loglik = 0))
})

test_that("settings the optimiser would reject are errors before any output", {
  cases <- list(list(accuracy = -1, past = 0L,
                     message = "accuracy must be a non-negative number, not -1"),
                list(accuracy = -0.25, past = 3L,
                     message = "accuracy must be a non-negative number, not -0.25"),
                list(accuracy = 1, past = -1L,
                     message = "past must be a non-negative integer, not -1"))
  for (driver in drivers) for (case in cases) {
    got <- output_and_error(call_driver(driver, start_for(driver, fx), fx$Y, fx$Q, fx$X,
                                        show = 1L, accuracy = case$accuracy, past = case$past))
    expect_identical(conditionMessage(got$error), case$message)
    expect_s3_class(got$error, "std::invalid_argument")
    expect_identical(got$output, character(0))
  }
})

test_that("a mask other than 0/1 is an error before any output in the factor fits", {
  for (driver in c("AM_IRT_cpp22", "AM_IRT_cpp4")) for (bad in c(0.5, 2, -1)) {
    Q <- fx$Q
    Q[3, 2] <- bad
    got <- output_and_error(call_driver(driver, start_for(driver, fx), fx$Y, Q, fx$X, show = 1L))
    expect_identical(conditionMessage(got$error),
                     paste("Q must contain only 0 and 1, not", format(bad)))
    expect_identical(got$output, character(0))
  }
  # In the other fits a mask entry scales the loading's gradient.
  Q <- fx$Q
  Q[3, 2] <- 2
  expect_identical(names(quiet(call_driver("AM_IRT_cpp3", fx, fx$Y, Q, max_iterations = 3L))),
                   result_names$AM_IRT_cpp3)
})

test_that("too-small arguments fail with the bounds error at the documented moment", {
  bounds <- c("", "error: Mat::operator(): index out of bounds")
  late_Q <- fx$Q
  late_Q[J, ] <- 0
  cases <- list(
    list(drivers, "Q with a row missing", function(p) list(p, Q = fx$Q[-J, ]), "before"),
    list(drivers, "Q with a column missing", function(p) list(p, Q = fx$Q[, 1, drop = FALSE]), "before"),
    list(drivers, "b with an entry missing", function(p) { p$b <- p$b[-J]; list(p) }, "before"),
    list(drivers, "A without a row with free loadings",
         function(p) { p$A <- p$A[-1, ]; list(p) }, "before"),
    list(c("AM_IRT_cpp2", "AM_IRT_cpp4"), "X with a row missing",
         function(p) list(p, X = fx$X[-N, ]), "before"),
    list(c("AM_IRT_cpp2", "AM_IRT_cpp4"), "beta with a row missing",
         function(p) { p$beta <- p$beta[-2, , drop = FALSE]; list(p) }, "before"),
    list(c("AM_IRT_cpp2", "AM_IRT_cpp4"), "beta with a column missing",
         function(p) { p$beta <- p$beta[, -J]; list(p) }, "before"),
    list(c("AM_IRT_cpp22", "AM_IRT_cpp4"), "B with a row missing",
         function(p) { p$B <- p$B[1, , drop = FALSE]; list(p) }, "before"),
    list(c("AM_IRT_cpp22", "AM_IRT_cpp4"), "B too narrow only for its diagonal",
         function(p) { p$B <- p$B[, 1, drop = FALSE]; list(p) }, "after"),
    list(c("AM_IRT_cpp22", "AM_IRT_cpp4"), "A without a row that has no free loadings",
         function(p) { p$A <- p$A[-J, ]; list(p, Q = late_Q) }, "after"))
  for (case in cases) for (driver in case[[1]]) {
    changed <- case[[3]](start_for(driver, fx))
    Q <- if (is.null(changed$Q)) fx$Q else changed$Q
    X <- if (is.null(changed$X)) fx$X else changed$X
    got <- output_and_error(call_driver(driver, changed[[1]], fx$Y, Q, X, show = 1L,
                                        max_iterations = 2L))
    label <- paste(driver, case[[2]])
    expect_identical(conditionMessage(got$error), "Mat::operator(): index out of bounds",
                     label = label)
    if (case[[4]] == "before") {
      expect_identical(got$output, bounds, label = label)
    } else {
      expect_true("Press Esc to interrupt" %in% got$output, label = label)
      expect_identical(tail(got$output, 1), bounds[2], label = label)
    }
  }
})
