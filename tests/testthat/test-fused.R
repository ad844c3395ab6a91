# The fused evaluation of the native fit: its exp, log, soft-plus and
# probability against the scalar formulas, its objective and gradients
# against the dense evaluation of the drivers, both evaluations against the
# low-level interface's kernels, and its results at different thread counts.

evaluation <- function(p, Y, route, threads = 1L) {
  J <- ncol(Y)
  entry("model_evaluation", Y,
        list(A = p$A, b = p$b, Q = p$Q, B = p$B, beta = if (!is.null(p$X)) p$beta,
             pairs = p$pairs, interactions = if (!is.null(p$pairs)) p$interactions),
        if (is.null(p$X)) matrix(0, nrow(Y), 0) else p$X,
        list(threads = as.integer(threads), route = as.integer(route)))
}

# A point of every block, with loadings masked by Q.
evaluation_point <- function(N, J, K, factor, covariates, pairs, scale = 0.5) {
  Q <- matrix(1, J, K)
  Q[1, K] <- 0
  p <- list(A = matrix(rnorm(J * K, sd = scale), J, K) * Q, b = rnorm(J), Q = Q)
  if (factor) {
    p$B <- diag(K)
    p$B[lower.tri(p$B)] <- rnorm(K * (K - 1) / 2, sd = 0.3)
  }
  if (covariates) {
    p$X <- matrix(rnorm(2 * N), N, 2)
    p$beta <- matrix(rnorm(2 * J, sd = 0.3), 2, J)
  }
  if (identical(pairs, "every")) {
    # Every pair, some of them 0: the pass takes them as a matrix.
    p$pairs <- t(utils::combn(J, 2))
    p$interactions <- rnorm(nrow(p$pairs), sd = 0.2) * rbinom(nrow(p$pairs), 1, 0.6)
  } else if (pairs) {
    p$pairs <- rbind(c(1, 2), c(2, J), c(J - 1, 3))
    p$interactions <- c(0.4, -0.3, 0.2)
  }
  p
}

gradient_blocks <- c("A", "b", "B", "beta", "interactions")

test_that("exp, log, soft-plus and probability match the scalar formulas, exactly at the limits", {
  edge <- log(.Machine$double.xmax)  # the largest argument whose exp is finite
  beyond <- edge * (1 + .Machine$double.eps)
  expect_true(is.finite(exp(edge)))
  expect_identical(exp(beyond), Inf)
  softplus <- function(x) ifelse(is.infinite(exp(x)), x, log(exp(x) + 1))
  probability <- function(x) 1 / (exp(-x) + 1)
  ordinary <- c(-40, -30, -1, -1e-3, -1e-300, 0, 1e-3, 0.5, 1, 20, 36.7, 37, 100, 700, edge,
                -edge, -708.5, -744)
  limits <- c(750, -750, beyond, -beyond, 1e300, -1e300, -720, -745.1, -745.2, Inf, -Inf, NaN, NA)
  log_ordinary <- c(4.9e-324, 1e-310, .Machine$double.xmin, 1e-200, 0.5, 2, 1e300,
                    .Machine$double.xmax)
  log_limits <- c(0, -0, -1, -Inf, Inf, 1, NaN, NA)
  x <- c(ordinary, limits)
  tables <- entry("link_term_tables", c(x, log_ordinary, log_limits))
  n <- length(x)
  within_ulps <- function(value, expected) {
    all(abs(value - expected) <= 4 * .Machine$double.eps * abs(expected) + 1e-320)
  }
  for (code in names(tables)) {
    terms <- tables[[code]]
    scalar <- list(exp = exp(x), softplus = softplus(x), probability = probability(x))
    fused <- list(exp = terms[seq_len(n), 1], softplus = terms[seq_len(n), 3],
                  probability = terms[seq_len(n), 4])
    for (name in names(scalar)) {
      ordinary_rows <- seq_along(ordinary)
      label <- paste(code, name)
      expect_true(within_ulps(fused[[name]][ordinary_rows], scalar[[name]][ordinary_rows]),
                  label = label)
      expect_identical(fused[[name]][-ordinary_rows], scalar[[name]][-ordinary_rows], label = label)
    }
    logs <- terms[-seq_len(n), 2]
    m <- length(log_ordinary)
    expect_true(within_ulps(logs[seq_len(m)], log(log_ordinary)), label = paste(code, "log"))
    expect_identical(logs[-seq_len(m)], suppressWarnings(log(log_limits)), label = paste(code, "log"))
  }
})

test_that("the fused evaluation gives the dense evaluation's objective and gradients", {
  set.seed(11)
  # One block, and several 1024-person blocks with a partial last one; item
  # counts off the multiples of the vector width.
  for (size in list(c(60, 7, 2), c(2600, 13, 3))) {
    N <- size[1]
    J <- size[2]
    Y <- matrix(rbinom(N * J, 1, 0.45), N, J)
    for (factor in c(FALSE, TRUE)) for (covariates in c(FALSE, TRUE)) for (pairs in list(FALSE, TRUE, "every")) {
      p <- evaluation_point(N, J, size[3], factor, covariates, pairs)
      dense <- evaluation(p, Y, route = 0)
      fused <- evaluation(p, Y, route = 1)
      label <- sprintf("N = %d, factor %s, covariates %s, pairs %s", N, factor, covariates, pairs)
      # The drivers' kept workspace changes nothing.
      kept <- evaluation(p, Y, route = 2)
      expect_identical(kept[names(kept) != "seconds"], dense[names(dense) != "seconds"], label = label)
      expect_lte(abs(fused$objective - dense$objective), 1e-12 * abs(dense$objective))
      expect_identical(names(fused), names(dense))
      for (block in intersect(gradient_blocks, names(dense))) {
        expect_identical(dim(fused[[block]]), dim(dense[[block]]), label = paste(label, block))
        if (length(dense[[block]]) > 0) expect_lte(max(abs(fused[[block]] - dense[[block]])),
                   1e-12 * max(abs(dense[[block]])), label = paste(label, block))
      }
    }
  }
})

# The objective and gradients of the low-level kernels of p's model (base,
# covariate, factor or factor_covariate), in model_evaluation's blocks: b's
# gradient is the diagonal of S's.
low_level_kernels <- function(p, Y) {
  A <- p$A; S <- diag(p$b); B <- p$B; beta <- p$beta; X <- p$X; Q <- p$Q
  k <- if (is.null(B) && is.null(X)) {
    list(objective = entry("neg_loglik_cpp", A, S, Y), A = entry("grad_A_cpp", A, S, Q, Y),
         S = entry("grad_S_cpp", A, S, Y))
  } else if (is.null(B)) {
    list(objective = entry("neg_loglik_cpp1", A, S, beta, X, Y),
         A = entry("grad_A_cpp1", A, S, Q, beta, X, Y), S = entry("grad_S_cpp1", A, S, beta, X, Y),
         beta = entry("grad_beta_cpp1", A, S, beta, X, Y))
  } else if (is.null(X)) {
    list(objective = entry("neg_loglik_cpp22", A, S, B, Y), A = entry("grad_A_cpp22", A, S, B, Q, Y),
         S = entry("grad_S_cpp22", A, S, B, Y), B = entry("grad_B_cpp22", A, S, B, Y))
  } else {
    list(objective = entry("neg_loglik_cpp4", A, S, B, Y, beta, X),
         A = entry("grad_A_cpp4", A, S, B, Q, Y, beta, X), S = entry("grad_S_cpp4", A, S, B, Y, beta, X),
         B = entry("grad_B_cpp4", A, S, B, Y, beta, X), beta = entry("grad_beta_cpp4", A, S, B, Y, beta, X))
  }
  k$b <- matrix(diag(k$S))
  k$S <- NULL
  k
}

test_that("both evaluations give the low-level kernels' numbers in each of the four models", {
  set.seed(15)
  N <- 40
  J <- 5
  Y <- matrix(rbinom(N * J, 1, 0.45), N, J)
  for (factor in c(FALSE, TRUE)) for (covariates in c(FALSE, TRUE)) {
    p <- evaluation_point(N, J, 2, factor, covariates, pairs = FALSE)
    kernels <- low_level_kernels(p, Y)
    dense <- evaluation(p, Y, route = 0)
    fused <- evaluation(p, Y, route = 1)
    label <- sprintf("factor %s, covariates %s", factor, covariates)
    # The dense evaluation is the kernels' computation; the fused pass sums in
    # another order with the vector library's exp and log.
    expect_identical(dense[names(kernels)], kernels, label = label)
    for (block in names(kernels)) {
      expect_lte(max(abs(fused[[block]] - kernels[[block]])), 1e-12 * max(abs(kernels[[block]])),
                 label = paste(label, block))
    }
  }
})

test_that("predictors beyond the overflow of exp take the limits in both evaluations", {
  set.seed(12)
  N <- 300
  J <- 6
  Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
  p <- evaluation_point(N, J, 2, factor = FALSE, covariates = FALSE, pairs = FALSE, scale = 15)
  p$b <- c(1600, -1600, 0, 0, 0, 0)
  dense <- evaluation(p, Y, route = 0)
  fused <- evaluation(p, Y, route = 1)
  expect_true(is.finite(fused$objective))
  expect_lte(abs(fused$objective - dense$objective), 1e-12 * abs(dense$objective))
  for (block in c("A", "b")) {
    expect_lte(max(abs(fused[[block]] - dense[[block]])), 1e-12 * max(abs(dense[[block]])))
  }
})

test_that("the interactions' gradient is the derivative of the objective", {
  set.seed(13)
  N <- 200
  J <- 5
  Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
  p <- evaluation_point(N, J, 2, factor = TRUE, covariates = TRUE, pairs = TRUE)
  objective <- function(s) evaluation(modifyList(p, list(interactions = s)), Y, route = 1)$objective
  expect_equal(c(evaluation(p, Y, route = 1)$interactions), numeric_gradient(objective, p$interactions),
               tolerance = 1e-7)
  every <- evaluation_point(N, J, 2, factor = TRUE, covariates = TRUE, pairs = "every")
  objective <- function(s) evaluation(modifyList(every, list(interactions = s)), Y, route = 1)$objective
  expect_equal(c(evaluation(every, Y, route = 1)$interactions),
               numeric_gradient(objective, every$interactions), tolerance = 1e-7)
})

test_that("evaluations and fits are identical at any thread count", {
  set.seed(14)
  N <- 3000
  J <- 9
  Y <- matrix(rbinom(N * J, 1, 0.4), N, J)
  p <- evaluation_point(N, J, 2, factor = TRUE, covariates = TRUE, pairs = TRUE)
  # Seven blocks of persons: counts below, at and above it, powers of two or
  # not, and more threads than cores (run on as many as there are cores).
  one <- evaluation(p, Y, route = 1, threads = 1)
  one$seconds <- NULL
  every <- evaluation_point(N, J, 2, factor = TRUE, covariates = TRUE, pairs = "every")
  every_one <- evaluation(every, Y, route = 1, threads = 1)
  every_one$seconds <- NULL
  for (threads in c(2, 3, 7, parallel::detectCores(), 1000)) {
    other <- evaluation(p, Y, route = 1, threads = threads)
    other$seconds <- NULL
    expect_identical(other, one, label = paste(threads, "threads"))
    other <- evaluation(every, Y, route = 1, threads = threads)
    other$seconds <- NULL
    expect_identical(other, every_one, label = paste(threads, "threads, every pair"))
  }

  model <- interface_model()
  X <- matrix(rnorm(N), N, 1)
  Y <- simulate_responses(A = model$A, b = model$b, beta = matrix(0.5, 1, ncol(model$L)), X = X)
  fits <- lapply(1:3, function(threads) {
    pokav(Y, K = 2, X = X, factor = TRUE, progress = FALSE, threads = threads)
  })
  for (other in fits[-1]) {
    for (name in c("A", "b", "B", "beta", "neg_loglik", "converged")) {
      expect_identical(other[[name]], fits[[1]][[name]], label = name)
    }
    expect_identical(other$optim[c("iterations", "evaluations", "gradient_norm")],
                     fits[[1]]$optim[c("iterations", "evaluations", "gradient_norm")])
  }
})

test_that("the thread count is checked and defaults to the option, else to half the cores", {
  Y <- matrix(rbinom(40, 1, 0.5), 10, 4)
  for (bad in list(0, 1.5, NA, "2", c(1, 2))) {
    expect_error(pokav(Y, progress = FALSE, threads = bad), "^'threads' must be a single whole number >= 1, not ")
  }
  old <- options(pokav.threads = NULL)
  on.exit(options(old))
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
  Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
  cores <- length(parallel::mcaffinity())
  if (cores == 0) cores <- parallel::detectCores()
  expect_identical(pokav:::default_threads(), if (is.na(cores)) 1L else max(1L, cores %/% 2L))
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_lte(pokav:::default_threads(), 2L)
  if (is.na(limit)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else Sys.setenv("_R_CHECK_LIMIT_CORES_" = limit)
  options(pokav.threads = 1L)
  expect_identical(pokav:::default_threads(), 1L)
  options(pokav.threads = 0L)
  expect_error(pokav(Y, progress = FALSE), "^'threads' must be a single whole number >= 1, not 0")
  options(pokav.threads = NULL)
  model <- interface_model()
  Y <- simulate_responses(300, model$A, b = model$b)
  expect_message(many <- pokav(Y, K = 2, progress = FALSE, threads = 1e9),
                 sprintf("^'threads' = 1000000000 is more than the %d cores this process may use; using %d", cores, cores))
  expect_identical(coef(many), coef(pokav(Y, K = 2, progress = FALSE, threads = 1)))
})

test_that("a fit in a forked child after a threaded fit in its parent runs and gives the parent's fit", {
  skip_on_os("windows")
  output <- run_child(c(
    "set.seed(15)",
    "A <- cbind(runif(8, 0.4, 1), c(rep(0, 4), runif(4, 0.4, 1)))",
    "Y <- simulate_responses(1200, A, b = -rowSums(tcrossprod(A)))",
    "parent <- pokav(Y, K = 2, threads = 2, progress = FALSE)",
    "ready()",
    "children <- parallel::mclapply(1:2, function(i) pokav(Y, K = 2, threads = 2, progress = FALSE), mc.cores = 2)",
    "kept <- function(f) c(f[c('A', 'b', 'neg_loglik')], f$optim[c('iterations', 'gradient_norm')])",
    "same <- vapply(children, function(f) identical(kept(f), kept(parent)), TRUE)",
    "cat('children identical to the parent:', same, '\\n')"), seconds = 120)
  expect_match(output, "children identical to the parent: TRUE TRUE", fixed = TRUE)
})

test_that("the cores are counted by the native rule, the one the passes follow", {
  limits <- entry("thread_limits", 1000000L)
  affinity <- length(parallel::mcaffinity())
  if (affinity > 0) expect_identical(limits$cores, as.numeric(affinity))
  expect_identical(pokav:::available_cores(), as.integer(limits$cores))
  expect_lte(limits$threads, limits$cores)
  expect_identical(entry("thread_limits", 1L)$threads, 1)
  expect_message(threads <- pokav:::check_threads(limits$cores + 1), "more than the")
  expect_identical(threads, as.integer(limits$cores))
})
