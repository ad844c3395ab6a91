test_that("scalar arguments need exactly one value", {
  for (case in list(list(arg = c(1, 2), extent = 2), list(arg = NULL, extent = 0),
                    list(arg = numeric(0), extent = 0))) {
    e <- error_of(entry("pos_cpp", case$arg))
    expect_identical(conditionMessage(e),
                     sprintf("Expecting a single value: [extent=%d].", case$extent))
    expect_identical(class(e), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  }
})

test_that("matrix arguments need a dim attribute of length 2", {
  not_matrices <- list(vector = c(1, 2, 3), data_frame = data.frame(a = 1:2, b = 3:4),
                       array_3d = array(0, c(2, 2, 2)), null = NULL)
  for (name in names(not_matrices)) {
    e <- error_of(entry("soft_thre_cpp", not_matrices[[name]], 1))
    expect_identical(conditionMessage(e), "Not a matrix.", info = name)
    expect_identical(class(e), c("Rcpp::not_a_matrix", "C++Error", "error", "condition"))
  }
  expect_identical(entry("soft_thre_cpp", matrix(3), 1), matrix(2))
})

test_that("integer, logical and double storage convert alike; character does not", {
  values <- c(1, 0, 1, 1)
  d <- entry("soft_thre_cpp", matrix(values, 2), 0.5)
  expect_identical(entry("soft_thre_cpp", matrix(as.integer(values), 2), 0.5), d)
  expect_identical(entry("soft_thre_cpp", matrix(as.logical(values), 2), 0.5), d)
  expect_identical(entry("soft_thre_cpp", matrix(values, 2), 1L), entry("soft_thre_cpp", matrix(values, 2), 1))

  e <- error_of(entry("soft_thre_cpp", matrix(c("a", "b"), 1), 1))
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=character; target=double].")
  expect_identical(class(e)[1], "Rcpp::not_compatible")
  e <- error_of(entry("pos_cpp", "a"))
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=character; target=double].")
})

test_that("columns accept any vector, read a matrix column by column, and come back n x 1", {
  expect_identical(entry("pos_v_cpp", matrix(c(-1, 2, -3, 4), 2)), matrix(c(0, 2, 0, 4), 4, 1))
  expect_identical(entry("pos_v_cpp", c(a = 1, b = -1)), matrix(c(1, 0), 2, 1))
  expect_identical(dim(entry("pos_v_cpp", 1:5)), c(5L, 1L))
  e <- error_of(entry("pos_v_cpp", NULL))
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=NULL; target=double].")
})

test_that("int arguments are coerced as R coerces to integer", {
  expect_identical(entry("par_temp_b_cpp", 2.9, 2L), 0.5)
  expect_identical(entry("par_temp_b_cpp", TRUE, 1), 0.5)
  expect_identical(entry("par_temp_b_cpp", 3, 2), 0)
  e <- error_of(entry("par_temp_b_cpp", "x", 1))
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=character; target=integer].")
})

test_that("with two bad arguments the later one is reported", {
  e <- error_of(entry("soft_thre_cpp", 1:3, c(1, 2)))
  expect_identical(conditionMessage(e), "Expecting a single value: [extent=2].")
  e <- error_of(entry("par_temp_beta_cpp", NULL, "a", 1, c(1, 2)))
  expect_identical(conditionMessage(e), "Expecting a single value: [extent=2].")
})

test_that("matrix-library errors print their line on the console and become std:: conditions", {
  out <- capture.output(e <- tryCatch(entry("par_temp_a_cpp", diag(2), c(1, 1), 0L, 0L, 2L),
                                      error = function(e) e))
  expect_identical(conditionMessage(e), "Mat::col(): index out of bounds")
  expect_identical(class(e), c("std::out_of_range", "C++Error", "error", "condition"))
  expect_identical(out, c("", "error: Mat::col(): index out of bounds"))
})

test_that("the arguments are copies: the caller's objects never change", {
  v <- c(-1, 2)
  X <- matrix(c(-3, 3), 1)
  entry("pos_v_cpp", v)
  entry("soft_thre_cpp", X, 1)
  expect_identical(v, c(-1, 2))
  expect_identical(X, matrix(c(-3, 3), 1))
})

test_that("thousands of failing calls leave R well", {
  for (i in 1:3000) {
    try(entry("soft_thre_cpp", 1:3, 1), silent = TRUE)
    try(entry("pos_cpp", NULL), silent = TRUE)
    capture.output(try(entry("par_temp_a_cpp", diag(2), c(1, 1), 0L, 0L, 9L), silent = TRUE))
  }
  gc()
  expect_identical(entry("pos_cpp", -1), 0)
  expect_identical(entry("soft_thre_cpp", matrix(c(3, -3), 1), 1), matrix(c(2, -2), 1))
})

test_that("an R error while converting the arguments releases those already converted", {
  skip_if(is.na(resident_mib()) || under_memory_checker(), "needs /proc and the plain allocator")
  # Y (arg 4, 40 MiB) is converted before lambda (arg 3), whose coercion
  # warning becomes an R error under warn = 2.
  Y <- matrix(0, 1e6, 5)
  old <- options(warn = 2)
  on.exit(options(old))
  before <- resident_mib()
  for (i in 1:5) {
    e <- error_of(entry("Update_S_cpp", matrix(0, 5, 1), diag(5), 1 + 1i, Y, 1, 0.5))
    expect_match(conditionMessage(e), "imaginary parts discarded in coercion", fixed = TRUE)
  }
  expect_lt(resident_mib() - before, 20)
})

test_that("the model argument is a named list of the model's parts, refused with a message naming what is wrong", {
  set.seed(3)
  Y <- matrix(rbinom(40, 1, 0.5), 10, 4)
  model <- list(A = matrix(0.3, 4, 1), b = rep(0, 4), Q = matrix(1, 4, 1))
  evaluate <- function(model, X = matrix(0, 10, 0)) {
    entry("model_evaluation", Y, model, X, list(threads = 1L, route = 1L))
  }
  # NULL parts are absent, integer and logical storage read as doubles.
  same <- evaluate(c(model, list(B = NULL, beta = NULL, pairs = NULL)))
  expect_identical(same, utils::modifyList(evaluate(model), list(seconds = same$seconds)))
  cases <- list(
    list(matrix(0, 2, 2), "the model must be a named list"),
    list(unname(model), "every part of the model must have a name"),
    list(model[c("A", "b")], "the model lacks 'Q'"),
    list(c(model, list(thresholds = 1, groups = 2)), "unknown model parts: 'thresholds', 'groups'"),
    list(c(model, list(A = model$A)), "the model part 'A' is given twice"),
    list(utils::modifyList(model, list(b = letters[1:4])), "the model part 'b' must be a numeric matrix or vector"),
    list(utils::modifyList(model, list(A = array(0, c(4, 1, 1)))),
         "the model part 'A' must be a numeric matrix or vector"),
    list(c(model, list(beta = matrix(0, 1, 4))), "the model has 'beta' but there are no covariates"),
    list(c(model, list(pairs = rbind(c(1, 2)))), "the model lacks 'interactions'"),
    list(c(model, list(interactions = 0.1)), "unknown model parts: 'interactions'"))
  for (case in cases) expect_error(evaluate(case[[1]]), case[[2]], fixed = TRUE)
  expect_error(evaluate(model, X = matrix(rnorm(10), 10, 1)), "the model lacks 'beta', which the covariates need",
               fixed = TRUE)
  # The fits of incomplete responses and the lasso path take no pairs.
  paired <- c(model, list(pairs = rbind(c(1, 2)), interactions = 0.1))
  expect_error(entry("fit_incomplete", replace(Y, 1, NA), paired, matrix(0, 10, 0),
                     c(pokav_control(), list(show = FALSE, threads = 1L, exact_limit = 14L))),
               "unknown model parts: 'pairs', 'interactions'", fixed = TRUE)
})
