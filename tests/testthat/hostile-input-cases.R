# The hostile-input cases: for every entry point a valid call, and from it a
# table of bad calls. Sourced by the child processes of test-hostile-input.R;
# everything here is plain R, built the same way in every process.

set.seed(17)
J <- 4; K <- 2; N <- 6; P <- 2
A <- matrix(rnorm(J * K, sd = 0.5), J, K)
S <- diag(J) + 0.1
b <- rnorm(J)
B <- matrix(c(1, 0.3, 0, 1), K, K)
beta <- matrix(rnorm(P * J, sd = 0.3), P, J)
X <- matrix(rnorm(N * P), N, P)
Y <- matrix(rbinom(N * J, 1, 0.5), N, J)
Q <- matrix(c(1, 1, 0, 1, 0, 1, 1, 1), J, K)
Z <- matrix(1, J, J)
pattern <- Q
theta <- c(A[pattern != 0], b)
Y_missing <- Y
Y_missing[2, 3] <- NA
fit_settings <- list(0L, 1e-4, 1L, 20L)
native_settings <- list(gradient_tol = 1e-6, decrease_tol = 1e-10, past = 5L, max_iterations = 50L,
                        memory = 5L, show = 0L, threads = 1L)
path_settings <- list(max_iterations = 50L, threads = 1L, kkt_tol = 1e-4, progress = 0L,
                      nlambda = 3L, lambda_min_ratio = 0.1, refit = 1L, screen = 1L)
sandwich_settings <- list(block_persons = 0L, threads = 1L, curvature = TRUE)
# The scores' products with no directions.
no_directions <- matrix(0, 0, 0)
# The fits of incomplete responses also say how many missing responses are summed out exactly.
incomplete_settings <- c(native_settings, list(exact_limit = 14L))
incomplete_sandwich_settings <- c(sandwich_settings, list(exact_limit = 14L))
evaluation_settings <- list(threads = 1L, exact_limit = 14L)
with_settings <- function(settings, ...) utils::modifyList(settings, list(...))
# The model argument of the package's entries: its parts by name, NULL for
# a part the model has not.
model_of <- function(A, b, Q, B = NULL, beta = NULL, pairs = NULL, interactions = NULL) {
  list(A = A, b = b, Q = Q, B = B, beta = beta, pairs = pairs, interactions = interactions)
}
# The lower-triangular loading mask, which the summed curvature's model has.
lower_Q <- function(J, K) 1 * (col(matrix(0, J, K)) <= row(matrix(0, J, K)))
full_model <- model_of(A, b, Q, B, beta)
paired_model <- model_of(A, b, Q, B, beta, rbind(c(1, 3), c(2, 4)), c(0.1, -0.2))
estimate_model <- model_of(A * Q, b, Q, B, beta)
wide_model <- function(wide_A) model_of(wide_A, rep(0, 1e5), matrix(1, 1e5, K), B, matrix(0, P, 1e5))

# One valid call per entry point. `long` names the argument positions where
# a huge value asks for legitimately long work, which must end in an
# interrupt when the time limit is reached.
valid_calls <- list(
  neg_loglik_cpp = list(A, S, Y),
  loglik_IRT_cpp = list(A, b, Y),
  neg_loglik_dev_cpp = list(A %*% t(A), S, Y),
  grad_A_cpp = list(A, S, Q, Y),
  grad_S_cpp = list(A, S, Y),
  grad_S_supp_cpp = list(A, S, Z, Y),
  loglik_cpp1 = list(A, S, beta, X, Y),
  neg_loglik_cpp1 = list(A, S, beta, X, Y),
  neg_loglik_dev_cpp1 = list(A %*% t(A), S, beta, X, Y),
  grad_A_cpp1 = list(A, S, Q, beta, X, Y),
  grad_S_cpp1 = list(A, S, beta, X, Y),
  grad_beta_cpp1 = list(A, S, beta, X, Y),
  neg_loglik_cpp22 = list(A, S, B, Y),
  grad_A_cpp22 = list(A, S, B, Q, Y),
  grad_S_cpp22 = list(A, S, B, Y),
  grad_B_cpp22 = list(A, S, B, Y),
  grad_S_supp_cpp22 = list(A, S, B, Z, Y),
  neg_loglik_cpp4 = list(A, S, B, Y, beta, X),
  grad_A_cpp4 = list(A, S, B, Q, Y, beta, X),
  grad_S_cpp4 = list(A, S, B, Y, beta, X),
  grad_B_cpp4 = list(A, S, B, Y, beta, X),
  grad_beta_cpp4 = list(A, S, B, Y, beta, X),
  pos_cpp = list(-1),
  pos_v_cpp = list(c(-1, 2)),
  soft_thre_cpp = list(S, 0.1),
  par_temp_a_cpp = list(A, Y[1, ], 1L, 1L, 0L),
  par_temp_b_cpp = list(1L, 1L),
  par_temp_beta_cpp = list(X[1, ], 1L, 0L, 1L),
  obj_cpp = list(A, S, Y, 0.1),
  fhat_cpp = list(S + 0.01, S, A, Y, 0.5),
  Update_A_cpp = list(A, S, Q, Y, 1, 0.5),
  Update_S_cpp = list(A, S, 0.1, Y, 1, 0.5),
  Update_S_supp_cpp = list(A, S, Z, Y, 1, 0.5),
  Update_S_supp_cpp22 = list(A, S, B, Z, Y, 1, 0.5),
  reparam1 = list(A, S, diag(K)),
  reparam2 = list(A, S, diag(K)),
  AM_IRT_cpp3 = c(list(A, b, Y, Q), fit_settings),
  AM_IRT_cpp2 = c(list(A, b, beta, X, Y, Q), fit_settings),
  AM_IRT_cpp22 = c(list(A, b, B, Y, Q), fit_settings),
  AM_IRT_cpp4 = c(list(A, b, B, beta, Y, Q, X), fit_settings),
  sample_flag_cpp = list(A, S, 3L, 2L),
  sample_flag_cpp1 = list(A, S, beta, X, 3L, 2L),
  sample_flag_cpp22 = list(A, S, B, 3L, 2L),
  presudo_lik_mis = list(theta, pattern, X, Y_missing),
  calcu_2dev_cpp = list(A, b, beta, Y[1, ], X[1, ]),
  summed_curvature = list(Y, model_of(A, b, lower_Q(J, K), beta = beta), X),
  sandwich_parts = list(Y, model_of(A * Q, b, Q, B, beta, rbind(c(1, 3), c(2, 4)), c(0.1, -0.2)), X,
                        no_directions, sandwich_settings),
  fit_model = list(Y, paired_model, X, native_settings),
  lasso_path = list(Y, model_of(A, b, Q, beta = beta), X, c(0.1, 0.02), path_settings),
  model_evaluation = list(Y, paired_model, X, list(threads = 2L, route = 1L)),
  link_term_tables = list(c(-1, 0, 1, 800)),
  path_kernel_tables = list(Y, rep(1, nrow(Y)), rep(0.5, ncol(Y)), diag(3)),
  fit_incomplete = list(Y_missing, full_model, X, incomplete_settings),
  incomplete_evaluation = list(Y_missing, full_model, X, matrix(0, 0, K),
                               with_settings(evaluation_settings, threads = 2L)),
  incomplete_sandwich_parts = list(Y_missing, estimate_model, X, no_directions,
                                   incomplete_sandwich_settings),
  response_summary = list(Y_missing, 1L),
  response_margins = list(Y, full_model, X),
  thread_limits = list(2L))

long_positions <- list(sample_flag_cpp = 4, sample_flag_cpp1 = 6, sample_flag_cpp22 = 5)

# Values put in place of any one argument, whatever its kind.
replacements <- list(
  "NULL" = NULL, "character" = "a", "character matrix" = matrix("a", 2, 2),
  "list" = list(1), "list of a matrix" = list(diag(2)),
  "data frame" = data.frame(a = 1:2, b = 3:4), "function" = sum, "environment" = globalenv(),
  "3-d array" = array(0, c(2, 2, 2)), "empty vector" = numeric(0),
  "0 x 0" = matrix(0, 0, 0), "0 x 3" = matrix(0, 0, 3), "3 x 0" = matrix(0, 3, 0),
  "1 x 1" = matrix(1, 1, 1), "7 x 2" = matrix(rnorm(14), 7, 2),
  "10 x 10" = matrix(rnorm(100), 10, 10), "vector of 3" = c(1, 2, 3),
  "NA" = NA, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf, "NA integer" = NA_integer_,
  "-1L" = -1L, "0L" = 0L, "max int" = .Machine$integer.max,
  "-max int" = -.Machine$integer.max, "1e10" = 1e10, "1e300" = 1e300, "-1e300" = -1e300,
  "TRUE" = TRUE, "complex" = 1i, "raw" = as.raw(1))

# Versions of a valid numeric argument with hostile entries.
poisoned <- function(value) {
  with_first <- function(x) { v <- value; v[1] <- x; v }
  list("NA entry" = with_first(NA), "NaN entry" = with_first(NaN),
       "Inf entry" = with_first(Inf), "-Inf entry" = with_first(-Inf),
       "negative entry" = with_first(-1), "huge entry" = with_first(3e9),
       "all huge" = value * 0 + 1e300, "all NaN" = value * NaN,
       "integer storage" = { v <- value; storage.mode(v) <- "integer"; v })
}

# Bad calls written for one entry point: indices just out of range, absurd
# sizes and settings.
specific_cases <- function(name) {
  # With this many items the J x J interaction matrix needs 80 GB.
  wide_A <- matrix(0.1, 1e5, K)
  wide_Y <- matrix(1, 2, 1e5)
  switch(name,
    neg_loglik_cpp = list("absurd items" = list(wide_A, S, Y)),
    grad_A_cpp22 = list("absurd items" = list(wide_A, S, B, Q, Y)),
    grad_beta_cpp4 = list("absurd items" = list(wide_A, S, B, Y, beta, X)),
    reparam2 = list("absurd items" = list(wide_A, S, diag(K))),
    Update_S_cpp = list("absurd items" = list(wide_A, S, 0.1, Y, 1, 0.5)),
    par_temp_a_cpp = list("item J" = list(A, Y[1, ], 4L, 4L, 0L),
                          "other item J" = list(A, Y[1, ], 1L, 4L, 0L),
                          "dimension K" = list(A, Y[1, ], 1L, 1L, 2L)),
    par_temp_beta_cpp = list("covariate P" = list(X[1, ], 1L, 2L, 1L)),
    sample_flag_cpp = list("absurd samples" = list(A, S, .Machine$integer.max, 1L),
                           "no items, absurd counts" = list(matrix(0, 0, 1), matrix(0, 0, 0),
                                                            .Machine$integer.max,
                                                            .Machine$integer.max)),
    sample_flag_cpp1 = list("absurd samples" = list(A, S, beta, X, .Machine$integer.max, 1L)),
    sample_flag_cpp22 = list("absurd samples" = list(A, S, B, .Machine$integer.max, 1L)),
    presudo_lik_mis = list("pattern sum beyond theta" = list(theta, pattern * 1e8, X, Y_missing),
                           "pattern sum beyond int" = list(theta, pattern * 3e9, X, Y_missing)),
    Update_A_cpp = list("huge t0" = list(A, S, Q, Y, 1e300, 0.5),
                        "subnormal t0" = list(A, S, Q, Y, 1e-320, 0.5)),
    AM_IRT_cpp3 = list("huge past" = list(A, b, Y, Q, 0L, 1e-4, .Machine$integer.max, 20L),
                       "show on" = list(A, b, Y, Q, 1L, 1e-4, 1L, 20L),
                       "absurd items" = list(wide_A, rep(0, 1e5), wide_Y, matrix(1, 1e5, K),
                                             0L, 1e-4, 1L, 20L)),
    AM_IRT_cpp4 = list("Q not 0/1" = list(A, b, B, beta, Y, Q * 2, X, 0L, 1e-4, 1L, 20L),
                       "absurd items" = list(wide_A, rep(0, 1e5), B, matrix(0, P, 1e5), wide_Y,
                                             matrix(1, 1e5, K), X[1:2, ], 0L, 1e-4, 1L, 20L)),
    summed_curvature = list("absurd items" = list(wide_Y, model_of(wide_A, rep(0, 1e5), lower_Q(1e5, K),
                                                                   beta = matrix(0, P, 1e5)), X[1:2, ]),
                            "with B" = list(Y, model_of(A, b, lower_Q(J, K), B, beta), X),
                            "with pairs" = list(Y, model_of(A, b, lower_Q(J, K), beta = beta,
                                                            pairs = rbind(c(1, 2)), interactions = 0.1), X)),
    sandwich_parts = list("absurd items" = list(wide_Y, wide_model(wide_A), X[1:2, ], no_directions, sandwich_settings),
                          "a block per person" = list(Y, estimate_model, X, no_directions,
                                                      with_settings(sandwich_settings, block_persons = 1L)),
                          "A not 0 where Q is" = list(Y, full_model, X, no_directions, sandwich_settings),
                          "B not unit lower triangular" = list(Y, model_of(A * Q, b, Q, t(B), beta), X,
                                                               no_directions, sandwich_settings),
                          "pair out of range" = list(Y, model_of(A * Q, b, Q, B, beta, rbind(c(1, 99)), 0.1), X,
                                                     no_directions, sandwich_settings),
                          "interaction not finite" = list(Y, model_of(A * Q, b, Q, B, beta, rbind(c(1, 2)), NaN), X,
                                                          no_directions, sandwich_settings),
                          "directions of another shape" = list(Y, estimate_model, X, matrix(1, 3, 2), sandwich_settings),
                          "absurd threads" = list(Y, estimate_model, X, no_directions,
                                                  with_settings(sandwich_settings, threads = .Machine$integer.max))),
    fit_model = list("absurd items" = list(wide_Y, wide_model(wide_A), X[1:2, ], native_settings),
                     "show on" = list(Y, model_of(A, b, Q, beta = beta), X, with_settings(native_settings, show = 1L)),
                     "constant covariate" = list(Y, model_of(A, b, Q, beta = beta), X * 0, native_settings),
                     "absurd threads" = list(Y, model_of(A, b, Q, beta = beta), X,
                                             with_settings(native_settings, threads = .Machine$integer.max)),
                     "misspelt setting" = list(Y, model_of(A, b, Q, beta = beta), X,
                                               c(native_settings[-1], list(gradient_tl = 1e-6))),
                     "missing setting" = list(Y, model_of(A, b, Q, beta = beta), X, native_settings[-7]),
                     "NA setting" = list(Y, model_of(A, b, Q, beta = beta), X, with_settings(native_settings, past = NA)),
                     "unnamed settings" = list(Y, model_of(A, b, Q, beta = beta), X, unname(native_settings)),
                     "vector setting" = list(Y, model_of(A, b, Q, beta = beta), X, with_settings(native_settings, memory = 1:3)),
                     "repeated setting" = list(Y, model_of(A, b, Q, beta = beta), X, c(native_settings, list(memory = 5L))),
                     "pair out of range" = list(Y, model_of(A, b, Q, B, beta, rbind(c(1, 99)), 0.1), X, native_settings),
                     "pair given twice" = list(Y, model_of(A, b, Q, B, beta, rbind(c(1, 2), c(2, 1)), c(0, 0)), X,
                                               native_settings),
                     "interaction not finite" = list(Y, model_of(A, b, Q, B, beta, rbind(c(1, 2)), Inf), X,
                                                     native_settings),
                     "one interaction too few" = list(Y, model_of(A, b, Q, B, beta, rbind(c(1, 2), c(3, 4)), 0.1), X,
                                                      native_settings),
                     "pairs without interactions" = list(Y, model_of(A, b, Q, B, beta, rbind(c(1, 2))), X,
                                                         native_settings),
                     "huge interaction" = list(Y, model_of(A, b, Q, beta = beta, pairs = rbind(c(1, 2)),
                                                           interactions = 1e300), X, native_settings),
                     "unknown model part" = list(Y, c(full_model, list(thresholds = 1)), X, native_settings),
                     "unnamed model" = list(Y, unname(full_model), X, native_settings),
                     "model part given twice" = list(Y, c(full_model, list(A = A)), X, native_settings),
                     "model part a string" = list(Y, utils::modifyList(full_model, list(b = "a")), X, native_settings),
                     "model part an array" = list(Y, utils::modifyList(full_model, list(A = array(0, c(J, K, 2)))), X,
                                                  native_settings),
                     "beta without covariates" = list(Y, full_model, matrix(0, N, 0), native_settings),
                     "covariates without beta" = list(Y, model_of(A, b, Q, B), X, native_settings)),
    lasso_path = list("default sequence" = list(Y, model_of(A, b, Q, beta = beta), X, numeric(0), with_settings(path_settings, screen = 0L)),
                      "absurd nlambda" = list(Y, model_of(A, b, Q, beta = beta), X, numeric(0),
                                              with_settings(path_settings, nlambda = .Machine$integer.max,
                                                            refit = 0L)),
                      "increasing lambda" = list(Y, model_of(A, b, Q, beta = beta), X, c(0.01, 0.1), with_settings(path_settings, refit = 0L)),
                      "progress on" = list(Y, model_of(A, b, Q, beta = beta), X, c(0.1, 0.02), with_settings(path_settings, progress = 1L)),
                      "pairs in the model" = list(Y, paired_model, X, c(0.1, 0.02), path_settings),
                      "absurd items" = list(wide_Y, model_of(wide_A, rep(0, 1e5), matrix(1, 1e5, K)),
                                            matrix(0, nrow(wide_Y), 0), c(0.1, 0.02),
                                            with_settings(path_settings, refit = 0L))),
    fit_incomplete = list("absurd items" = list(replace(wide_Y, 1, NA), wide_model(wide_A), X[1:2, ],
                                                incomplete_settings),
                          "nothing observed" = list(Y * NA, full_model, X, incomplete_settings),
                          "a response of 2" = list(replace(Y_missing, 1, 2), full_model, X, incomplete_settings),
                          "show on" = list(Y_missing, model_of(A, b, Q, beta = beta), X,
                                           with_settings(incomplete_settings, show = 1L)),
                          "absurd exact limit" = list(Y_missing, model_of(A, b, Q, beta = beta), X,
                                                      with_settings(incomplete_settings,
                                                                    exact_limit = .Machine$integer.max)),
                          "expansion alone" = list(Y_missing, model_of(A, b, Q, beta = beta), X,
                                                   with_settings(incomplete_settings, exact_limit = -1L)),
                          "pairs in the model" = list(Y_missing, paired_model, X, incomplete_settings)),
    incomplete_evaluation = list("given points" = list(Y_missing, full_model, X, matrix(0.5, N, K), evaluation_settings),
                                 "points of another shape" = list(Y_missing, full_model, X, matrix(0.5, 3, K),
                                                                  evaluation_settings),
                                 "huge loadings" = list(Y_missing, model_of(A * 1e200, b, Q, B, beta), X,
                                                        matrix(0, 0, K), evaluation_settings),
                                 "huge loadings, expansion" = list(Y_missing, model_of(A * 1e200, b, Q, B, beta), X,
                                                                   matrix(0, 0, K),
                                                                   with_settings(evaluation_settings,
                                                                                 exact_limit = -1L)),
                                 "absurd items" = list(replace(wide_Y, 1, NA), wide_model(wide_A), X[1:2, ],
                                                       matrix(0, 0, K), evaluation_settings)),
    incomplete_sandwich_parts = list("A not 0 where Q is" = list(Y_missing, full_model, X, no_directions,
                                                                 incomplete_sandwich_settings),
                                     "B not unit lower triangular" = list(Y_missing, model_of(A * Q, b, Q, t(B), beta),
                                                                          X, no_directions,
                                                                          incomplete_sandwich_settings)),
    calcu_2dev_cpp = list("absurd covariates" = list(A, b, beta, Y[1, ], numeric(1e7)),
                          "absurd items" = list(wide_A, rep(0, 1e5), matrix(0, P, 1e5),
                                                rep(1, 1e5), X[1, ])),
    list())
}

# All cases of one entry point: list(label, args, may_be_long).
hostile_cases <- function(name) {
  valid <- valid_calls[[name]]
  n <- length(valid)
  cases <- list(list("valid call", valid, FALSE),
                list("no arguments", list(), FALSE),
                list("one argument too few", valid[-n], FALSE),
                list("one argument too many", c(valid, list(1)), FALSE),
                list("all NULL", rep(list(NULL), n), FALSE),
                list("no persons", lapply(valid, function(v) {
                  if (identical(v, Y) || identical(v, Y_missing) || identical(v, X)) v[0, , drop = FALSE] else v
                }), FALSE))
  for (i in seq_len(n)) {
    long <- i %in% long_positions[[name]]
    values <- replacements
    if (is.numeric(valid[[i]]) && length(valid[[i]]) > 1) values <- c(values, poisoned(valid[[i]]))
    for (label in names(values)) {
      args <- valid
      args[i] <- list(values[[label]])
      cases[[length(cases) + 1]] <- list(sprintf("argument %d: %s", i, label), args,
                                         long && label == "max int")
    }
  }
  # A model argument's parts take the same values one by one.
  for (i in which(vapply(valid, function(v) is.list(v) && !is.null(v$A) && !is.null(v$Q), TRUE))) {
    for (part in names(Filter(Negate(is.null), valid[[i]]))) {
      values <- replacements
      if (length(valid[[i]][[part]]) > 1) values <- c(values, poisoned(valid[[i]][[part]]))
      for (label in names(values)) {
        args <- valid
        args[[i]][part] <- list(values[[label]])
        cases[[length(cases) + 1]] <- list(sprintf("argument %d, part %s: %s", i, part, label), args, FALSE)
      }
    }
  }
  specific <- specific_cases(name)
  for (label in names(specific)) cases[[length(cases) + 1]] <- list(label, specific[[label]], FALSE)
  cases
}
