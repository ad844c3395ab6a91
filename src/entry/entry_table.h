// The table of R-callable entry points: POKAV_ENTRY(function, result kind,
// argument kinds in order). Entry point pokav_<function> takes one R argument
// per kind; the includer defines POKAV_ENTRY. Kinds: matrix, column, int,
// number, settings (a named list of single numbers, read by name), list (a
// result; see frame.h).

// The low-level interface
#include "low_level/entry_rows.h"

// Curvature
POKAV_ENTRY(summed_curvature, matrix, matrix, column, matrix, matrix, matrix)

// The package's own fits, behind the R functions
POKAV_ENTRY(fit_model, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, settings)
POKAV_ENTRY(fit_with_pairs, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, matrix, column, settings)
POKAV_ENTRY(model_evaluation, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, matrix, column, settings)
POKAV_ENTRY(link_term_tables, list, column)
POKAV_ENTRY(path_kernel_tables, list, responses, column, column, matrix)
POKAV_ENTRY(lasso_path, list, matrix, column, matrix, matrix, responses, matrix, matrix, column, settings)
POKAV_ENTRY(response_summary, list, response_matrix, int)
POKAV_ENTRY(response_margins, matrix, matrix, column, matrix, responses, matrix)

// Inference: the parts of the sandwich covariance, for every model
POKAV_ENTRY(sandwich_parts, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, matrix, column, matrix, settings)

// Fits and evaluations on responses with missing entries
POKAV_ENTRY(fit_incomplete, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, settings)
POKAV_ENTRY(incomplete_evaluation, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, matrix, settings)
POKAV_ENTRY(incomplete_sandwich_parts, list, matrix, column, matrix, matrix, responses, matrix, matrix, int, matrix, settings)
