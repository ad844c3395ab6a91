// The table of R-callable entry points: POKAV_ENTRY(function, result kind,
// argument kinds in order). Entry point pokav_<function> takes one R argument
// per kind; the includer defines POKAV_ENTRY. Kinds: matrix, column, int,
// number, list (see frame.h).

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

// Fitting drivers
POKAV_ENTRY(AM_IRT_cpp3, list, matrix, column, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp2, list, matrix, column, matrix, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp22, list, matrix, column, matrix, matrix, matrix, int, number, int, int)
POKAV_ENTRY(AM_IRT_cpp4, list, matrix, column, matrix, matrix, matrix, matrix, matrix, int, number, int, int)

// Response sampling

// Missing-data pseudo-likelihood

// Curvature
