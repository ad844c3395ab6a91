// The three step-length searches that lbfgs chooses from, with the record of
// callbacks they evaluate through. Internal to the optimiser.
#ifndef POKAV_OPTIM_LINESEARCH_H
#define POKAV_OPTIM_LINESEARCH_H

#include "optim/lbfgs.h"

struct callback_data {
    int n;
    void* instance;
    lbfgs_evaluate_t proc_evaluate;
    lbfgs_progress_t proc_progress;
};

// Every search moves x from xp along d to xp + step * d, evaluating each trial
// into *f and g, and stops at the first trial that meets its conditions.
// gp is the gradient at xp (the pseudo-gradient in orthant-wise mode); w is
// scratch of n doubles. Returns the number of evaluations, or a negative
// status code; on failure x, *f and g hold the last trial.
typedef int (*line_search_t)(int n, double* x, double* f, double* g, const double* d,
                             double* step, const double* xp, const double* gp, double* w,
                             const callback_data* cd, const lbfgs_parameter_t* param);

// Safeguarded cubic/quadratic interpolation with sufficient decrease (ftol)
// and the curvature condition |g'd| <= gtol * |g0'd|.
int line_search_morethuente(int n, double* x, double* f, double* g, const double* d,
                            double* step, const double* xp, const double* gp, double* w,
                            const callback_data* cd, const lbfgs_parameter_t* param);

// Halving/extending backtracking: Armijo, Wolfe or strong Wolfe by the
// linesearch selector (1, 2, 3).
int line_search_backtracking(int n, double* x, double* f, double* g, const double* d,
                             double* step, const double* xp, const double* gp, double* w,
                             const callback_data* cd, const lbfgs_parameter_t* param);

// Backtracking for the orthant-wise mode: trials are projected onto the
// orthant of xp and the L1 term is added to *f.
int line_search_backtracking_owlqn(int n, double* x, double* f, double* g, const double* d,
                                   double* step, const double* xp, const double* gp,
                                   double* w, const callback_data* cd,
                                   const lbfgs_parameter_t* param);

#endif
