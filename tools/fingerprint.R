# Results of every entry point and of the R functions on small fixed inputs,
# saved as one list: `Rscript tools/fingerprint.R out.rds` writes it,
# `Rscript tools/fingerprint.R new.rds old.rds` also compares the two with
# identical() and lists what differs. A refactoring must leave them equal.
# The R functions are called with the argument names that the package had
# before its vocabulary was unified (still accepted, with a deprecation
# warning), so that a fingerprint of an older build compares with a newer.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(pokav))
options(pokav.threads = 2L, warn = 1)
quiet <- function(expr) suppressMessages(suppressWarnings(expr))
# Each result, or the error's message, so that a failure is part of the print.
capture <- function(expr) tryCatch(quiet(expr), error = function(e) paste("error:", conditionMessage(e)))
# The parts of a fit that are results, not timings or environments.
strip <- function(x) {
  if (is.environment(x) || is.function(x) || inherits(x, "proc_time")) return(NULL)
  if (is.list(x)) {
    keep <- setdiff(names(x) %||% character(0), c("elapsed", "time", "call", "timing", "seconds"))
    if (!is.null(names(x))) x <- x[keep]
    attr(x, "cache") <- NULL
    x[] <- lapply(x, strip)
    return(x)
  }
  attr(x, "cache") <- NULL
  x
}
`%||%` <- function(a, b) if (is.null(a)) b else a
out <- list()

# The low-level entry points, on one fixture.
set.seed(7)
N <- 40; J <- 5; K <- 2; P <- 2
A <- matrix(round(rnorm(J * K), 2), J, K)
S <- crossprod(matrix(round(rnorm(J * J), 2), J)) / 4
B <- matrix(c(1, 0.3, 0, 1), K)
beta <- matrix(round(rnorm(P * J), 2), P, J)
X <- matrix(rnorm(N * P), N, P)
Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
Q <- matrix(1, J, K); Q[1, 2] <- 0
Z <- matrix(1, J, J)
b <- rnorm(J)
call <- function(name, ...) capture(.Call(paste0("pokav_", name), ..., PACKAGE = "pokav"))
low <- list(
  neg_loglik_cpp = call("neg_loglik_cpp", A, S, Y),
  loglik_IRT_cpp = call("loglik_IRT_cpp", A, b, Y),
  neg_loglik_dev_cpp = call("neg_loglik_dev_cpp", tcrossprod(A), S, Y),
  grad_A_cpp = call("grad_A_cpp", A, S, Q, Y),
  grad_S_cpp = call("grad_S_cpp", A, S, Y),
  grad_S_supp_cpp = call("grad_S_supp_cpp", A, S, Z, Y),
  loglik_cpp1 = call("loglik_cpp1", A, S, beta, X, Y),
  neg_loglik_cpp1 = call("neg_loglik_cpp1", A, S, beta, X, Y),
  neg_loglik_dev_cpp1 = call("neg_loglik_dev_cpp1", tcrossprod(A), S, beta, X, Y),
  grad_A_cpp1 = call("grad_A_cpp1", A, S, Q, beta, X, Y),
  grad_S_cpp1 = call("grad_S_cpp1", A, S, beta, X, Y),
  grad_beta_cpp1 = call("grad_beta_cpp1", A, S, beta, X, Y),
  neg_loglik_cpp22 = call("neg_loglik_cpp22", A, S, B, Y),
  grad_A_cpp22 = call("grad_A_cpp22", A, S, B, Q, Y),
  grad_S_cpp22 = call("grad_S_cpp22", A, S, B, Y),
  grad_B_cpp22 = call("grad_B_cpp22", A, S, B, Y),
  grad_S_supp_cpp22 = call("grad_S_supp_cpp22", A, S, B, Z, Y),
  neg_loglik_cpp4 = call("neg_loglik_cpp4", A, S, B, Y, beta, X),
  grad_A_cpp4 = call("grad_A_cpp4", A, S, B, Q, Y, beta, X),
  grad_S_cpp4 = call("grad_S_cpp4", A, S, B, Y, beta, X),
  grad_B_cpp4 = call("grad_B_cpp4", A, S, B, Y, beta, X),
  grad_beta_cpp4 = call("grad_beta_cpp4", A, S, B, Y, beta, X),
  pos_cpp = call("pos_cpp", -0.5),
  pos_v_cpp = call("pos_v_cpp", c(-1, 0, 2)),
  soft_thre_cpp = call("soft_thre_cpp", S, 0.1),
  par_temp_a_cpp = call("par_temp_a_cpp", A, as.numeric(Y[1, ]), 1L, 2L, 1L),
  par_temp_b_cpp = call("par_temp_b_cpp", 1L, 1L),
  par_temp_beta_cpp = call("par_temp_beta_cpp", X[1, ], 1L, 1L, 1L),
  obj_cpp = call("obj_cpp", A, S, Y, 0.05),
  fhat_cpp = call("fhat_cpp", S * 0.9, S, A, Y, 0.5),
  Update_A_cpp = call("Update_A_cpp", A, S, Q, Y, 1, 0.5),
  Update_S_cpp = call("Update_S_cpp", A, S, 0.05, Y, 1, 0.5),
  Update_S_supp_cpp = call("Update_S_supp_cpp", A, S, Z, Y, 1, 0.5),
  Update_S_supp_cpp22 = call("Update_S_supp_cpp22", A, S, B, Z, Y, 1, 0.5),
  reparam1 = call("reparam1", A, S, diag(K)),
  reparam2 = call("reparam2", A, S, diag(K)),
  AM_IRT_cpp3 = call("AM_IRT_cpp3", A, b, Y, Q, 0L, 1e-6, 0L, 100L),
  AM_IRT_cpp2 = call("AM_IRT_cpp2", A, b, beta, X, Y, Q, 0L, 1e-6, 0L, 100L),
  AM_IRT_cpp22 = call("AM_IRT_cpp22", A, b, B, Y, Q, 0L, 1e-6, 0L, 100L),
  AM_IRT_cpp4 = call("AM_IRT_cpp4", A, b, B, beta, Y, Q, X, 0L, 1e-6, 0L, 100L),
  sample_flag_cpp = {set.seed(1); call("sample_flag_cpp", A, S, 10L, 5L)},
  sample_flag_cpp1 = {set.seed(1); call("sample_flag_cpp1", A, S, beta, X, 10L, 5L)},
  sample_flag_cpp22 = {set.seed(1); call("sample_flag_cpp22", A, S, B, 10L, 5L)},
  presudo_lik_mis = call("presudo_lik_mis", c(A, b / 2), matrix(1, J, K), matrix(rnorm(N * K), N, K), ifelse(Y == 1 & X[, 1] > 1, NA, Y)),
  calcu_2dev_cpp = call("calcu_2dev_cpp", A, b, beta, as.numeric(Y[1, ]), X[1, ])
)
out$low <- low

# The R functions, on simulated data of each model.
set.seed(11)
N <- 600; J <- 8
A <- cbind(c(0.9, 0.8, 1.0, 0.7, 0, 0, 0, 0.5), c(0, 0, 0, 0.4, 0.9, 0.8, 1.0, 0.5))
Y <- simulate_responses(N, A, b = -rowSums(A %*% t(A)))
X <- cbind(age = rnorm(N))
Y_na <- Y; Y_na[sample(length(Y), 300)] <- NA
fits <- list(
  base = capture(pokav(Y, K = 2)),
  covariate = capture(pokav(Y, K = 2, X = X)),
  factor = capture(pokav(Y, K = 2, factor = TRUE)),
  both = capture(pokav(Y, K = 2, X = X, factor = TRUE)),
  lower = capture(pokav(Y, K = 2, X = X, Q = "lower")),
  pairs = capture(pokav(Y, K = 2, pairs = rbind(c(1, 2)))),
  exact = capture(pokav(Y_na, K = 2)),
  expansion = capture(pokav(Y_na, K = 2, na_method = "expansion")),
  na_cov = capture(pokav(Y_na, K = 1, X = X))
)
out$fits <- lapply(fits, strip)
for (name in names(fits)) {
  f <- fits[[name]]
  if (is.character(f)) next
  out[[paste0("methods.", name)]] <- strip(list(
    vcov = capture(vcov(f)), hessian = capture(vcov(f, type = "hessian")),
    confint = capture(confint(f)), summary = capture(summary(f, fit_stats = FALSE)),
    coef_irt = capture(coef(f, type = "irt")), logLik = capture(logLik(f)), BIC = capture(BIC(f)),
    fitted = capture(fitted(f)), residuals = capture(residuals(f, type = "pearson")),
    scores = capture(person_scores(f)), predict = capture(predict(f, se.fit = TRUE)),
    items = capture(item_parameters(f)), varimax = capture(pokav_rotate(f, "varimax")),
    latent = capture(pokav_latent(f, rotation = "varimax", scale = "normal")),
    fit_stats = capture(pokav_fit_stats(f, draws = 2000)),
    simulate = capture(simulate(f, nsim = 2, seed = 3)),
    missing = capture(missing_loglik(f, Y_na, per_person = TRUE, method = "expansion")),
    missing_exact = capture(missing_loglik(f, Y_na, method = "exact")),
    curvature = capture(pokav_curvature(f))))
}
out$anova <- strip(list(capture(anova(fits$base, fits$covariate)), capture(anova(fits$base, fits$pairs))))
path <- capture(pokav_lasso(Y, K = 2, nlambda = 6, progress = FALSE))
path_refit <- capture(pokav_lasso(Y, K = 1, nlambda = 5, refit = TRUE, criterion = "ebic", progress = FALSE))
path_x <- capture(pokav_lasso(Y, K = 1, X = X, factor = TRUE, nlambda = 4, progress = FALSE))
out$lasso <- strip(list(path = path, refit_path = path_refit, path_x = path_x,
                        coef = capture(coef(path)), pairs = capture(selected_pairs(path)),
                        refit = capture(lasso_refit(path, which = length(path$lambda))),
                        refit_new = capture(lasso_refit(path, which = length(path$lambda), newdata = Y[1:300, ]))))
out$cv <- strip(capture(pokav_cv(Y, K = 1:2, folds = 3, cores = 1)))
out$boot <- strip(capture(pokav_bootstrap(fits$base, R = 4, cores = 1)))
out$simulated <- {set.seed(5); list(simulate_responses(20, A, b = rep(-1, J), B = diag(2)),
                                    simulate_responses(A = A, b = rep(-1, J), beta = matrix(0.5, 1, J), X = X[1:20, , drop = FALSE]))}

saveRDS(out, args[[1]])
if (length(args) > 1) {
  old <- readRDS(args[[2]])
  differ <- character(0)
  walk <- function(a, b, where) {
    if (identical(a, b)) return()
    if (is.list(a) && is.list(b) && identical(names(a), names(b)) && length(a) == length(b) && length(a) > 0) {
      for (i in seq_along(a)) walk(a[[i]], b[[i]], paste0(where, "$", names(a)[i] %||% i))
    } else differ <<- c(differ, where)
  }
  walk(out, old, "")
  cat(sprintf("%d parts compared: %s\n", length(unlist(lapply(out, function(x) if (is.list(x)) seq_along(x) else 1))),
              if (length(differ)) paste("differ at", paste(differ, collapse = ", ")) else "all identical"))
  quit(status = length(differ) > 0)
}
