// Test objectives with known minimisers, callbacks that count and record what
// the optimiser hands them, and the recorded console output.
#ifndef POKAV_TESTS_CPP_SUPPORT_H
#define POKAV_TESTS_CPP_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "optim/lbfgs.h"

// Everything printed through Rprintf since the last clear_console().
const std::string& console_output();
void clear_console();

// Returns f(x) and writes the gradient into g.
using objective_t = std::function<double(const double* x, double* g, int n)>;

struct progress_call {
    std::vector<double> x, g;
    double fx, obj_change, delta, xnorm, gnorm, step;
    int n, k, ls;
};

// The instance the tests hand to lbfgs and to the line searches.
struct test_problem {
    objective_t objective;
    int evaluations = 0;
    std::vector<double> steps;  // step argument of every evaluation
    std::vector<progress_call> calls;
    // Result of the progress callback in iteration k; 0 when empty.
    std::function<int(int k)> progress_result;
};

double evaluate_problem(void* instance, const double* x, double* g, int n, double step);
int record_progress(void* instance, const double* x, const double* g, double fx,
                    double obj_change, double delta, double xnorm, double gnorm, double step,
                    int n, int k, int ls);

// 0.5 * (x - c)' A (x - c) + offset, with A row-major and symmetric.
objective_t quadratic(std::vector<double> A, std::vector<double> c, double offset = 0.0);
// 0.5 * sum a_i (x_i - c_i)^2.
objective_t separable_quadratic(std::vector<double> a, std::vector<double> c);
// Sum over consecutive pairs of (1 - x0)^2 + 100 (x1 - x0^2)^2; minimum 0 at all ones.
objective_t rosenbrock();

double value_at(const objective_t& f, const std::vector<double>& x);
std::vector<double> gradient_at(const objective_t& f, const std::vector<double>& x);

double norm2(const std::vector<double>& v);
double dot(const std::vector<double>& a, const std::vector<double>& b);

lbfgs_parameter_t default_parameters();

#endif
