// Progress callbacks of the four drivers: one overwriting console line per
// iteration and the check for an interrupt from the R console. Both return
// 2 (the optimiser's "interrupted") when the user asked to stop, else 0.
#ifndef POKAV_LOW_LEVEL_DRIVERS_PROGRESS_H
#define POKAV_LOW_LEVEL_DRIVERS_PROGRESS_H

// The objective and its recent change, after a turning bar; checks for an
// interrupt in every iteration.
int spinner_progress(void* instance, const double* x, const double* g, double fx,
                     double obj_change, double delta, double xnorm, double gnorm, double step,
                     int n, int k, int ls);

// Also the norms and the step; checks for an interrupt only in every tenth
// iteration.
int detailed_progress(void* instance, const double* x, const double* g, double fx,
                      double obj_change, double delta, double xnorm, double gnorm, double step,
                      int n, int k, int ls);

#endif
