#include "fits/minimise.h"

#include "interrupt_check.h"
#include "model/checks.h"
#include "model/scale.h"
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
    objective_scale scale;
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
    for (int i = 0; i < n; ++i) g[i] = context.scale.per_response(g[i]);
    return context.scale.per_response(f);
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
        const objective_scale& scale = context.scale;
        Rprintf("\r%c Iteration %d: objective %.6f, gradient %.3e   ", "-\\|/"[k % 4], k,
                scale.summed(scale.per_person(fx)), scale.per_person(gnorm));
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
    const auto whole = [](int value, int lower, const char* name) {
        if (value < lower)
            throw std::invalid_argument(std::string(name) + " must be a whole number >= " +
                                        std::to_string(lower) + ", not " + std::to_string(value));
    };
    whole(s.past, 0, "past");
    whole(s.max_iterations, 0, "max_iterations");
    whole(s.memory, 1, "memory");
    require_threads(s.threads);
}

run_settings read_run_settings(setting_list& given, const std::string& show_name)
{
    run_settings settings;
    settings.epsilon = given.number("gradient_tol");
    settings.delta = given.number("decrease_tol");
    settings.past = given.whole("past", 0);
    settings.max_iterations = given.whole("max_iterations", 0);
    settings.memory = given.whole("memory", 1);
    settings.show = given.flag(show_name);
    settings.threads = given.whole("threads", 1);
    check_run_settings(settings);
    return settings;
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings)
{
    const int threads = settings.threads;
    return minimise(data, x, settings, [&data, threads](const model_point& point, model_gradient& g) {
        return evaluate_model_fused(data, point, g, threads);
    }, objective_scale(data));
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings,
                     const point_evaluation& evaluate, const objective_scale& scale)
{
    check_run_settings(settings);
    if (x.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the fit has " + std::to_string(x.size()) +
                                " parameters; the optimiser takes at most " +
                                std::to_string(INT_MAX));
    run_context context{data, evaluate, scale, settings.show};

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
    outcome.gradient_norm =
        steering_norm(x, g, context.scale.weight_per_person(settings.l1_weight), settings.l1_start);
    outcome.evaluations = context.evaluations + 1;
    return outcome;
}

result_list fit_result(const model_data& data, const model_point& end, double neg_loglik,
                       const run_outcome& outcome)
{
    result_list result{{"A", end.A}, {"b", arma::mat(end.b)}};
    if (data.factor) result.emplace_back("B", end.B);
    if (data.covariates) result.emplace_back("beta", end.beta);
    result.insert(result.end(), {{"neg_loglik", neg_loglik},
                                 {"status", static_cast<double>(outcome.status)},
                                 {"status_name", outcome.status_name},
                                 {"iterations", static_cast<double>(outcome.iterations)},
                                 {"evaluations", static_cast<double>(outcome.evaluations)},
                                 {"gradient_norm", outcome.gradient_norm},
                                 {"converged", outcome.converged},
                                 {"interrupted", outcome.interrupted}});
    return result;
}
