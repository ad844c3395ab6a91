// Iterations per second of lbfgs on a separable quadratic with n = 10^6, and
// the optimiser's own time per iteration (run time minus the time spent in
// the evaluation callback), also expressed in units of 2*m passes over n
// doubles (one pass: d += a * y).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "optim/lbfgs.h"

// The optimiser prints through R's console; here there is no R.
extern "C" void Rprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

namespace {

using clock_type = std::chrono::steady_clock;

const int n = 1000000;
const int iterations_per_run = 50;

// Curvatures from 1 to 1000, so that 50 iterations do not converge.
struct quadratic_instance {
    std::vector<double> a;
    double seconds_in_evaluations = 0.0;
    long evaluations = 0;
};

quadratic_instance make_instance() {
    quadratic_instance q;
    q.a.resize(n);
    for (int i = 0; i < n; ++i) q.a[i] = 1.0 + 999.0 * (i % 1000) / 999.0;
    return q;
}

// 0.5 * sum a_i (x_i - 1)^2 and its gradient.
double quadratic_value(const std::vector<double>& a, const double* x, double* g) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = x[i] - 1.0;
        g[i] = a[i] * r;
        f += 0.5 * a[i] * r * r;
    }
    return f;
}

double timed_evaluate(void* instance, const double* x, double* g, int, double) {
    quadratic_instance* q = static_cast<quadratic_instance*>(instance);
    const clock_type::time_point start = clock_type::now();
    const double f = quadratic_value(q->a, x, g);
    q->seconds_in_evaluations += std::chrono::duration<double>(clock_type::now() - start).count();
    ++q->evaluations;
    return f;
}

// As many vectors as a run with m = 6 holds, so that passes over them come
// from main memory as the optimiser's do, not from cache.
const int pool_size = 17;

// d += a * y_j over the pool, one y_j after the other.
void pool_passes(std::vector<double>& d, const std::vector<std::vector<double>>& pool) {
    for (const std::vector<double>& y : pool) {
        for (int i = 0; i < n; ++i) d[i] += 1e-3 * y[i];
        benchmark::DoNotOptimize(d.data());
    }
    benchmark::ClobberMemory();
}

// Mean seconds of one pass d += a * y over n doubles.
double seconds_per_pass() {
    std::vector<double> d(n, 1.0);
    const std::vector<std::vector<double>> pool(pool_size, std::vector<double>(n, 0.5));
    pool_passes(d, pool);
    const int rounds = 5;
    const clock_type::time_point start = clock_type::now();
    for (int r = 0; r < rounds; ++r) pool_passes(d, pool);
    return std::chrono::duration<double>(clock_type::now() - start).count() / (rounds * pool_size);
}

void BM_Evaluation(benchmark::State& state) {
    quadratic_instance q = make_instance();
    std::vector<double> x(n, 0.0), g(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quadratic_value(q.a, x.data(), g.data()));
        benchmark::ClobberMemory();
    }
}

void BM_VectorPass(benchmark::State& state) {
    std::vector<double> d(n, 1.0);
    const std::vector<std::vector<double>> pool(pool_size, std::vector<double>(n, 0.5));
    for (auto _ : state) pool_passes(d, pool);
    state.SetItemsProcessed(state.iterations() * pool_size);
}

void BM_LbfgsIterations(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    quadratic_instance q = make_instance();
    std::vector<double> x(n);
    lbfgs_parameter_t param;
    lbfgs_parameter_init(&param);
    param.m = m;
    param.epsilon = 0.0;
    param.max_iterations = iterations_per_run;

    double seconds_total = 0.0;
    long iterations = 0;
    for (auto _ : state) {
        std::fill(x.begin(), x.end(), 0.0);
        const clock_type::time_point start = clock_type::now();
        double fx = 0.0;
        const int status = lbfgs(n, x.data(), &fx, timed_evaluate, nullptr, &q, &param);
        seconds_total += std::chrono::duration<double>(clock_type::now() - start).count();
        if (status != LBFGSERR_MAXIMUMITERATION) state.SkipWithError("run ended early");
        iterations += iterations_per_run;
    }

    const double own_per_iteration = (seconds_total - q.seconds_in_evaluations) / iterations;
    state.counters["iterations/s"] = benchmark::Counter(double(iterations), benchmark::Counter::kIsRate);
    state.counters["evals/iter"] = double(q.evaluations) / iterations;
    state.counters["eval_ms/iter"] = 1e3 * q.seconds_in_evaluations / iterations;
    state.counters["own_ms/iter"] = 1e3 * own_per_iteration;
    state.counters["own/(2m passes)"] = own_per_iteration / (2.0 * m * seconds_per_pass());
}

}  // namespace

BENCHMARK(BM_Evaluation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LbfgsIterations)->Arg(6)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
