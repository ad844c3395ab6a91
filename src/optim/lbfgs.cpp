// L-BFGS core: parameter checks, storage for one run, the iteration loop with
// its stopping tests, and the two-loop recursion over the ring of pairs.
#include "optim/lbfgs.h"

#include <algorithm>
#include <cstdlib>

#include "optim/console.h"
#include "optim/linesearch.h"
#include "optim/vectors.h"

namespace {

// One slot of the ring of the last m steps. The workspace owns both vectors.
struct correction_pair {
    double alpha;  // scratch of the two-loop recursion
    double* s;     // x(k+1) - x(k)
    double* y;     // g(k+1) - g(k)
    double ys;     // y's
};

// Everything one run obtains from the heap; a null entry was not obtained.
struct workspace {
    // The point the current iteration started from, restored when the line search fails.
    double* xp;
    double* g;
    // Gradient of the smooth objective at xp.
    double* gp;
    double* d;
    double* w;
    // Pseudo-gradient; obtained only when orthantwise_c is not 0.
    double* pg;
    correction_pair* pairs;
    // Stays 0 until pairs is obtained, so the release loop never touches a null array.
    int pair_count;
    // Ring of the last `past` objective values, used by the decrease test.
    double* pf;
};

// The values are positional and must follow the order of the struct's members. Both
// lbfgs_parameter_init and a null param in lbfgs_run take them from here.
const lbfgs_parameter_t default_parameters = {
    6, 1e-5, 0, 1e-5, 0, LBFGS_LINESEARCH_MORETHUENTE, 40, 1e-20, 1e20,
    1e-4, 0.9, 0.9, 1e-16, 0.0, 0, -1,
};

// Checks the settings in their fixed order, resolves a negative
// orthantwise_end to n and picks the search. Returns 0 or the first failure.
int check_parameters(int n, lbfgs_parameter_t& p, line_search_t& search) {
    if (n <= 0) return LBFGSERR_INVALID_N;
    if (p.epsilon < 0.0) return LBFGSERR_INVALID_EPSILON;
    if (p.past < 0) return LBFGSERR_INVALID_TESTPERIOD;
    if (p.delta < 0.0) return LBFGSERR_INVALID_DELTA;
    if (p.min_step < 0.0) return LBFGSERR_INVALID_MINSTEP;
    if (p.max_step < p.min_step) return LBFGSERR_INVALID_MAXSTEP;
    if (p.ftol < 0.0) return LBFGSERR_INVALID_FTOL;
    // The Wolfe constant matters only to these two searches and must lie strictly between ftol and
    // 1.
    if ((p.linesearch == LBFGS_LINESEARCH_BACKTRACKING_WOLFE ||
         p.linesearch == LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE) &&
        (p.wolfe <= p.ftol || 1.0 <= p.wolfe)) {
        return LBFGSERR_INVALID_WOLFE;
    }
    if (p.gtol < 0.0) return LBFGSERR_INVALID_GTOL;
    if (p.xtol < 0.0) return LBFGSERR_INVALID_XTOL;
    if (p.max_linesearch <= 0) return LBFGSERR_INVALID_MAXLINESEARCH;
    if (p.orthantwise_c < 0.0) return LBFGSERR_INVALID_ORTHANTWISE;
    if (p.orthantwise_start < 0 || n < p.orthantwise_start) {
        return LBFGSERR_INVALID_ORTHANTWISE_START;
    }
    if (p.orthantwise_end < 0) {
        p.orthantwise_end = n;
    } else if (n < p.orthantwise_end) {
        return LBFGSERR_INVALID_ORTHANTWISE_END;
    }

    // An exact zero selects the smooth mode. Any positive weight requires the backtracking Wolfe
    // search, so setting the weight alone, with the default More-Thuente search, ends in
    // LBFGSERR_INVALID_LINESEARCH.
    if (p.orthantwise_c == 0.0) {
        switch (p.linesearch) {
            case LBFGS_LINESEARCH_MORETHUENTE:
                search = line_search_morethuente;
                break;
            case LBFGS_LINESEARCH_BACKTRACKING_ARMIJO:
            case LBFGS_LINESEARCH_BACKTRACKING_WOLFE:
            case LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE:
                search = line_search_backtracking;
                break;
            default:
                return LBFGSERR_INVALID_LINESEARCH;
        }
    } else if (p.linesearch == LBFGS_LINESEARCH_BACKTRACKING_WOLFE) {
        search = line_search_backtracking_owlqn;
    } else {
        return LBFGSERR_INVALID_LINESEARCH;
    }

    // Checked last so that every other setting keeps its own code first.
    if (p.m < 1) return LBFGSERR_INVALID_M;
    return 0;
}

// Obtains every vector of the run; false when the heap refuses one. The
// decrease history pf is optional and may stay null.
bool obtain_workspace(workspace& ws, int n, const lbfgs_parameter_t& p) {
    // A failure part way leaves the earlier vectors in ws for release_workspace to free. This
    // needs ws to be zeroed on entry.
    ws.xp = lbfgs_malloc(n);
    ws.g = lbfgs_malloc(n);
    ws.gp = lbfgs_malloc(n);
    ws.d = lbfgs_malloc(n);
    ws.w = lbfgs_malloc(n);
    if (!ws.xp || !ws.g || !ws.gp || !ws.d || !ws.w) return false;
    if (p.orthantwise_c != 0.0) {
        ws.pg = lbfgs_malloc(n);
        if (!ws.pg) return false;
    }

    ws.pairs = static_cast<correction_pair*>(std::calloc(p.m, sizeof(correction_pair)));
    if (!ws.pairs) return false;
    // Set before the vectors are obtained, so that a failure among them still frees the earlier
    // ones.
    ws.pair_count = p.m;
    // All slots are made null first, because the release visits every slot, including those a
    // failure left unfilled.
    for (int j = 0; j < p.m; ++j) ws.pairs[j] = correction_pair{0.0, nullptr, nullptr, 0.0};
    for (int j = 0; j < p.m; ++j) {
        ws.pairs[j].s = lbfgs_malloc(n);
        ws.pairs[j].y = lbfgs_malloc(n);
        if (!ws.pairs[j].s || !ws.pairs[j].y) return false;
    }

    // If this is refused the run goes on without the decrease test.
    if (0 < p.past) ws.pf = static_cast<double*>(std::calloc(p.past, sizeof(double)));
    return true;
}

// Works on a partly filled workspace, since freeing a null pointer does nothing.
void release_workspace(workspace& ws) {
    std::free(ws.pf);
    for (int j = 0; j < ws.pair_count; ++j) {
        lbfgs_free(ws.pairs[j].s);
        lbfgs_free(ws.pairs[j].y);
    }
    std::free(ws.pairs);
    lbfgs_free(ws.pg);
    lbfgs_free(ws.w);
    lbfgs_free(ws.d);
    lbfgs_free(ws.gp);
    lbfgs_free(ws.g);
    lbfgs_free(ws.xp);
}

// Pseudo-gradient of f + c * sum |x_i| over [start, end): the one-sided
// derivative that descends, or 0 where neither side descends.
void pseudo_gradient(double* pg, const double* x, const double* g, int n,
                     const lbfgs_parameter_t& p) {
    // With c = 0.5 and x = 0, a gradient of -0.8 gives -0.3, 0.8 gives 0.3 and 0.2 gives 0, which
    // holds the coordinate at zero.
    const double c = p.orthantwise_c;
    for (int i = 0; i < n; ++i) {
        if (i < p.orthantwise_start || p.orthantwise_end <= i) {
            pg[i] = g[i];
        } else if (x[i] < 0.0) {
            pg[i] = g[i] - c;
        } else if (0.0 < x[i]) {
            pg[i] = g[i] + c;
        } else if (g[i] < -c) {
            pg[i] = g[i] + c;
        } else if (c < g[i]) {
            pg[i] = g[i] - c;
        } else {
            pg[i] = 0.0;
        }
    }
}

// Relative to the size of x, but never to less than 1. For an epsilon of 1e-5, a gradient norm of
// 0.001 passes when x has norm 200 (5e-6) and fails when it has norm 0.5.
bool gradient_test_met(double gnorm, double xnorm, double epsilon) {
    return gnorm / std::max(1.0, xnorm) <= epsilon;
}

void negate(double* to, const double* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = -from[i];
}

// d = -H * d with H the inverse-Hessian approximation of the newest `bound`
// pairs; `end` is the slot after the newest pair.
void two_loop_recursion(double* d, correction_pair* pairs, int m, int bound, int end,
                        double ys, double yy, int n) {
    // Walks from the newest pair to the oldest. With m = 3, bound = 3 and end = 1 the slots are 0,
    // 2, 1; adding m before the remainder keeps the index from going negative.
    int j = end;
    for (int i = 0; i < bound; ++i) {
        j = (j + m - 1) % m;
        correction_pair& pair = pairs[j];
        pair.alpha = dot_product(pair.s, d, n) / pair.ys;
        for (int l = 0; l < n; ++l) d[l] -= pair.alpha * pair.y[l];
    }

    // The newest pair's curvature sets the size of the initial inverse Hessian, a multiple of the
    // identity.
    const double scale = ys / yy;
    for (int l = 0; l < n; ++l) d[l] *= scale;

    // Goes back from the oldest pair to the newest. It starts at the slot where the first loop
    // stopped, so j must not be reset; in the example the order is 1, 2, 0.
    for (int i = 0; i < bound; ++i) {
        correction_pair& pair = pairs[j];
        const double beta = dot_product(pair.y, d, n) / pair.ys;
        for (int l = 0; l < n; ++l) d[l] += (pair.alpha - beta) * pair.s[l];
        j = (j + 1) % m;
    }
}

// The iterations of one run on obtained storage; leaves the objective at the
// returned x in fx and returns the status.
// `messages` false keeps the console silent; `iterations` counts the
// iterations whose line search succeeded.
int minimize(int n, double* x, double& fx, const lbfgs_parameter_t& p, line_search_t search,
             const callback_data& cd, workspace& ws, bool messages, int& iterations) {
    const bool orthantwise = p.orthantwise_c != 0.0;
    double* const g = ws.g;
    double* const d = ws.d;
    // The gradient that steers the search: the pseudo-gradient in orthant-wise mode.
    const double* const steering = orthantwise ? ws.pg : g;

    fx = cd.proc_evaluate(cd.instance, x, g, n, 0.0);
    if (orthantwise) {
        // The evaluation returns only the smooth part; the penalty is added so that fx is the full
        // objective.
        fx += p.orthantwise_c * l1_norm(x, p.orthantwise_start, p.orthantwise_end);
        pseudo_gradient(ws.pg, x, g, n, p);
    }
    // The starting value takes slot 0, where the decrease test looks at k = past.
    if (ws.pf) ws.pf[0] = fx;

    negate(d, steering, n);

    double xnorm = euclidean_norm(x, n);
    double gnorm = euclidean_norm(steering, n);
    // Returning here also keeps the division below from meeting a zero norm, since epsilon is not
    // negative.
    if (gradient_test_met(gnorm, xnorm, p.epsilon)) return LBFGS_ALREADY_MINIMIZED;

    // No curvature is known yet, so the first trial step is scaled to move x by length 1.
    double step = 1.0 / euclidean_norm(d, n);
    int k = 1;
    int end = 0;
    double obj_change = 0.0;

    for (;;) {
        // Saved before the search, which updates x and g in place. The copies serve both the
        // retreat after a failure and the differences for the next pair.
        copy_vector(ws.xp, x, n);
        copy_vector(ws.gp, g, n);
        const double fx_start = fx;

        // Until the line after this call, pg still belongs to the starting point, so either choice
        // hands over the gradient there.
        const int ls = search(n, x, &fx, g, d, &step, ws.xp, orthantwise ? ws.pg : ws.gp, ws.w,
                              &cd, &p);
        if (orthantwise) pseudo_gradient(ws.pg, x, g, n, p);

        if (ls < 0) {
            // Back to the last accepted point, objective included.
            copy_vector(x, ws.xp, n);
            copy_vector(g, ws.gp, n);
            fx = fx_start;
            return ls;
        }

        // Set before the callback, so that an iteration at which the run is interrupted is
        // counted.
        iterations = k;
        xnorm = euclidean_norm(x, n);
        gnorm = euclidean_norm(steering, n);

        if (cd.proc_progress) {
            if (k == 1 && messages) Rprintf("\nPress Esc to interrupt\n");
            // The obj_change passed here is the one from the previous iteration, because the
            // decrease test comes later; it is 0 until that test has run once.
            const int r = cd.proc_progress(cd.instance, x, g, fx, obj_change, p.delta, xnorm,
                                           gnorm, step, n, k, ls);
            // Any nonzero answer ends the run and becomes its status, with x and fx at the point
            // just accepted.
            if (r != 0) {
                if (r == LBFGS_ALREADY_MINIMIZED && messages) {
                    Rprintf("Procedure interrupted, intermediate result saved.\n");
                }
                return r;
            }
        }

        // Comes before the decrease test, so a run that meets both reports LBFGS_SUCCESS.
        if (gradient_test_met(gnorm, xnorm, p.epsilon)) return LBFGS_SUCCESS;

        if (ws.pf) {
            // Absolute fall of the objective over the last `past` iterations.
            if (p.past <= k) {
                // This slot was last written `past` iterations ago: with past = 3 and k = 4, slot
                // 1 holds the value after iteration 1. A rise gives a negative change and stops
                // the run as well, since delta is at least 0.
                obj_change = ws.pf[k % p.past] - fx;
                if (obj_change < p.delta) {
                    if (!messages) return LBFGS_STOP;
                    Rprintf("\r Iteration %d: obj = %.1f, obj_change = %.1f,          ", k, fx,
                            obj_change);
                    Rprintf("\n\nAccuracy level reached.\n");
                    return LBFGS_STOP;
                }
            }
            // Overwrites the old value only after it has been compared.
            ws.pf[k % p.past] = fx;
        }

        // A limit of 0 means none. It is tested after convergence, so a run that converges on its
        // last allowed iteration reports that instead.
        if (p.max_iterations != 0 && p.max_iterations <= k) return LBFGSERR_MAXIMUMITERATION;

        // Once the ring is full this slot holds the oldest pair, which is overwritten.
        correction_pair& newest = ws.pairs[end];
        for (int i = 0; i < n; ++i) newest.s[i] = x[i] - ws.xp[i];
        // Uses the smooth gradient even in orthant-wise mode, so the pairs describe the curvature
        // without the penalty.
        for (int i = 0; i < n; ++i) newest.y[i] = g[i] - ws.gp[i];
        const double ys = dot_product(newest.y, newest.s, n);
        const double yy = dot_product(newest.y, newest.y, n);
        newest.ys = ys;

        // Uses k before the increment, which is the number of pairs stored so far, capped at m.
        const int bound = std::min(p.m, k);
        ++k;
        end = (end + 1) % p.m;

        // The recursion multiplies d by H in place, so starting from the negated gradient yields
        // the descent direction.
        negate(d, steering, n);
        two_loop_recursion(d, ws.pairs, p.m, bound, end, ys, yy, n);

        // Keep the direction inside the orthant the pseudo-gradient chose.
        if (orthantwise) {
            for (int i = p.orthantwise_start; i < p.orthantwise_end; ++i) {
                // A component with the sign of the pseudo-gradient would climb. With pg = 0.3, d =
                // 0.1 is set to 0 and d = -0.1 is kept; where pg is 0 the coordinate does not
                // move.
                if (0.0 <= d[i] * ws.pg[i]) d[i] = 0.0;
            }
        }

        // From the second iteration on, the direction carries its own length from the stored
        // curvature, so the full step is tried first.
        step = 1.0;
    }
}

}  // namespace

extern "C" {

double* lbfgs_malloc(int n) {
    // A negative n would become a huge size in the cast. The memory obtained is zeroed.
    if (n < 0) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
}

void lbfgs_free(double* x) { std::free(x); }

void lbfgs_parameter_init(lbfgs_parameter_t* param) { *param = default_parameters; }

// The C entry: console messages are on and the iteration count is dropped.
int lbfgs(int n, double* x, double* ptr_fx, lbfgs_evaluate_t proc_evaluate,
          lbfgs_progress_t proc_progress, void* instance, lbfgs_parameter_t* param) {
    int iterations = 0;
    return lbfgs_run(n, x, ptr_fx, proc_evaluate, proc_progress, instance, param, true,
                     &iterations);
}

}  // extern "C"

int lbfgs_run(int n, double* x, double* ptr_fx, lbfgs_evaluate_t proc_evaluate,
              lbfgs_progress_t proc_progress, void* instance, const lbfgs_parameter_t* param,
              bool messages, int* iterations) {
    // A private copy, so resolving orthantwise_end does not change the caller's settings.
    lbfgs_parameter_t p = param ? *param : default_parameters;
    line_search_t search = nullptr;
    int completed = 0;
    // Cleared before the checks, so it reads 0 when the settings are refused; ptr_fx is not
    // written in that case.
    if (iterations) *iterations = 0;
    const int invalid = check_parameters(n, p, search);
    if (invalid != 0) return invalid;

    const callback_data cd = {n, instance, proc_evaluate, proc_progress};
    // Zeroed so that release_workspace can tell what was obtained.
    workspace ws = {};
    double fx = 0.0;
    int status = LBFGSERR_OUTOFMEMORY;
    // A callback may throw (the drivers' kernels do on a failure); the
    // workspace is released before the exception goes on to the caller.
    try {
        if (obtain_workspace(ws, n, p))
            status = minimize(n, x, fx, p, search, cd, ws, messages, completed);
    } catch (...) {
        // After a throw, ptr_fx is not written and the iteration count stays 0.
        release_workspace(ws);
        throw;
    }
    release_workspace(ws);
    if (ptr_fx) *ptr_fx = fx;
    if (iterations) *iterations = completed;
    return status;
}

const char* lbfgs_status_name(int status) {
    switch (status) {
        case LBFGS_SUCCESS: return "LBFGS_SUCCESS";
        case LBFGS_STOP: return "LBFGS_STOP";
        case LBFGS_ALREADY_MINIMIZED: return "LBFGS_ALREADY_MINIMIZED";
        case LBFGSERR_OUTOFMEMORY: return "LBFGSERR_OUTOFMEMORY";
        case LBFGSERR_INVALID_M: return "LBFGSERR_INVALID_M";
        case LBFGSERR_INVALID_N: return "LBFGSERR_INVALID_N";
        case LBFGSERR_INVALID_EPSILON: return "LBFGSERR_INVALID_EPSILON";
        case LBFGSERR_INVALID_TESTPERIOD: return "LBFGSERR_INVALID_TESTPERIOD";
        case LBFGSERR_INVALID_DELTA: return "LBFGSERR_INVALID_DELTA";
        case LBFGSERR_INVALID_LINESEARCH: return "LBFGSERR_INVALID_LINESEARCH";
        case LBFGSERR_INVALID_MINSTEP: return "LBFGSERR_INVALID_MINSTEP";
        case LBFGSERR_INVALID_MAXSTEP: return "LBFGSERR_INVALID_MAXSTEP";
        case LBFGSERR_INVALID_FTOL: return "LBFGSERR_INVALID_FTOL";
        case LBFGSERR_INVALID_WOLFE: return "LBFGSERR_INVALID_WOLFE";
        case LBFGSERR_INVALID_GTOL: return "LBFGSERR_INVALID_GTOL";
        case LBFGSERR_INVALID_XTOL: return "LBFGSERR_INVALID_XTOL";
        case LBFGSERR_INVALID_MAXLINESEARCH: return "LBFGSERR_INVALID_MAXLINESEARCH";
        case LBFGSERR_INVALID_ORTHANTWISE: return "LBFGSERR_INVALID_ORTHANTWISE";
        case LBFGSERR_INVALID_ORTHANTWISE_START: return "LBFGSERR_INVALID_ORTHANTWISE_START";
        case LBFGSERR_INVALID_ORTHANTWISE_END: return "LBFGSERR_INVALID_ORTHANTWISE_END";
        case LBFGSERR_OUTOFINTERVAL: return "LBFGSERR_OUTOFINTERVAL";
        case LBFGSERR_INCORRECT_TMINMAX: return "LBFGSERR_INCORRECT_TMINMAX";
        case LBFGSERR_ROUNDING_ERROR: return "LBFGSERR_ROUNDING_ERROR";
        case LBFGSERR_MINIMUMSTEP: return "LBFGSERR_MINIMUMSTEP";
        case LBFGSERR_MAXIMUMSTEP: return "LBFGSERR_MAXIMUMSTEP";
        case LBFGSERR_MAXIMUMLINESEARCH: return "LBFGSERR_MAXIMUMLINESEARCH";
        case LBFGSERR_MAXIMUMITERATION: return "LBFGSERR_MAXIMUMITERATION";
        case LBFGSERR_WIDTHTOOSMALL: return "LBFGSERR_WIDTHTOOSMALL";
        case LBFGSERR_INVALIDPARAMETERS: return "LBFGSERR_INVALIDPARAMETERS";
        case LBFGSERR_INCREASEGRADIENT: return "LBFGSERR_INCREASEGRADIENT";
        // Other values can come from the progress callback, whose nonzero answer is returned as
        // the status. An answer equal to a code listed above gets that code's name.
        default: return "LBFGS_STOPPED_BY_PROGRESS";
    }
}
