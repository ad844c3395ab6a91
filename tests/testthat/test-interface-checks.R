# Every input check of the R functions, as a table of a bad call and the
# exact message it gives.

Y <- tiny_responses()
Y5 <- five_responses()
X <- matrix(c(0.5, -1, 2, 0, 1, -0.5, 0.3, 1.2), 8, 1)
fit <- pokav(Y, K = 1, progress = FALSE)
# Eight persons do not pin down two dimensions, so these fits run into the
# iteration limit (and say so); they only feed the input checks below.
covariate_fit <- suppressWarnings(pokav(Y5, K = 2, X = X, progress = FALSE))
with_na <- replace(Y, 5, NA)
named <- `colnames<-`(Y, paste0("item", 1:3))
# Two loadings on the second dimension: as many loadings as pairs of items.
start4 <- suppressWarnings(pokav(Y5[, 1:4], K = 2, Q = cbind(1, c(0, 0, 1, 1)), progress = FALSE))

cases <- list(
  # Responses
  list(quote(pokav("a")), "'Y' must be a numeric or logical matrix, not \"a\""),
  list(quote(pokav(1:10)), "'Y' must be a numeric or logical matrix, not a numeric vector of length 10"),
  list(quote(pokav(list(1, 0))), "'Y' must be a numeric or logical matrix, not an object of class \"list\""),
  list(quote(pokav(matrix("1", 2, 2))), "'Y' must be a numeric or logical matrix, not a 2 x 2 character matrix"),
  list(quote(pokav(data.frame(a = c("x", "y"), b = 0:1))),
       "'Y' must have only numeric or logical columns; column 'a' is character"),
  list(quote(pokav(Y[, 1, drop = FALSE])),
       "'Y' must have at least 1 row and 2 columns (persons x items), not 8 x 1"),
  list(quote(pokav(replace(Y, 1:8, NA))),
       paste0("'Y' has no observed response on item 'item1': a fit cannot estimate an item that ",
              "nobody answered; drop that column")),
  list(quote(pokav(replace(Y, 10, 2))), "'Y' must contain only 0 and 1 or NA, not 2 (row 2, column 2)"),
  list(quote(pokav(cbind(Y, 0))),
       "'Y' must have both 0 and 1 in every column, but column 4 is all 0: a constant item has no finite intercept"),
  list(quote(pokav(cbind(Y, c(1, NA, 1, 1, NA, 1, 1, 1)))),
       "'Y' must have both 0 and 1 in every column, but column 4 is all 1: a constant item has no finite intercept"),
  # Sizes and settings of a fit
  list(quote(pokav(Y, K = 0)), "'K' must be a single whole number >= 1, not 0"),
  list(quote(pokav(Y, K = 1.5)), "'K' must be a single whole number >= 1, not 1.5"),
  list(quote(pokav(Y, K = "2")), "'K' must be a single whole number >= 1, not \"2\""),
  list(quote(pokav(Y, K = c(1, 2))), "'K' must be a single whole number >= 1, not a numeric vector of length 2"),
  list(quote(pokav(Y, K = 4)),
       paste0("'K' must be at most 1 for 3 items, not 4: J*(J+1)/2 (for K > J) = 6 loadings would outnumber ",
              "the J*(J-1)/2 = 3 pairs of items")),
  list(quote(pokav(Y, K = 2)),
       paste0("'K' must be at most 1 for 3 items, not 2: J*K - K*(K-1)/2 = 5 loadings would outnumber ",
              "the J*(J-1)/2 = 3 pairs of items")),
  list(quote(pokav(Y5, K = 3, factor = TRUE)),
       paste0("'K' must be at most 2 for 5 items, not 3: J*K - K*(K-1)/2 = 12 loadings would outnumber ",
              "the J*(J-1)/2 = 10 pairs of items")),
  list(quote(pokav(Y[, 1:2])),
       paste0("'K' = 1 is too many dimensions for 2 items: J*K - K*(K-1)/2 = 2 loadings would outnumber ",
              "the J*(J-1)/2 = 1 pair of items")),
  list(quote(pokav(Y5[, 1:4], K = 2, Q = cbind(1, c(1, 0, 1, 1)))),
       paste0("'Q' must free at most 6 loadings for K = 2 on 4 items, not 7: more would outnumber ",
              "the J*(J-1)/2 = 6 pairs of items")),
  list(quote(pokav(Y, factor = NA)), "'factor' must be TRUE or FALSE, not NA"),
  list(quote(pokav(Y, X = X[-1, , drop = FALSE])),
       "'X' must be a matrix with nrow(X) = 8 (one row per person of 'Y'), not 7 x 1"),
  list(quote(pokav(Y, X = replace(X, 2, NA))), "'X' must not contain missing or infinite values"),
  list(quote(pokav(Y, X = matrix(0, 8, 0))),
       "'X' must have at least one column; leave X = NULL for a model without covariates"),
  list(quote(pokav(Y, X = letters[1:8])), "'X' must be a numeric or logical matrix, not a character vector of length 8"),
  list(quote(pokav(Y, Q = matrix(1, 3, 2))), "'Q' must be a 3 x 1 matrix (items x dimensions), not 3 x 2"),
  list(quote(pokav(Y, Q = matrix(0.5, 3, 1))), "'Q' must contain only 0 and 1, not 0.5"),
  list(quote(pokav(Y, Q = "upper")), "'Q' must be \"free\", \"lower\" or a 3 x 1 0/1 matrix, not \"upper\""),
  list(quote(pokav(Y, control = list(gradient_tol = -1))), "'gradient_tol' must be a single number >= 0, not -1"),
  list(quote(pokav(Y, control = list(decrease_tol = Inf))), "'decrease_tol' must be a single number >= 0, not Inf"),
  list(quote(pokav(Y, control = list(past = -1))), "'past' must be a single whole number >= 0, not -1"),
  list(quote(pokav(Y, control = list(max_iterations = NA))), "'max_iterations' must be a single whole number >= 0, not NA"),
  list(quote(pokav(Y, control = list(memory = 0))), "'memory' must be a single whole number >= 1, not 0"),
  list(quote(pokav(Y, control = list(tol = 1))), "'control' has unknown settings: tol; see ?pokav_control"),
  list(quote(pokav(Y, control = 1e-8)), "'control' must be a list from pokav_control(), not 1e-08"),
  # Settings that size the fit's memory have a bound, stated.
  list(quote(pokav_control(memory = 5e6)),
       "'memory' must be at most 1000 (it sizes the memory of the fit), not 5000000"),
  list(quote(pokav(Y, control = list(past = 1e5))),
       "'past' must be at most 10000 (it sizes the memory of the fit), not 100000"),
  list(quote(pokav_lasso(Y, nlambda = 1e6)),
       "'nlambda' must be at most 10000 (it sizes the memory of the fit), not 1000000"),
  list(quote(pokav(Y, X = cbind(X, 2))), "'X' has a constant column, 'x2': the intercepts b already carry it"),
  list(quote(pokav(Y, progress = "yes")), "'progress' must be TRUE or FALSE, not \"yes\""),
  # Starting values
  list(quote(pokav(Y, start = 1)),
       "'start' must be a list with elements among A, b, B, beta, or a pokav fit, not 1"),
  list(quote(pokav(Y, start = list(C = 1))), "'start' must have elements named among A, b, B, beta, not C"),
  list(quote(pokav(Y, start = list(1))),
       "'start' must have elements named among A, b, B, beta, not unnamed elements"),
  list(quote(pokav(Y, start = list(A = matrix(0, 3, 2)))),
       "'start$A' must be a 3 x 1 matrix (items x dimensions), not 3 x 2"),
  list(quote(pokav(Y, start = list(b = 1:2))), "'start$b' must have 3 entries (one per item), not 2"),
  list(quote(pokav(Y, start = list(b = "a"))), "'start$b' must be a numeric vector, not \"a\""),
  list(quote(pokav(Y, start = list(b = c(0, NA, 0)))), "'start$b' must not contain missing or infinite values"),
  list(quote(pokav(Y, start = list(B = diag(1)))),
       "'start$B' is given, but the model has no factor B (factor = FALSE)"),
  list(quote(pokav(Y, start = list(beta = matrix(0, 1, 3)))),
       "'start$beta' is given, but the model has no covariates (X = NULL)"),
  list(quote(pokav(Y5, K = 2, factor = TRUE, start = list(B = matrix(1, 2, 2)))),
       "'start$B' must be unit lower triangular (ones on the diagonal, zeros above it)"),
  list(quote(pokav(Y, X = X, start = list(beta = matrix(0, 2, 3)))),
       "'start$beta' must be a 1 x 3 matrix (covariates x items), not 2 x 3"),
  # Lasso path
  list(quote(pokav_lasso(Y, lambda = -1)), "'lambda' must be a vector of non-negative numbers, not -1"),
  list(quote(pokav_lasso(Y, lambda = numeric(0))),
       "'lambda' must be a vector of non-negative numbers, not a numeric vector of length 0"),
  list(quote(pokav_lasso(Y, nlambda = 0)), "'nlambda' must be a single whole number >= 1, not 0"),
  list(quote(pokav_lasso(Y, lambda_min_ratio = 0)), "'lambda_min_ratio' must be a single number in (0, 1], not 0"),
  list(quote(pokav_lasso(Y, refit = 1)), "'refit' must be TRUE or FALSE, not 1"),
  list(quote(pokav_lasso(Y, progress = NULL)), "'progress' must be TRUE or FALSE, not NULL"),
  list(quote(pokav_lasso(Y, control = list(max_iterations = -1))),
       "'max_iterations' must be a single whole number >= 0, not -1"),
  list(quote(pokav_lasso(Y, control = list(max_newton_steps = 0.5))),
       "'max_newton_steps' must be a single whole number >= 0, not 0.5"),
  list(quote(pokav_lasso(Y, control = list(tol = 1e-6))), "'control' has unknown settings: tol; see ?pokav_control"),
  list(quote(pokav_lasso(Y, control = "tight")), "'control' must be a list from pokav_control(), not \"tight\""),
  list(quote(pokav_lasso(Y, Q = matrix(2, 3, 1))), "'Q' must contain only 0 and 1, not 2"),
  list(quote(pokav_lasso(Y[, 1, drop = FALSE])),
       "'Y' must have at least 1 row and 2 columns (persons x items), not 8 x 1"),
  list(quote(pokav_lasso(Y, K = 0)), "'K' must be a single whole number >= 1, not 0"),
  list(quote(pokav_lasso(Y, start = covariate_fit)),
       "'start' must be a base-model fit from pokav() with 3 items and K = 1, not a covariate fit with 5 items and K = 2"),
  list(quote(pokav_lasso(Y5, K = 3)),
       paste0("'K' must be at most 2 for 5 items, not 3: J*K - K*(K-1)/2 = 12 loadings would outnumber ",
              "the J*(J-1)/2 = 10 pairs of items")),
  list(quote(pokav_lasso(Y5[, 1:4], K = 2, start = start4, Q = "free")),
       paste0("'K' must be at most 1 for 4 items, not 2: J*K - K*(K-1)/2 = 7 loadings would outnumber ",
              "the J*(J-1)/2 = 6 pairs of items")),
  list(quote(pokav_lasso(Y, start = list())),
       "'start' must be a base-model fit from pokav() with 3 items and K = 1, not an object of class \"list\""),
  # Simulation
  list(quote(simulate_responses(5, matrix(0, 0, 1))), "'A' must have at least one row and one column, not 0 x 1"),
  list(quote(simulate_responses(5, diag(3), b = 1:3, S = diag(3))), "give either 'b' (S = diag(b)) or 'S', not both"),
  list(quote(simulate_responses(5, diag(3), b = 1:2)), "'b' must have 3 entries (one per row of 'A'), not 2"),
  list(quote(simulate_responses(5, diag(3), S = diag(2))),
       "'S' must be a 3 x 3 matrix (items x items, as rows of 'A'), not 2 x 2"),
  list(quote(simulate_responses(5, diag(3), B = diag(2))),
       "'B' must be a 3 x 3 matrix (dimensions x dimensions, as columns of 'A'), not 2 x 2"),
  list(quote(simulate_responses(5, diag(3), X = X)), "'beta' and 'X' go together: give both or neither"),
  list(quote(simulate_responses(A = diag(3), beta = matrix(0, 2, 3), X = X)),
       "'X' must be a matrix with ncol(X) = 2 (persons x covariates, as rows of 'beta'), not 8 x 1"),
  list(quote(simulate_responses(5, diag(3), beta = matrix(0, 1, 3), X = X)),
       "'n' must be nrow(X), 8, as person i is drawn with row i of 'X', not 5"),
  list(quote(simulate_responses(A = diag(3))), "'n', the number of response vectors to draw, is missing"),
  list(quote(simulate_responses(-1, diag(3))), "'n' must be a single whole number >= 0, not -1"),
  list(quote(simulate_responses(5, diag(3), sweeps = 0.5)), "'sweeps' must be a single whole number >= 0, not 0.5"),
  list(quote(simulate(fit, nsim = 0)), "'nsim' must be a single whole number >= 1, not 0"),
  list(quote(simulate(covariate_fit, n = 3)),
       "'n' must be 8 for a fit with covariates (person i is drawn with row i of its X), not 3"),
  # Missing data
  list(quote(missing_loglik(list(), Y)), "'object' must be a fit from pokav(), not an object of class \"list\""),
  list(quote(missing_loglik(covariate_fit, Y)),
       "missing_loglik() covers the models without covariates, not a covariate model"),
  list(quote(missing_loglik(fit, Y[, 1:2])), "'newdata' must have 3 columns (the items of the fit), not 2"),
  list(quote(missing_loglik(fit, named[, 1:2])),
       "'newdata' must have the items of the fit as columns, matched by name; missing: 'item3'"),
  list(quote(missing_loglik(fit, cbind(named, extra = 1))),
       "'newdata' must have the items of the fit as columns, matched by name; unknown: 'extra'"),
  list(quote(missing_loglik(fit, `colnames<-`(Y, c("item2", "x", "y")))),
       "'newdata' must have the items of the fit as columns, matched by name; missing: 'item1' and 'item3'; unknown: 'x' and 'y'"),
  list(quote(missing_loglik(fit, named[, c(1, 2, 3, 3)])),
       "'newdata' must have distinct column names, not 'item3' more than once"),
  list(quote(missing_loglik(fit, replace(with_na, 1, 3))), "'newdata' must contain only 0 and 1 or NA, not 3 (row 1, column 1)"),
  list(quote(missing_loglik(fit, with_na, T = matrix(0, 8, 2), na_method = "expansion")),
       "'T' must be a 8 x 1 matrix (persons x dimensions), not 8 x 2"),
  # Curvature
  list(quote(pokav_curvature(Y)), "'object' must be a fit from pokav(), not a 8 x 3 numeric matrix"),
  list(quote(pokav_curvature(fit)),
       "pokav_curvature() needs a covariate model (pokav() with X, without factor B), not a base model"),
  list(quote(pokav_curvature(covariate_fit)),
       "pokav_curvature() needs loadings identified by the lower-triangular mask: fit with Q = \"lower\""))

test_that("each bad input gives its message", {
  for (case in cases) {
    error <- error_of(eval(case[[1]]))
    expect_s3_class(error, "error")
    expect_identical(conditionMessage(error), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("the checks accept what they promise to", {
  logical_fit <- pokav(Y == 1, K = 1, progress = FALSE)
  expect_identical(logical_fit$b, fit$b)
  # Only 0 (of either sign) and 1 are responses, not their neighbours.
  expect_identical(pokav(replace(Y, Y == 0, -0), K = 1, progress = FALSE)$b, fit$b)
  for (near in c(5e-324, -1e-300, 1 - 2^-53, 1 + 2^-52)) {
    expect_error(pokav(replace(Y, 10, near), progress = FALSE), "must contain only 0 and 1 or NA",
                 label = format(near, digits = 17))
  }
  frame_fit <- pokav(as.data.frame(Y), K = 1, progress = FALSE)
  expect_identical(unname(frame_fit$A), unname(fit$A))
  expect_identical(colnames(frame_fit$Y), c("V1", "V2", "V3"))
  expect_warning(lower <- pokav(Y5, K = 2, Q = "lower", progress = FALSE), "did not converge")
  expect_identical(lower$Q[1, 2], 0)
  # Item 3 has as many 1s (four) as item 4 has answers: neither is constant
  # (so the fit runs, with the warnings of its five answers).
  gappy <- cbind(Y, c(1, 0, NA, NA, NA, 1, 0, 1))
  expect_s3_class(suppressWarnings(pokav(gappy, K = 1, progress = FALSE)), "pokav")
})
