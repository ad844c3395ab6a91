#' Settings of the optimiser of the fits
#'
#' The fits of [pokav()] and [pokav_lasso()] minimise the mean negative
#' pseudo-log-likelihood per response (the summed objective divided by the
#' number of persons and items) with the package's L-BFGS optimiser, so that
#' the tolerances below mean the same for any number of persons and items. A
#' run stops at the first of:
#'
#' * the gradient test: the Euclidean norm of the gradient (in the lasso, of
#'   the pseudo-gradient of the penalised objective) is at most
#'   `gradient_tol` times `max(1, |x|)`, with x the parameter vector;
#' * the decrease test: the objective fell by less than `decrease_tol` over
#'   the last `past` iterations;
#' * `max_iterations` iterations;
#' * a failed line search, or an interrupt (Esc or Ctrl-C).
#'
#' Only the first two count as converged; a fit that stopped otherwise says
#' so in `converged` and gives a warning. The defaults bring the fits'
#' objective to within about 1e-8 of its minimum, relative to its size.
#'
#' @param gradient_tol the gradient test's tolerance (>= 0).
#' @param decrease_tol the decrease test's tolerance (>= 0).
#' @param past the distance of the decrease test in iterations; 0 switches
#'   the test off.
#' @param max_iterations the iteration limit of one run; 0 means none.
#' @param memory the number of correction pairs the optimiser keeps (>= 1).
#' @return A list of the settings, checked.
#' @examples
#' pokav_control(max_iterations = 500)
#' @export
pokav_control <- function(gradient_tol = 1e-8, decrease_tol = 1e-12, past = 10,
                          max_iterations = 2000, memory = 20) {
  list(gradient_tol = check_number(gradient_tol, "gradient_tol", ">= 0",
                                   function(x) is.finite(x) && x >= 0),
       decrease_tol = check_number(decrease_tol, "decrease_tol", ">= 0",
                                   function(x) is.finite(x) && x >= 0),
       past = check_count(past, "past", 0),
       max_iterations = check_count(max_iterations, "max_iterations", 0),
       memory = check_count(memory, "memory", 1))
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
  list(status = as.integer(result$status), status_name = result$status_name,
       message = describe_status(result$status_name), iterations = as.integer(result$iterations),
       evaluations = as.integer(result$evaluations), gradient_norm = result$gradient_norm,
       converged = result$converged, interrupted = result$interrupted, elapsed = elapsed,
       control = control)
}

# The warning of a fit that did not converge, glm()'s way.
warn_unconverged <- function(report, what = "the fit") {
  if (report$converged) return(invisible())
  advice <- if (report$interrupted) "the result is the point it reached"
            else if (report$status_name %in% c("LBFGSERR_MAXIMUMITERATION", "iteration_limit"))
              "try a larger max_iterations in pokav_control(), or start from this fit"
            else "try another start (for example start = this fit) or other settings in pokav_control()"
  message <- sprintf("%s did not converge after %d iterations: %s (%s); %s", what,
                     report$iterations, report$message, report$status_name, advice)
  warning(structure(class = c("pokav_convergence_warning", "warning", "condition"),
                    list(message = message, call = NULL)))
}
