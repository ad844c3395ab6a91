/*
 * Formats the optimiser's state as one console line that starts with a carriage return and has no
 * newline. The interrupt check comes before the printing, so an iteration that returns 2 prints
 * nothing.
 */
#include "low_level/drivers/progress.h"

#include "interrupt_check.h"

namespace {

// "\r- Iteration k:", the bar turning with k.
void print_iteration(int k) { Rprintf("\r%c Iteration %d:", "-\\|/"[k % 4], k); }

}  // namespace

int spinner_progress(void*, const double*, const double*, double fx, double obj_change, double,
                     double, double, double, int, int k, int)
{
    if (user_interrupted()) return 2;
    print_iteration(k);
    Rprintf(" obj = %.1f, obj_change = %.1f, ", fx, obj_change);
    return 0;
}

int detailed_progress(void*, const double*, const double*, double fx, double obj_change,
                      double, double xnorm, double gnorm, double step, int, int k, int)
{
    // The modulus is tested first, so an interrupt that arrives just after iteration 10 is noticed
    // at iteration 20.
    if (k % 10 == 0 && user_interrupted()) return 2;
    print_iteration(k);
    Rprintf(" fx = %.3f, fx_change = %.3f, ", fx, obj_change);
    Rprintf("xnorm = %.3f, gnorm = %.3f, step = %.2f", xnorm, gnorm, step);
    return 0;
}
