// Limited-memory BFGS minimiser with an orthant-wise (L1) mode, on flat
// arrays of doubles. Exported under these plain C names; not callable from R.
#ifndef POKAV_OPTIM_LBFGS_H
#define POKAV_OPTIM_LBFGS_H

extern "C" {

// Status codes returned by lbfgs. 0, 1 and 2 are regular ends; any other
// non-zero value returned by the progress callback is passed through.
// After a failed line search x is the point at the start of that iteration and
// the objective stored through ptr_fx is the objective at that x. A trial
// whose objective is not finite is rejected like one without sufficient
// decrease; as every line search makes at most max_linesearch evaluations, a
// run whose objective stays NaN or infinite ends with the search's code.
enum {
    LBFGS_SUCCESS = 0,
    LBFGS_STOP = 1,
    LBFGS_ALREADY_MINIMIZED = 2,

    LBFGSERR_OUTOFMEMORY = -1022,
    LBFGSERR_INVALID_M = -1021,  // m < 1; tested after every other setting
    LBFGSERR_INVALID_N = -1020,
    LBFGSERR_INVALID_EPSILON = -1017,
    LBFGSERR_INVALID_TESTPERIOD = -1016,
    LBFGSERR_INVALID_DELTA = -1015,
    LBFGSERR_INVALID_LINESEARCH = -1014,
    LBFGSERR_INVALID_MINSTEP = -1013,
    LBFGSERR_INVALID_MAXSTEP = -1012,
    LBFGSERR_INVALID_FTOL = -1011,
    LBFGSERR_INVALID_WOLFE = -1010,
    LBFGSERR_INVALID_GTOL = -1009,
    LBFGSERR_INVALID_XTOL = -1008,
    LBFGSERR_INVALID_MAXLINESEARCH = -1007,
    LBFGSERR_INVALID_ORTHANTWISE = -1006,
    LBFGSERR_INVALID_ORTHANTWISE_START = -1005,
    LBFGSERR_INVALID_ORTHANTWISE_END = -1004,
    LBFGSERR_OUTOFINTERVAL = -1003,
    LBFGSERR_INCORRECT_TMINMAX = -1002,
    LBFGSERR_ROUNDING_ERROR = -1001,
    LBFGSERR_MINIMUMSTEP = -1000,
    LBFGSERR_MAXIMUMSTEP = -999,
    LBFGSERR_MAXIMUMLINESEARCH = -998,
    LBFGSERR_MAXIMUMITERATION = -997,
    LBFGSERR_WIDTHTOOSMALL = -996,
    LBFGSERR_INVALIDPARAMETERS = -995,
    LBFGSERR_INCREASEGRADIENT = -994,
};

// Line-search selector values (field linesearch).
enum {
    LBFGS_LINESEARCH_MORETHUENTE = 0,
    LBFGS_LINESEARCH_BACKTRACKING_ARMIJO = 1,
    LBFGS_LINESEARCH_BACKTRACKING_WOLFE = 2,
    LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE = 3,
};

// Settings of one run; lbfgs_parameter_init writes the defaults.
typedef struct {
    int m;                  // correction pairs kept (6)
    double epsilon;         // gradient test: |g| / max(1, |x|) <= epsilon (1e-5)
    int past;               // distance of the decrease test; 0 turns it off (0)
    double delta;           // decrease test threshold (1e-5)
    int max_iterations;     // 0 means no limit (0)
    int linesearch;         // selector above (0)
    int max_linesearch;     // trial points per line search (40)
    double min_step;        // (1e-20)
    double max_step;        // (1e20)
    double ftol;            // sufficient-decrease constant (1e-4)
    double wolfe;           // Wolfe curvature constant of backtracking (0.9)
    double gtol;            // curvature constant of More-Thuente (0.9)
    double xtol;            // relative interval width of More-Thuente (1e-16)
    double orthantwise_c;   // weight of the L1 term; 0 is plain L-BFGS (0)
    int orthantwise_start;  // first index of the L1 range (0)
    int orthantwise_end;    // one past its last index; negative means n (-1)
} lbfgs_parameter_t;

// Returns f(x) and writes the gradient into g; step is the trial's step
// length (0 for the first evaluation). The L1 term is not included.
typedef double (*lbfgs_evaluate_t)(void* instance, const double* x, double* g, int n,
                                   double step);

// Called once per iteration; a non-zero result ends the run with that status
// (2 means the user interrupted).
typedef int (*lbfgs_progress_t)(void* instance, const double* x, const double* g, double fx,
                                double obj_change, double delta, double xnorm, double gnorm,
                                double step, int n, int k, int ls);

int lbfgs(int n, double* x, double* ptr_fx, lbfgs_evaluate_t proc_evaluate,
          lbfgs_progress_t proc_progress, void* instance, lbfgs_parameter_t* param);

// n zero-filled doubles from the heap, or null (also for n < 0).
double* lbfgs_malloc(int n);
void lbfgs_free(double* x);
void lbfgs_parameter_init(lbfgs_parameter_t* param);
}

// The run of lbfgs() for the package's own fits, with two differences:
// `messages` false keeps the console silent (lbfgs() prints), and
// `iterations`, when not null, receives the number of completed iterations.
int lbfgs_run(int n, double* x, double* ptr_fx, lbfgs_evaluate_t proc_evaluate,
              lbfgs_progress_t proc_progress, void* instance, const lbfgs_parameter_t* param,
              bool messages, int* iterations);

// The symbolic name of a status code ("LBFGS_SUCCESS", "LBFGSERR_ROUNDING_ERROR", ...);
// a code of no name was returned by the progress callback.
const char* lbfgs_status_name(int status);

#endif
