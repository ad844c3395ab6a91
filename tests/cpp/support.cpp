/*
 * Captures the text sent to Rprintf in one string and supplies the callbacks and objectives that
 * the optimiser tests run on. A test wraps an objective in a test_problem and hands its address
 * over as the untyped instance pointer; evaluate_problem and record_progress cast it back, log
 * their arguments and forward to the stored functions. The captured text is shared by the whole
 * program, so a test must clear it before the run whose output it compares.
 */
#include "support.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {
std::string recorded;
}

extern "C" void Rprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf, which measures the length, uses up args, so the pass that writes the
    // text needs its own copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One character more than the length, for the terminating null, which the append below leaves
    // out.
    std::vector<char> text(length + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    recorded.append(text.data(), length);
}

const std::string& console_output() { return recorded; }
void clear_console() { recorded.clear(); }

double evaluate_problem(void* instance, const double* x, double* g, int n, double step) {
    test_problem* problem = static_cast<test_problem*>(instance);
    ++problem->evaluations;
    // Logged before the objective runs, so an evaluation that throws is still counted.
    problem->steps.push_back(step);
    return problem->objective(x, g, n);
}

int record_progress(void* instance, const double* x, const double* g, double fx,
                    double obj_change, double delta, double xnorm, double gnorm, double step,
                    int n, int k, int ls) {
    test_problem* problem = static_cast<test_problem*>(instance);
    // Copies n entries of both arrays, so a later comparison sees this iteration even after the
    // optimiser overwrites its buffers.
    problem->calls.push_back(progress_call{std::vector<double>(x, x + n),
                                           std::vector<double>(g, g + n), fx, obj_change,
                                           delta, xnorm, gnorm, step, n, k, ls});
    return problem->progress_result ? problem->progress_result(k) : 0;
}

objective_t quadratic(std::vector<double> A, std::vector<double> c, double offset) {
    return [A, c, offset](const double* x, double* g, int n) {
        double f = 0.0;
        for (int i = 0; i < n; ++i) {
            g[i] = 0.0;
            // With A = {2}, c = {1} and x = {3}, g is 2 * 2 = 4 and f is 0.5 * 2 * 4 = 4.
            for (int j = 0; j < n; ++j) g[i] += A[i * n + j] * (x[j] - c[j]);
            f += 0.5 * (x[i] - c[i]) * g[i];
        }
        return f + offset;
    };
}

objective_t separable_quadratic(std::vector<double> a, std::vector<double> c) {
    return [a, c](const double* x, double* g, int n) {
        double f = 0.0;
        for (int i = 0; i < n; ++i) {
            g[i] = a[i] * (x[i] - c[i]);
            f += 0.5 * a[i] * (x[i] - c[i]) * (x[i] - c[i]);
        }
        return f;
    };
}

objective_t rosenbrock() {
    return [](const double* x, double* g, int n) {
        double f = 0.0;
        // Variables pair up as (0, 1), (2, 3) and so on, so n must be even for g to be filled.
        for (int i = 0; i + 1 < n; i += 2) {
            const double u = 1.0 - x[i];
            const double v = x[i + 1] - x[i] * x[i];
            f += u * u + 100.0 * v * v;
            g[i] = -2.0 * u - 400.0 * x[i] * v;
            g[i + 1] = 200.0 * v;
        }
        return f;
    };
}

double value_at(const objective_t& f, const std::vector<double>& x) {
    std::vector<double> g(x.size());
    return f(x.data(), g.data(), static_cast<int>(x.size()));
}

std::vector<double> gradient_at(const objective_t& f, const std::vector<double>& x) {
    std::vector<double> g(x.size());
    f(x.data(), g.data(), static_cast<int>(x.size()));
    return g;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

double norm2(const std::vector<double>& v) { return std::sqrt(dot(v, v)); }

lbfgs_parameter_t default_parameters() {
    lbfgs_parameter_t p;
    lbfgs_parameter_init(&p);
    return p;
}
