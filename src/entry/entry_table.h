// The table of R-callable entry points: POKAV_ENTRY(function, result kind,
// argument kinds in order). Entry point pokav_<function> takes one R argument
// per kind; the includer defines POKAV_ENTRY. Kinds (frame.h): matrix,
// column, int, number; responses (R's 0/1/NA response matrix as the compact
// table) and response_matrix (the same matrix read in place); model (a named
// list of the model's parts, read by name by model/problem.h); settings (a
// named list of single numbers, read by name); list (a result).

// Model kernels: base model
POKAV_ENTRY(neg_loglik_cpp, number, matrix, matrix, matrix)
POKAV_ENTRY(loglik_IRT_cpp, number, matrix, column, matrix)
POKAV_ENTRY(neg_loglik_dev_cpp, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_A_cpp, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_cpp, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_supp_cpp, matrix, matrix, matrix, matrix, matrix)

// Model kernels: covariate model (suffix 1)
POKAV_ENTRY(loglik_cpp1, number, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(neg_loglik_cpp1, number, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(neg_loglik_dev_cpp1, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_A_cpp1, matrix, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_cpp1, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_beta_cpp1, matrix, matrix, matrix, matrix, matrix, matrix)

// Model kernels: variant 22
POKAV_ENTRY(neg_loglik_cpp22, number, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_A_cpp22, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_cpp22, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_B_cpp22, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_supp_cpp22, matrix, matrix, matrix, matrix, matrix, matrix)

// Model kernels: variant 4
POKAV_ENTRY(neg_loglik_cpp4, number, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_A_cpp4, matrix, matrix, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_cpp4, matrix, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_B_cpp4, matrix, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_beta_cpp4, matrix, matrix, matrix, matrix, matrix, matrix, matrix)

// Element-wise utilities
POKAV_ENTRY(pos_cpp, number, number)
POKAV_ENTRY(pos_v_cpp, column, column)
POKAV_ENTRY(soft_thre_cpp, matrix, matrix, number)
POKAV_ENTRY(par_temp_a_cpp, number, matrix, column, int, int, int)
POKAV_ENTRY(par_temp_b_cpp, number, int, int)
POKAV_ENTRY(par_temp_beta_cpp, number, column, int, int, int)

// Penalised objective, proximal updates, reparametrisation
POKAV_ENTRY(obj_cpp, number, matrix, matrix, matrix, number)
POKAV_ENTRY(fhat_cpp, number, matrix, matrix, matrix, matrix, number)
POKAV_ENTRY(Update_A_cpp, list, matrix, matrix, matrix, matrix, number, number)
POKAV_ENTRY(Update_S_cpp, list, matrix, matrix, number, matrix, number, number)
POKAV_ENTRY(Update_S_supp_cpp, list, matrix, matrix, matrix, matrix, number, number)
POKAV_ENTRY(Update_S_supp_cpp22, list, matrix, matrix, matrix, matrix, matrix, number, number)
POKAV_ENTRY(reparam1, list, matrix, matrix, matrix)
POKAV_ENTRY(reparam2, list, matrix, matrix, matrix)

// Fitting drivers
POKAV_ENTRY(AM_IRT_cpp3, list, matrix, column, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp2, list, matrix, column, matrix, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp22, list, matrix, column, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp4, list, matrix, column, matrix, matrix, matrix, matrix, matrix, int, number, int, int)

// Response sampling
POKAV_ENTRY(sample_flag_cpp, matrix, matrix, matrix, int, int)
POKAV_ENTRY(sample_flag_cpp1, matrix, matrix, matrix, matrix, matrix, int, int)
POKAV_ENTRY(sample_flag_cpp22, matrix, matrix, matrix, matrix, int, int)

// Missing-data pseudo-likelihood
POKAV_ENTRY(presudo_lik_mis, number, column, matrix, matrix, matrix)

// Curvature
POKAV_ENTRY(calcu_2dev_cpp, matrix, matrix, column, matrix, column, column)
POKAV_ENTRY(summed_curvature, matrix, matrix, column, matrix, matrix, matrix)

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
