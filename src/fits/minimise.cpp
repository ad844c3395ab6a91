#include "fits/minimise.h"

#include "interrupt_check.h"
#include "optim/lbfgs.h"

#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace {

struct run_context {
    const model_data& data;
    const point_evaluation& evaluate;
    double per_response;  // 1 / J
    bool show;
    int evaluations = 0;
    bool interrupted = false;
};

double evaluate_per_response(void* instance, const double* x, double* g, int n, double)
{
    auto& context = *static_cast<run_context*>(instance);
    ++context.evaluations;
    model_gradient gradient;
    const double f = context.evaluate(unpack(context.data, x), gradient);
    pack_gradient(context.data, gradient, g);
    for (int i = 0; i < n; ++i) g[i] *= context.per_response;
    return f * context.per_response;
}

int listen(void* instance, const double*, const double*, double fx, double, double, double,
           double gnorm, double, int, int k, int)
{
    auto& context = *static_cast<run_context*>(instance);
    if (user_interrupted()) {
        context.interrupted = true;
        return LBFGS_ALREADY_MINIMIZED;
    }
    if (context.show) {
        const double persons = static_cast<double>(context.data.persons());
        Rprintf("\r%c Iteration %d: objective %.6f, gradient %.3e   ", "-\\|/"[k % 4], k,
                fx / context.per_response * persons, gnorm / context.per_response);
    }
    return 0;
}

// The gradient that the stopping test sees: in orthant-wise mode the
// pseudo-gradient of the penalised objective, else the gradient itself.
double steering_norm(const std::vector<double>& x, const std::vector<double>& g, double weight,
                     arma::uword start)
{
    double sum = 0.0;
    for (arma::uword i = 0; i < x.size(); ++i) {
        double v = g[i];
        if (i >= start && weight > 0.0) {
            if (x[i] < 0.0) v -= weight;
            else if (x[i] > 0.0) v += weight;
            else if (v < -weight) v += weight;
            else if (v > weight) v -= weight;
            else v = 0.0;
        }
        sum += v * v;
    }
    return std::sqrt(sum);
}

std::string shown(double value)
{
    std::ostringstream text;
    text << std::setprecision(15) << value;
    return text.str();
}

}  // namespace

void check_run_settings(const run_settings& s)
{
    if (!(s.epsilon >= 0.0) || !std::isfinite(s.epsilon))
        throw std::invalid_argument("the gradient tolerance must be a finite number >= 0, not " +
                                    shown(s.epsilon));
    if (!(s.delta >= 0.0) || !std::isfinite(s.delta))
        throw std::invalid_argument("the decrease tolerance must be a finite number >= 0, not " +
                                    shown(s.delta));
    if (s.past < 0)
        throw std::invalid_argument("past must be a whole number >= 0, not " + std::to_string(s.past));
    if (s.max_iterations < 0)
        throw std::invalid_argument("max_iterations must be a whole number >= 0, not " +
                                    std::to_string(s.max_iterations));
    if (s.memory < 1)
        throw std::invalid_argument("the memory of the optimiser must be a whole number >= 1, not " +
                                    std::to_string(s.memory));
    if (s.threads < 1)
        throw std::invalid_argument("threads must be a whole number >= 1, not " +
                                    std::to_string(s.threads));
}

run_settings checked_run_settings(double epsilon, double delta, int past, int max_iterations,
                                  int memory, int threads)
{
    run_settings settings;
    settings.epsilon = epsilon;
    settings.delta = delta;
    settings.past = past;
    settings.max_iterations = max_iterations;
    settings.memory = memory;
    settings.threads = threads;
    check_run_settings(settings);
    return settings;
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings)
{
    const int threads = settings.threads;
    return minimise(data, x, settings, [&data, threads](const model_point& point, model_gradient& g) {
        return evaluate_model_fused(data, point, g, threads);
    });
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings,
                     const point_evaluation& evaluate)
{
    check_run_settings(settings);
    if (x.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the fit has " + std::to_string(x.size()) +
                                " parameters; the optimiser takes at most " +
                                std::to_string(INT_MAX));
    const double J = static_cast<double>(data.items());
    run_context context{data, evaluate, J > 0 ? 1.0 / J : 1.0, settings.show};

    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.m = settings.memory;
    parameters.epsilon = settings.epsilon;
    parameters.delta = settings.delta;
    parameters.past = settings.past;
    parameters.max_iterations = settings.max_iterations;
    if (settings.l1_weight > 0.0) {
        parameters.orthantwise_c = settings.l1_weight;
        parameters.orthantwise_start = static_cast<int>(settings.l1_start);
        parameters.orthantwise_end = static_cast<int>(x.size());
        parameters.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
    }

    run_outcome outcome;
    double fx = 0.0;
    outcome.status = lbfgs_run(static_cast<int>(x.size()), x.data(), &fx, evaluate_per_response,
                               listen, &context, &parameters, false, &outcome.iterations);
    if (settings.show && outcome.iterations > 0) Rprintf("\n");
    outcome.interrupted = context.interrupted;
    outcome.status_name = context.interrupted ? "interrupted" : lbfgs_status_name(outcome.status);
    outcome.converged = !context.interrupted && (outcome.status == LBFGS_SUCCESS ||
                                                 outcome.status == LBFGS_STOP ||
                                                 outcome.status == LBFGS_ALREADY_MINIMIZED);

    // The reported values come from one more evaluation at the returned
    // point, on the per-person scale.
    model_gradient gradient;
    outcome.objective = evaluate(unpack(data, x.data()), gradient);
    std::vector<double> g(x.size());
    pack_gradient(data, gradient, g.data());
    outcome.gradient_norm = steering_norm(x, g, settings.l1_weight * J, settings.l1_start);
    outcome.evaluations = context.evaluations + 1;
    return outcome;
}
