// The table of R-callable entry points: POKAV_ENTRY(function, result kind,
// argument kinds in order). Entry point pokav_<function> takes one R argument
// per kind; the includer defines POKAV_ENTRY. Kinds (frame.h): matrix,
// column, int, number; responses (R's 0/1/NA response matrix as the compact
// table) and response_matrix (the same matrix read in place); model (a named
// list of the model's parts, read by name by model/problem.h); settings (a
// named list of single numbers, read by name); list (a result).

// The low-level interface
#include "low_level/entry_rows.h"

// Curvature
POKAV_ENTRY(summed_curvature, matrix, responses, model, matrix)

// The package's own fits, behind the R functions: responses, the model,
// covariates, a direction or two, settings
POKAV_ENTRY(fit_model, list, responses, model, matrix, settings)
POKAV_ENTRY(model_evaluation, list, responses, model, matrix, settings)
POKAV_ENTRY(link_term_tables, list, column)
POKAV_ENTRY(path_kernel_tables, list, responses, column, column, matrix)
POKAV_ENTRY(lasso_path, list, responses, model, matrix, column, settings)
POKAV_ENTRY(response_summary, list, response_matrix, int)
POKAV_ENTRY(response_margins, matrix, responses, model, matrix)
POKAV_ENTRY(thread_limits, list, int)

// Inference: the parts of the sandwich covariance, for every model
POKAV_ENTRY(sandwich_parts, list, responses, model, matrix, matrix, settings)

// Fits and evaluations on responses with missing entries
POKAV_ENTRY(fit_incomplete, list, responses, model, matrix, settings)
POKAV_ENTRY(incomplete_evaluation, list, responses, model, matrix, matrix, settings)
POKAV_ENTRY(incomplete_sandwich_parts, list, responses, model, matrix, matrix, settings)
