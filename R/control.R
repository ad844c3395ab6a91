#' Settings of the optimisers of the fits
#'
#' The fits of [pokav()] minimise the mean negative pseudo-log-likelihood
#' per response (the summed objective divided by the number of persons and
#' items) with the package's L-BFGS optimiser, so that the tolerances below
#' mean the same for any number of persons and items. A run stops at the
#' first of:
#'
#' * the gradient test: the Euclidean norm of the gradient per response is
#'   at most `gradient_tol`, in absolute terms, so that no start, however
#'   far out, passes it (the start itself is tested first);
#' * the decrease test: the objective per response fell by less than
#'   `decrease_tol` over the last `past` iterations;
#' * a point where the objective or its gradient is not finite (NaN or
#'   infinite; status `"non_finite"`);
#' * `max_iterations` iterations;
#' * a failed line search, or an interrupt (Esc or Ctrl-C).
#'
#' Only the first two count as converged (and a line search that can make
#' no more progress within rounding, as at a start that is already an
#' optimum), and only at a finite point whose gradient norm per response is
#' at most `max(gradient_tol, 1e-6)`: small in absolute terms, whichever
#' test ended the run. A fit whose parameters
#' run away is not converged either (status `"diverging"`, see [pokav()]). A
#' fit that did not converge says so in `converged` and gives a warning. The
#' defaults bring the fits' objective to within about 1e-12 per response of
#' its minimum.
#'
#' The fits of the path of [pokav_lasso()] are proximal Newton runs that end
#' on their own optimality test (its `kkt_tol`); of these settings they take
#' only `max_newton_steps`, the limit of Newton steps of each fit. The L-BFGS
#' settings serve the short fit that starts a path without a `start`.
#'
#' @param gradient_tol the gradient test's tolerance per response (>= 0).
#' @param decrease_tol the decrease test's tolerance (>= 0).
#' @param past the distance of the decrease test in iterations, at most
#'   10000 (the run keeps that many past values); 0
#'   switches the test off.
#' @param max_iterations the L-BFGS iteration limit of one run; 0 means
#'   none.
#' @param memory the number of correction pairs the optimiser keeps, from 1
#'   to 1000: each pair holds two vectors of the
#'   parameters' length, and beyond a few dozen pairs the steps hardly
#'   improve.
#' @param max_newton_steps the limit of Newton steps of each fit of a lasso
#'   path ([pokav_lasso()]); 0 means none. Before this setting had a name of
#'   its own, `max_iterations` bounded them too.
#' @return A list of the settings, checked.
#' @examples
#' pokav_control(max_iterations = 500)
#' pokav_control(max_newton_steps = 50)
#' @export
pokav_control <- function(gradient_tol = 1e-8, decrease_tol = 1e-12, past = 10,
                          max_iterations = 2000, memory = 20, max_newton_steps = 2000) {
  list(gradient_tol = check_number(gradient_tol, "gradient_tol", ">= 0",
                                   function(x) is.finite(x) && x >= 0),
       decrease_tol = check_number(decrease_tol, "decrease_tol", ">= 0",
                                   function(x) is.finite(x) && x >= 0),
       past = check_bounded_count(past, "past", 0),
       max_iterations = check_count(max_iterations, "max_iterations", 0),
       memory = check_bounded_count(memory, "memory", 1),
       max_newton_steps = check_count(max_newton_steps, "max_newton_steps", 0))
}

# The settings of an L-BFGS run, as the native fits read them: those of
# pokav_control() less the lasso path's own.
lbfgs_settings <- function(control) control[names(control) != "max_newton_steps"]

# The largest values of the settings that size an allocation, with the
# reason for each in the help of its function.
setting_bounds <- c(memory = 1000, past = 10000, nlambda = 10000)

# A whole number from `min` to its bound in setting_bounds.
check_bounded_count <- function(x, name, min) {
  x <- check_count(x, name, min)
  if (x > setting_bounds[[name]]) {
    fail(sprintf("'%s' must be at most %d (it sizes the memory of the fit), not %d", name,
                 as.integer(setting_bounds[[name]]), x))
  }
  x
}

# The control argument of a fit: a list of pokav_control()'s arguments.
as_control <- function(control) {
  if (!is.list(control)) {
    fail(sprintf("'control' must be a list from pokav_control(), not %s", shown(control)))
  }
  unknown <- setdiff(names(control), names(formals(pokav_control)))
  if (length(control) && (is.null(names(control)) || length(unknown))) {
    fail(sprintf("'control' has unknown settings: %s; see ?pokav_control",
                 paste(if (length(unknown)) unknown else "unnamed elements", collapse = ", ")))
  }
  do.call(pokav_control, control)
}

# What ended a run, in words, by the optimiser's status name.
status_text <- c(
  LBFGS_SUCCESS = "the gradient test was met",
  LBFGS_STOP = "the decrease test was met",
  LBFGS_ALREADY_MINIMIZED = "the start already met the gradient test",
  non_finite = "the objective or its gradient is not finite (NaN or infinite) at the point reached",
  interrupted = "the user interrupted the fit",
  LBFGSERR_MAXIMUMITERATION = "the iteration limit was reached",
  LBFGSERR_ROUNDING_ERROR = "the line search failed: rounding errors prevent further progress",
  LBFGSERR_MAXIMUMLINESEARCH = "the line search reached its limit of trial points",
  LBFGSERR_MINIMUMSTEP = "the line search step fell below its lower limit",
  LBFGSERR_MAXIMUMSTEP = "the line search step reached its upper limit",
  LBFGSERR_WIDTHTOOSMALL = "the line search interval became too narrow",
  LBFGSERR_INCREASEGRADIENT = "the search direction did not descend",
  LBFGSERR_OUTOFINTERVAL = "the line search left its interval",
  LBFGSERR_INCORRECT_TMINMAX = "the line search interval became inconsistent",
  converged = "the optimality test was met",
  iteration_limit = "the limit of Newton steps was reached",
  no_descent = "the Newton step did not descend on the objective")

describe_status <- function(name) {
  if (name %in% names(status_text)) status_text[[name]] else sprintf("the optimiser stopped (%s)", name)
}

# The optimiser's report of a run, as kept in a fit.
run_report <- function(result, elapsed, control) {
  message <- describe_status(result$status_name)
  if (result$converged && startsWith(result$status_name, "LBFGSERR")) {
    message <- sprintf("%s, at a gradient small enough for an optimum (%.3g per person)", message,
                       result$gradient_norm)
  }
  if (!result$converged && result$status_name %in% c("LBFGS_SUCCESS", "LBFGS_STOP", "LBFGS_ALREADY_MINIMIZED")) {
    message <- sprintf("%s, but the gradient norm there, %.3g per person, is not small enough for an optimum",
                       message, result$gradient_norm)
  }
  list(status = as.integer(result$status), status_name = result$status_name,
       message = message, iterations = as.integer(result$iterations),
       evaluations = as.integer(result$evaluations), gradient_norm = result$gradient_norm,
       converged = result$converged, interrupted = result$interrupted, elapsed = elapsed,
       control = control)
}

# The warning of a fit that did not converge, glm()'s way (an interrupted
# fit says so through interrupted_call() instead).
warn_unconverged <- function(report, what = "the fit") {
  if (report$converged || report$interrupted) return(invisible())
  advice <- if (report$status_name == "diverging") divergence_advice(report$diverging)
            else if (report$status_name == "LBFGSERR_MAXIMUMITERATION")
              "try a larger max_iterations in pokav_control(), or start from this fit"
            else if (report$status_name == "iteration_limit")
              "try a larger max_newton_steps in pokav_control()"
            else "try another start (for example start = this fit) or other settings in pokav_control()"
  message <- sprintf("%s did not converge after %d iterations: %s (%s); %s", what,
                     report$iterations, report$message, report$status_name, advice)
  warning(structure(class = c("pokav_convergence_warning", "warning", "condition"),
                    list(message = message, call = NULL)))
}

# An interrupt, R's way: the whole call ends, and so does a loop around it,
# while the result reached travels in the condition (class "interrupt", as
# R's own), as `fit`. A handler such as tryCatch(..., interrupt = ) takes it;
# unhandled, the call returns to the top level as an interrupt does.
interrupted_call <- function(message, fit) {
  condition <- structure(class = c("pokav_interrupt", "interrupt", "condition"),
                         list(message = message, call = NULL, fit = fit))
  signalCondition(condition)
  invokeRestart("abort")
}
