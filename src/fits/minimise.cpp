#include "fits/minimise.h"

#include "interrupt_check.h"
#include "model/checks.h"
#include "model/scale.h"
#include "number_text.h"
#include "optim/lbfgs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Why the fit's own tests ended a run (the optimiser's relative gradient
// test is off: with |x| in its denominator a start far out passes it).
enum class run_end { optimiser, gradient_test, non_finite, interrupted };

// The point every `window` iterations, the last three kept, to tell entries
// that keep growing from entries that settle.
class growth_record {
public:
    static constexpr int window = 100;

    void note(const double* x, std::size_t n, int k)
    {
        if (k % window != 0) return;
        snapshots_[next_ % 3].assign(x, x + n);
        ++next_;
    }

    // The entries that grew in size over both of the last two windows, by
    // steps that did not shrink below 0.7 of the one before, to at least 2
    // and by at least 2% over the two: a run still climbing a ray, not one
    // closing in on a point (whose steps shrink).
    std::vector<std::size_t> growing() const
    {
        std::vector<std::size_t> found;
        if (next_ < 3) return found;
        const std::vector<double>& oldest = snapshots_[next_ % 3];
        const std::vector<double>& middle = snapshots_[(next_ + 1) % 3];
        const std::vector<double>& newest = snapshots_[(next_ + 2) % 3];
        for (std::size_t i = 0; i < newest.size(); ++i) {
            const double a = std::abs(oldest[i]), b = std::abs(middle[i]), c = std::abs(newest[i]);
            const bool same_sign = oldest[i] * newest[i] > 0.0 && middle[i] * newest[i] > 0.0;
            if (same_sign && b > a && c - b >= 0.7 * (b - a) && c >= 2.0 && c - a >= 0.02 * c)
                found.push_back(i);
        }
        return found;
    }

private:
    std::vector<double> snapshots_[3];
    int next_ = 0;
};

struct run_context {
    const model_data& data;
    const objective_evaluator& evaluate;
    objective_scale scale;
    bool show;
    double gradient_tol;
    int evaluations = 0;
    run_end end = run_end::optimiser;
    growth_record growth;
};

double evaluate_per_response(void* instance, const double* x, double* g, int n, double)
{
    auto& context = *static_cast<run_context*>(instance);
    ++context.evaluations;
    model_gradient gradient;
    const double f = context.evaluate(unpack(context.data, x), gradient);
    pack(context.data, gradient, g);
    for (int i = 0; i < n; ++i) g[i] = context.scale.per_response(g[i]);
    return context.scale.per_response(f);
}

// After every iteration: the interrupt, a point where the objective or the
// gradient is not finite (never an optimum), and the gradient test on the
// per-response scale in absolute terms. Each stop returns a code that ends
// the run; run_end says which it was.
int listen(void* instance, const double* x, const double*, double fx, double, double, double,
           double gnorm, double, int n, int k, int)
{
    auto& context = *static_cast<run_context*>(instance);
    context.growth.note(x, static_cast<std::size_t>(n), k);
    if (user_interrupted()) {
        context.end = run_end::interrupted;
        return LBFGS_ALREADY_MINIMIZED;
    }
    if (context.show) {
        const objective_scale& scale = context.scale;
        Rprintf("\r%c Iteration %d: objective %.6f, gradient %.3e   ", "-\\|/"[k % 4], k,
                scale.summed(scale.per_person(fx)), scale.per_person(gnorm));
    }
    if (!std::isfinite(fx) || !std::isfinite(gnorm)) {
        context.end = run_end::non_finite;
        return LBFGS_ALREADY_MINIMIZED;
    }
    if (gnorm <= context.gradient_tol) {
        context.end = run_end::gradient_test;
        return LBFGS_ALREADY_MINIMIZED;
    }
    return 0;
}

// The Euclidean norm of g, as the stopping test sees it.
double gradient_norm_of(const std::vector<double>& g)
{
    double sum = 0.0;
    for (const double v : g) sum += v * v;
    return std::sqrt(sum);
}

}  // namespace

void check_run_settings(const run_settings& s)
{
    if (!(s.epsilon >= 0.0) || !std::isfinite(s.epsilon))
        throw std::invalid_argument("the gradient tolerance must be a finite number >= 0, not " +
                                    number_text(s.epsilon));
    if (!(s.delta >= 0.0) || !std::isfinite(s.delta))
        throw std::invalid_argument("the decrease tolerance must be a finite number >= 0, not " +
                                    number_text(s.delta));
    const auto whole = [](int value, int lower, const char* name) {
        if (value < lower)
            throw std::invalid_argument(std::string(name) + " must be a whole number >= " +
                                        std::to_string(lower) + ", not " + std::to_string(value));
    };
    const auto bounded = [](int value, int upper, const char* name, const char* why) {
        if (value > upper)
            throw std::invalid_argument(std::string(name) + " must be at most " +
                                        std::to_string(upper) + " (" + why + "), not " +
                                        std::to_string(value));
    };
    whole(s.past, 0, "past");
    bounded(s.past, largest_past, "past", "the run keeps that many past values");
    whole(s.max_iterations, 0, "max_iterations");
    whole(s.memory, 1, "memory");
    bounded(s.memory, largest_memory, "memory", "each correction pair holds two vectors of the parameters");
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

// The gradient's norm per response at x, and the objective per person
// there, from one evaluation.
struct point_check {
    double objective;
    double gradient_norm;
};

point_check check_point(const run_context& context, const std::vector<double>& x)
{
    model_gradient gradient;
    const double objective = context.evaluate(unpack(context.data, x.data()), gradient);
    std::vector<double> g(x.size());
    pack(context.data, gradient, g.data());
    for (double& v : g) v = context.scale.per_response(v);
    return {objective, gradient_norm_of(g)};
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings)
{
    const int threads = settings.threads;
    return minimise(data, x, settings, [&data, threads](const model_point& point, model_gradient& g) {
        return evaluate_model_fused(data, point, g, threads);
    }, objective_scale(data));
}

run_outcome minimise(const model_data& data, std::vector<double>& x, const run_settings& settings,
                     const objective_evaluator& evaluate, const objective_scale& scale)
{
    check_run_settings(settings);
    if (x.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("the fit has " + std::to_string(x.size()) +
                                " parameters; the optimiser takes at most " +
                                std::to_string(INT_MAX));
    run_context context{data, evaluate, scale, settings.show, settings.epsilon};

    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.m = settings.memory;
    parameters.epsilon = 0.0;
    parameters.delta = settings.delta;
    parameters.past = settings.past;
    parameters.max_iterations = settings.max_iterations;

    // The start is tested first: the optimiser tests it only relatively,
    // and a start that already meets the gradient test needs no line search.
    run_outcome outcome;
    const point_check start = check_point(context, x);
    ++context.evaluations;
    if (!std::isfinite(start.objective) || !std::isfinite(start.gradient_norm)) {
        context.end = run_end::non_finite;
    } else if (start.gradient_norm <= settings.epsilon) {
        outcome.status = LBFGS_ALREADY_MINIMIZED;
    } else {
        double fx = 0.0;
        outcome.status = lbfgs_run(static_cast<int>(x.size()), x.data(), &fx, evaluate_per_response,
                                   listen, &context, &parameters, false, &outcome.iterations);
        if (context.end == run_end::gradient_test) outcome.status = LBFGS_SUCCESS;
    }
    if (settings.show && outcome.iterations > 0) Rprintf("\n");

    // The reported values come from one more evaluation at the returned
    // point; it is converged only where its gradient is small in absolute
    // terms, whichever test ended the run, and everything is finite.
    const point_check end = outcome.iterations > 0 ? check_point(context, x) : start;
    if (outcome.iterations > 0) ++context.evaluations;
    outcome.objective = end.objective;
    outcome.gradient_norm = context.scale.per_person(end.gradient_norm);
    outcome.evaluations = context.evaluations;
    const bool finite = std::isfinite(end.objective) && std::isfinite(end.gradient_norm);
    if (context.end != run_end::interrupted && !finite) context.end = run_end::non_finite;
    outcome.interrupted = context.end == run_end::interrupted;
    outcome.status_name = outcome.interrupted ? "interrupted"
                          : context.end == run_end::non_finite ? "non_finite"
                                                               : lbfgs_status_name(outcome.status);
    // A line search that can make no more progress within rounding ends a
    // run at an optimum as well as the decrease test does (a start at an
    // earlier fit's optimum, say), if the gradient there is small.
    const bool no_progress = outcome.status == LBFGSERR_ROUNDING_ERROR ||
                             outcome.status == LBFGSERR_MAXIMUMLINESEARCH ||
                             outcome.status == LBFGSERR_WIDTHTOOSMALL ||
                             outcome.status == LBFGSERR_MINIMUMSTEP;
    const bool test_met = outcome.status == LBFGS_SUCCESS || outcome.status == LBFGS_STOP ||
                          outcome.status == LBFGS_ALREADY_MINIMIZED || no_progress;
    outcome.converged = !outcome.interrupted && context.end != run_end::non_finite && test_met &&
                        end.gradient_norm <= settled_gradient(settings);
    if (!outcome.converged && !outcome.interrupted && context.end != run_end::non_finite)
        outcome.growing = context.growth.growing();
    return outcome;
}

double settled_gradient(const run_settings& settings)
{
    return std::max(settings.epsilon, settled_gradient_floor);
}

result_list fit_result(const model_data& data, const model_point& end, double neg_loglik,
                       const run_outcome& outcome)
{
    result_list result{{"A", end.A}, {"b", arma::mat(end.b)}};
    if (data.factor) result.emplace_back("B", end.B);
    if (data.covariates) result.emplace_back("beta", end.beta);
    if (!data.pairs.empty()) result.emplace_back("interactions", arma::mat(end.interactions));
    result.insert(result.end(), {{"neg_loglik", neg_loglik},
                                 {"status", static_cast<double>(outcome.status)},
                                 {"status_name", outcome.status_name},
                                 {"iterations", static_cast<double>(outcome.iterations)},
                                 {"evaluations", static_cast<double>(outcome.evaluations)},
                                 {"gradient_norm", outcome.gradient_norm},
                                 {"converged", outcome.converged},
                                 {"interrupted", outcome.interrupted}});
    // The growing entries by block (1 A, 2 b, 3 B, 4 beta, 5 interactions) and 1-based row
    // and column, as the sandwich's parts label theirs.
    const std::vector<entry_label> labels = packed_labels(data);
    arma::mat growing(outcome.growing.size(), 3);
    for (arma::uword g = 0; g < growing.n_rows; ++g) {
        const entry_label& label = labels[outcome.growing[g]];
        growing(g, 0) = static_cast<double>(label.block);
        growing(g, 1) = static_cast<double>(label.row + 1);
        growing(g, 2) = static_cast<double>(label.column + 1);
    }
    result.emplace_back("growing", growing);
    return result;
}
