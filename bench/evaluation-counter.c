/* Counts and times the evaluations of a fit for the benchmark, without any
 * hook in the package: preloaded into a benchmark process (LD_PRELOAD), this
 * library takes the place of the optimiser's exported entry `lbfgs`, wraps
 * the evaluation callback that a driver passes in, and hands over to the
 * package's own `lbfgs`, found in the shared object named by the environment
 * variable POKAV_SO. R reads the evaluations and their seconds since the last
 * reading, and the status that the last run returned, with
 * .C("evaluation_counts", double(3)) after dyn.load() of this library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef double (*evaluate_t)(void*, const double*, double*, int, double);
typedef int (*progress_t)(void*, const double*, const double*, double, double, double,
                          double, double, double, int, int, int);
typedef int (*lbfgs_t)(int, double*, double*, evaluate_t, progress_t, void*, void*);

static evaluate_t driver_evaluate;
static double evaluations;
static double evaluation_seconds;
static double last_status;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static double counted_evaluate(void* instance, const double* x, double* g, int n, double step)
{
    const double start = now();
    const double f = driver_evaluate(instance, x, g, n, step);
    evaluation_seconds += now() - start;
    evaluations += 1;
    return f;
}

static lbfgs_t package_lbfgs(void)
{
    static lbfgs_t found;
    if (!found) {
        const char* path = getenv("POKAV_SO");
        void* library = path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : NULL;
        if (library) found = (lbfgs_t)dlsym(library, "lbfgs");
        if (!found) {
            fprintf(stderr, "evaluation-counter: no lbfgs in POKAV_SO=%s\n", path ? path : "");
            abort();
        }
    }
    return found;
}

int lbfgs(int n, double* x, double* fx, evaluate_t evaluate, progress_t progress,
          void* instance, void* settings)
{
    driver_evaluate = evaluate;
    const int status = package_lbfgs()(n, x, fx, counted_evaluate, progress, instance, settings);
    last_status = status;
    return status;
}

void evaluation_counts(double* out)
{
    out[0] = evaluations;
    out[1] = evaluation_seconds;
    out[2] = last_status;
    evaluations = 0;
    evaluation_seconds = 0;
}
