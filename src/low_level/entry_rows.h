// The rows of the low-level interface in the entry table: the per-model
// kernels, the utilities, the proximal steps, the four L-BFGS drivers, the
// Gibbs samplers, the missing-data pseudo-likelihood and one person's
// curvature. entry/entry_table.h includes them where they stand in its
// order, with its POKAV_ENTRY, so that their names and registration are the
// table's; no include guard, since the table is expanded more than once.
//
// The four models are base (M = A*A' + S), covariate (X*beta in the
// predictor), factor (L = A*B*B'*A') and factor_covariate (both); each
// heading names the model and the suffix its entries carry.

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

// Model kernels: factor model (suffix 22)
POKAV_ENTRY(neg_loglik_cpp22, number, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_A_cpp22, matrix, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_cpp22, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_B_cpp22, matrix, matrix, matrix, matrix, matrix)
POKAV_ENTRY(grad_S_supp_cpp22, matrix, matrix, matrix, matrix, matrix, matrix)

// Model kernels: factor_covariate model (suffix 4)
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

// Fitting drivers: base (3), covariate (2), factor (22), factor_covariate (4)
POKAV_ENTRY(AM_IRT_cpp3, list, matrix, column, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp2, list, matrix, column, matrix, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp22, list, matrix, column, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp4, list, matrix, column, matrix, matrix, matrix, matrix, matrix, int, number, int, int)

// Response sampling: base, covariate (1), factor (22)
POKAV_ENTRY(sample_flag_cpp, matrix, matrix, matrix, int, int)
POKAV_ENTRY(sample_flag_cpp1, matrix, matrix, matrix, matrix, matrix, int, int)
POKAV_ENTRY(sample_flag_cpp22, matrix, matrix, matrix, matrix, int, int)

// Missing-data pseudo-likelihood
POKAV_ENTRY(presudo_lik_mis, number, column, matrix, matrix, matrix)

// Curvature of one person
POKAV_ENTRY(calcu_2dev_cpp, matrix, matrix, column, matrix, column, column)
