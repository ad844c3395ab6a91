// The three line searches called directly: each accepted step is checked
// against the conditions its search promises (sufficient decrease, Wolfe,
// strong Wolfe, Wolfe-type curvature of More-Thuente), recomputed here from
// the objective, together with the failure codes and the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "optim/lbfgs.h"
#include "optim/linesearch.h"
#include "support.h"

namespace {

const double pi = 3.14159265358979323846;

// Test functions of one variable from More and Thuente's paper on line
// searches, minimised from 0 along d = 1.
objective_t phi1() {
    const double beta = 2.0;
    return [beta](const double* x, double* g, int) {
        const double a = x[0], q = a * a + beta;
        g[0] = (a * a - beta) / (q * q);
        return -a / q;
    };
}

// The slope factors as u^3 * (5u - 8), which puts the minimum at u = 1.6, or x = 1.596. At 0 the
// slope is only about -5.1e-7, so a strong Wolfe bound, being a fraction of that, leaves a very
// small window around the minimum.
objective_t phi2() {
    const double beta = 0.004;
    return [beta](const double* x, double* g, int) {
        const double u = x[0] + beta;
        g[0] = 5.0 * std::pow(u, 4) - 8.0 * std::pow(u, 3);
        return std::pow(u, 5) - 2.0 * std::pow(u, 4);
    };
}

// A V-shaped function around 1 with a small sine ripple on top. The slope at 0 is -1 + 0.99 =
// -0.01, so here too the curvature bounds are tight compared with the slopes of about 2 met
// elsewhere.
objective_t phi3() {
    const double beta = 0.01, l = 39.0;
    return [beta, l](const double* x, double* g, int) {
        const double a = x[0];
        double phi0, dphi0;
        if (a <= 1.0 - beta) {
            phi0 = 1.0 - a;
            dphi0 = -1.0;
        } else if (a >= 1.0 + beta) {
            phi0 = a - 1.0;
            dphi0 = 1.0;
        } else {
            // This parabola rounds off the kink at 1 and joins the straight pieces in value and
            // slope: at a = 0.99 it gives 0.005 + 0.005 = 0.01 with slope -1, the same as 1 - a.
            phi0 = (a - 1.0) * (a - 1.0) / (2.0 * beta) + beta / 2.0;
            dphi0 = (a - 1.0) / beta;
        }
        g[0] = dphi0 + (1.0 - beta) * std::cos(l * pi * a / 2.0);
        return phi0 + 2.0 * (1.0 - beta) / (l * pi) * std::sin(l * pi * a / 2.0);
    };
}

// 0.5 * |x|^2.
objective_t unit_quadratic(int n) {
    return separable_quadratic(std::vector<double>(n, 1.0), std::vector<double>(n, 0.0));
}

std::vector<double> negated(std::vector<double> v) {
    for (double& e : v) e = -e;
    return v;
}

// Tests compare this point with the search's own x by exact equality, so it has to be formed as xp
// + step * d in one rounding pattern. Adding up successive steps instead would differ in the last
// bits.
std::vector<double> trial_point(const std::vector<double>& xp, const std::vector<double>& d,
                                double step) {
    std::vector<double> x = xp;
    for (size_t i = 0; i < x.size(); ++i) x[i] += step * d[i];
    return x;
}

// State after a search returns. result holds the number of trials when positive and an LBFGSERR
// code otherwise; x, g, f and step are what the search left in its in-out arguments.
struct search_outcome {
    int result;
    std::vector<double> x, g;
    double f, step;
};

// Runs a plain search from xp along d. The objective handed in as the value
// at xp is f(xp) + f_shift, so a negative shift makes every trial fail.
search_outcome run_search(line_search_t search, test_problem& problem,
                          const std::vector<double>& xp, const std::vector<double>& d,
                          double step, const lbfgs_parameter_t& p, double f_shift = 0.0) {
    const int n = static_cast<int>(xp.size());
    search_outcome r{0, xp, std::vector<double>(n), 0.0, step};
    // The start is evaluated through the objective directly and not through evaluate_problem, so
    // problem.evaluations counts only the search's own trials. Tests expecting 0 evaluations after
    // a refusal depend on this.
    r.f = problem.objective(xp.data(), r.g.data(), n) + f_shift;
    // A separate copy is needed because r.g is handed to the search as the output gradient and
    // gets overwritten by the trials, while the gradient at xp must stay fixed.
    const std::vector<double> gp = r.g;
    std::vector<double> w(n);
    const callback_data cd = {n, &problem, evaluate_problem, nullptr};
    r.result = search(n, r.x.data(), &r.f, r.g.data(), d.data(), &r.step, xp.data(), gp.data(),
                      w.data(), &cd, &p);
    return r;
}

lbfgs_parameter_t with_selector(int selector) {
    lbfgs_parameter_t p = default_parameters();
    p.linesearch = selector;
    return p;
}

// The plain searches as lbfgs selects them.
struct plain_search {
    const char* name;
    line_search_t search;
    int selector;
};

// The three backtracking entries share one function and differ only in the selector, which decides
// the curvature condition checked after sufficient decrease. A test must therefore pass the
// selector through the parameters, not just call the function.
const std::vector<plain_search> plain_searches = {
    {"More-Thuente", line_search_morethuente, LBFGS_LINESEARCH_MORETHUENTE},
    {"Armijo backtracking", line_search_backtracking, LBFGS_LINESEARCH_BACKTRACKING_ARMIJO},
    {"Wolfe backtracking", line_search_backtracking, LBFGS_LINESEARCH_BACKTRACKING_WOLFE},
    {"strong Wolfe backtracking", line_search_backtracking,
     LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE},
};

struct search_problem {
    const char* name;
    objective_t objective;
    std::vector<double> xp;
    std::vector<double> d;  // empty: steepest descent at xp
    // wolfe is the curvature factor for the backtracking searches and gtol the one for
    // More-Thuente. Each row keeps both above ftol, so that steps meeting decrease and curvature
    // together exist.
    double ftol, gtol, wolfe;
    bool strong_wolfe_reachable;
};

// The table is built on the first call and shared afterwards. As it is not a namespace-scope
// object, its objectives from the support code are created only once the tests run.
const std::vector<search_problem>& search_problems() {
    static const std::vector<search_problem> problems = {
        {"phi1", phi1(), {0.0}, {1.0}, 1e-3, 0.1, 0.1 + 1e-3, true},
        {"phi2", phi2(), {0.0}, {1.0}, 0.1, 0.1, 0.5, false},
        {"phi3", phi3(), {0.0}, {1.0}, 0.1, 0.1, 0.5, false},
        {"quadratic", quadratic({4, 1, 0, 1, 3, 1, 0, 1, 2}, {1, -2, 3}), {0, 0, 0}, {}, 1e-4,
         0.9, 0.9, true},
        {"Rosenbrock", rosenbrock(), {-1.2, 1.0}, {}, 1e-4, 0.9, 0.9, true},
    };
    return problems;
}

TEST(LineSearch, AcceptedStepsMeetTheirConditions) {
    const std::vector<double> first_steps = {1e-3, 1e-1, 1.0, 10.0, 1e3};
    for (const plain_search& s : plain_searches) {
        for (const search_problem& sp : search_problems()) {
            // The strong Wolfe windows of phi2 and phi3 are too narrow for
            // halving and stretching to hit; they are for the interpolating search.
            if (s.selector == LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE &&
                !sp.strong_wolfe_reachable) {
                continue;
            }
            for (double first_step : first_steps) {
                SCOPED_TRACE(std::string(s.name) + ", " + sp.name + ", first step " +
                             std::to_string(first_step));
                lbfgs_parameter_t p = with_selector(s.selector);
                p.ftol = sp.ftol;
                p.gtol = sp.gtol;
                p.wolfe = sp.wolfe;
                const std::vector<double> d =
                    sp.d.empty() ? negated(gradient_at(sp.objective, sp.xp)) : sp.d;
                const double f0 = value_at(sp.objective, sp.xp);
                const double dg0 = dot(gradient_at(sp.objective, sp.xp), d);
                // A precondition of the checks below: with a zero or positive starting slope, the
                // decrease line would not fall and the curvature bounds, scaled by -dg0, would be
                // zero or negative.
                ASSERT_LT(dg0, 0.0);

                test_problem problem{sp.objective};
                const search_outcome r = run_search(s.search, problem, sp.xp, d, first_step, p);
                ASSERT_GE(r.result, 1);
                EXPECT_LE(r.result, p.max_linesearch);
                // A successful result is the count of trials, so it has to agree with the
                // independent counter. The next check makes sure that the last point evaluated is
                // the accepted one, with no return to an earlier trial.
                EXPECT_EQ(r.result, problem.evaluations);
                EXPECT_EQ(problem.steps.back(), r.step);

                // The search leaves the accepted point with its own value and gradient.
                EXPECT_EQ(r.x, trial_point(sp.xp, d, r.step));
                // Exact equality is possible because the same objective is evaluated again at the
                // identical x. A mismatch would mean that f or g was left over from another trial.
                EXPECT_EQ(r.f, value_at(sp.objective, r.x));
                EXPECT_EQ(r.g, gradient_at(sp.objective, r.x));

                const double dg = dot(r.g, d);
                // There is no tolerance, so the bound is grouped as step * (ftol * dg0). Another
                // grouping could round differently and reject a step lying right on the line.
                EXPECT_LE(r.f, f0 + r.step * (p.ftol * dg0)) << "sufficient decrease";
                // Armijo has no case here because it promises nothing about the slope. Wolfe is
                // one-sided and only rules out slopes that are still too steep downhill, while the
                // two strong forms also bound an uphill slope through fabs.
                switch (s.selector) {
                    case LBFGS_LINESEARCH_MORETHUENTE:
                        EXPECT_LE(std::fabs(dg), p.gtol * -dg0) << "curvature";
                        break;
                    case LBFGS_LINESEARCH_BACKTRACKING_WOLFE:
                        EXPECT_GE(dg, p.wolfe * dg0) << "Wolfe curvature";
                        break;
                    case LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE:
                        EXPECT_LE(std::fabs(dg), p.wolfe * -dg0) << "strong Wolfe curvature";
                        break;
                }
            }
        }
    }
}

TEST(LineSearch, ArmijoTakesTheFirstHalvingWithSufficientDecrease) {
    // The default ftol applies here; the ftol, gtol and wolfe columns of the problem table are not
    // used in this test.
    const lbfgs_parameter_t p = with_selector(LBFGS_LINESEARCH_BACKTRACKING_ARMIJO);
    for (const search_problem& sp : search_problems()) {
        for (double first_step : {1e-3, 1.0, 1e3}) {
            SCOPED_TRACE(std::string(sp.name) + ", first step " + std::to_string(first_step));
            const std::vector<double> d =
                sp.d.empty() ? negated(gradient_at(sp.objective, sp.xp)) : sp.d;
            const double f0 = value_at(sp.objective, sp.xp);
            const double dgtest = p.ftol * dot(gradient_at(sp.objective, sp.xp), d);
            double expected = first_step;
            // The negated <= treats a NaN value as a failed trial and keeps halving, which a plain
            // > would not. The loop ends because each direction is downhill, so a short enough
            // step passes.
            while (!(value_at(sp.objective, trial_point(sp.xp, d, expected)) <=
                     f0 + expected * dgtest)) {
                expected *= 0.5;
            }
            test_problem problem{sp.objective};
            const search_outcome r = run_search(line_search_backtracking, problem, sp.xp, d,
                                                first_step, p);
            ASSERT_GE(r.result, 1);
            // Halving only changes the binary exponent at these sizes, so repeated multiplication
            // by 0.5 is exact and the steps can be compared without tolerance.
            EXPECT_EQ(r.step, expected);
        }
    }
}

// Along this direction f(s) = 2.5 * (1 - s)^2 with slope -5 at the start. At s = 0.01 the slope is
// still -4.95, too steep for the Wolfe tests, so the step grows to 0.021. At s = 3 the value is 10
// against 2.5, so the step is halved to 1.5.
TEST(LineSearch, BacktrackingHalvesOnExcessAndStretchesBy2_1OnSteepSlope) {
    const std::vector<double> xp = {1.0, 2.0};
    const std::vector<double> d = negated(xp);
    struct trace_case {
        int selector;
        double first_step;
        double second_step;
    };
    // The expected second step is written as 0.01 * 2.1 and not 0.021, since the test compares
    // doubles exactly and the product may round differently from the literal.
    for (const trace_case& c : {trace_case{2, 0.01, 0.01 * 2.1}, trace_case{3, 0.01, 0.01 * 2.1},
                                trace_case{1, 3.0, 1.5}, trace_case{2, 3.0, 1.5},
                                trace_case{3, 3.0, 1.5}}) {
        SCOPED_TRACE("selector " + std::to_string(c.selector) + ", first step " +
                     std::to_string(c.first_step));
        test_problem problem{unit_quadratic(2)};
        const search_outcome r = run_search(line_search_backtracking, problem, xp, d,
                                            c.first_step, with_selector(c.selector));
        // Checked with ASSERT because the two lines after it index steps[0] and steps[1]; a search
        // stopping at once would otherwise be read out of bounds.
        ASSERT_GE(problem.steps.size(), 2u);
        EXPECT_EQ(problem.steps[0], c.first_step);
        EXPECT_EQ(problem.steps[1], c.second_step);
        EXPECT_GE(r.result, 2);
    }

    // Armijo alone ignores the slope: the short first step is kept.
    test_problem problem{unit_quadratic(2)};
    const search_outcome r = run_search(line_search_backtracking, problem, xp, d, 0.01,
                                        with_selector(LBFGS_LINESEARCH_BACKTRACKING_ARMIJO));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.step, 0.01);
}

// Steps 0.5 and 1.5 lie symmetrically around the minimiser 1: both give the value 0.625 against
// 2.5 at the start, and slopes of -2.5 and 2.5, half the starting size. None of the three needs
// refining, even though only 1.0 is the minimiser.
TEST(LineSearch, MoreThuenteKeepsAFirstStepThatMeetsBothConditions) {
    const std::vector<double> xp = {1.0, 2.0};
    for (double first_step : {0.5, 1.0, 1.5}) {
        SCOPED_TRACE("first step " + std::to_string(first_step));
        test_problem problem{unit_quadratic(2)};
        const search_outcome r = run_search(line_search_morethuente, problem, xp, negated(xp),
                                            first_step, default_parameters());
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.step, first_step);
    }
}

TEST(LineSearch, MoreThuenteTrialsOnAQuadratic) {
    // 0.5 x^2 from 1 along -1, minimum at step 1. The cubic and quadratic
    // interpolants of a quadratic are exact, so a bracketing first trial is
    // followed by the minimiser; short trials are extrapolated by at most
    // 4 times their distance from the best step, then the secant is exact.
    // A trial below the start but above the sufficient-decrease line (ftol
    // 0.9, step 1.9) is interpolated on psi(a) = f(a) - 0.9 * a * f'(0),
    // whose minimiser is 0.1, not on f itself.
    struct trace_case {
        double first_step, ftol, gtol;
        std::vector<double> steps;
    };
    // From 0.01 the trials go to 0.01 + 4 * 0.01 = 0.05 and 0.05 + 4 * 0.04 = 0.21. The slope
    // there is -0.79, enough for gtol 0.9 but not for 0.1, so that case goes on to 0.21 + 4 * 0.16
    // = 0.85, with slope -0.15, and then to 1.0.
    for (const trace_case& c : {trace_case{10.0, 1e-4, 0.9, {10.0, 1.0}},
                                trace_case{0.01, 1e-4, 0.9, {0.01, 0.05, 0.21}},
                                trace_case{0.01, 1e-4, 0.1, {0.01, 0.05, 0.21, 0.85, 1.0}},
                                trace_case{1.9, 0.9, 0.95, {1.9, 0.1}}}) {
        SCOPED_TRACE("first step " + std::to_string(c.first_step) + ", gtol " +
                     std::to_string(c.gtol));
        lbfgs_parameter_t p = default_parameters();
        p.ftol = c.ftol;
        p.gtol = c.gtol;
        test_problem problem{unit_quadratic(1)};
        const search_outcome r =
            run_search(line_search_morethuente, problem, {1.0}, {-1.0}, c.first_step, p);
        EXPECT_EQ(r.result, static_cast<int>(c.steps.size()));
        ASSERT_EQ(problem.steps.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Interpolation involves divisions and square roots, so trials are compared within
            // 1e-12, unlike the halved steps of backtracking.
            EXPECT_NEAR(problem.steps[i], c.steps[i], 1e-12) << "trial " << i + 1;
        }
    }
}

// ---------------------------------------------------------------- orthant-wise

// Pseudo-gradient of 0.5 |x - c|^2 + lambda |x|_1 written from its definition.
std::vector<double> pseudo_gradient_at(const std::vector<double>& x,
                                       const std::vector<double>& g, double lambda) {
    std::vector<double> pg(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Away from zero |x| has a derivative, so lambda is added with the sign of x. At zero the
        // penalty's slope can be anything from -lambda to lambda: the result is nonzero only when
        // g exceeds that range, as with g = -3 and lambda 1, which gives -2.
        if (x[i] != 0.0) {
            pg[i] = g[i] + std::copysign(lambda, x[i]);
        } else if (g[i] + lambda < 0.0) {
            pg[i] = g[i] + lambda;
        } else if (g[i] - lambda > 0.0) {
            pg[i] = g[i] - lambda;
        } else {
            pg[i] = 0.0;
        }
    }
    return pg;
}

// Sums over the half-open range [start, end), so equal bounds give 0 and turn the penalty off.
double l1(const std::vector<double>& x, int start, int end) {
    double sum = 0.0;
    for (int i = start; i < end; ++i) sum += std::fabs(x[i]);
    return sum;
}

struct owlqn_setup {
    objective_t smooth;
    std::vector<double> xp, pg, d;
    lbfgs_parameter_t p;
};

// 0.5 * sum a_i (x_i - c_i)^2 + 1.0 * sum |x_i| over [0, 4) of 5 variables,
// along the negative pseudo-gradient, from a point with two zero coordinates:
// x_2 with a pseudo-gradient that picks its orthant, x_3 with none (the
// direction moves it anyway, and the projection must hold it at 0).
owlqn_setup owlqn_problem() {
    // The smooth gradient at xp is (2.5, -4, -3, -0.5, 1.5). With the penalty on the first four it
    // becomes pg = (3.5, -5, -2, 0, 1.5), and d is (-3.5, 5, 2, 0.7, -1.5).
    owlqn_setup s;
    s.smooth = separable_quadratic({1, 2, 1, 1, 1}, {-2, 1, 3, 0.5, -1});
    s.xp = {0.5, -1.0, 0.0, 0.0, 0.5};
    s.p = with_selector(LBFGS_LINESEARCH_BACKTRACKING_WOLFE);
    s.p.orthantwise_c = 1.0;
    s.p.orthantwise_start = 0;
    s.p.orthantwise_end = 4;
    std::vector<double> pg = pseudo_gradient_at(s.xp, gradient_at(s.smooth, s.xp), 1.0);
    // pseudo_gradient_at penalises every coordinate, but index 4 lies outside the range. Its plain
    // gradient, 1.5 in place of 2.5, is put back here.
    pg[4] = gradient_at(s.smooth, s.xp)[4];
    s.pg = pg;
    s.d = negated(pg);
    // The negated pseudo-gradient is 0 at this index, so without an override the coordinate would
    // stay put and the projection would have nothing to undo.
    s.d[3] = 0.7;
    return s;
}

// Differs from run_search in two ways: the starting value includes the L1 penalty over the range,
// and the search receives the pseudo-gradient at xp in place of the gradient. r.g still starts as
// the gradient of the smooth part alone. Parameters come from p, not from s.p, so callers must
// keep the two consistent.
search_outcome run_owlqn(const owlqn_setup& s, test_problem& problem, double step,
                         const lbfgs_parameter_t& p, double f_shift = 0.0) {
    const int n = static_cast<int>(s.xp.size());
    search_outcome r{0, s.xp, std::vector<double>(n), 0.0, step};
    r.f = problem.objective(s.xp.data(), r.g.data(), n) +
          p.orthantwise_c * l1(s.xp, p.orthantwise_start, p.orthantwise_end) + f_shift;
    std::vector<double> w(n);
    const callback_data cd = {n, &problem, evaluate_problem, nullptr};
    r.result = line_search_backtracking_owlqn(n, r.x.data(), &r.f, r.g.data(), s.d.data(),
                                              &r.step, s.xp.data(), s.pg.data(), w.data(), &cd,
                                              &p);
    return r;
}

// The trial of lbfgs' orthant-wise search, rebuilt from its definition.
std::vector<double> projected_trial(const owlqn_setup& s, double step) {
    std::vector<double> x = trial_point(s.xp, s.d, step);
    for (int i = s.p.orthantwise_start; i < s.p.orthantwise_end; ++i) {
        // A nonzero coordinate keeps its sign; a zero one takes the sign of the negative
        // pseudo-gradient. For x_2 that is 2, so only positive values survive. For x_3 it is 0, so
        // the product below is 0 whatever the trial and the coordinate is reset to 0.
        const double orthant = s.xp[i] != 0.0 ? s.xp[i] : -s.pg[i];
        if (x[i] * orthant <= 0.0) x[i] = 0.0;
    }
    return x;
}

TEST(LineSearchOrthantwise, AcceptsTheFirstHalvingWithSufficientDecreaseInTheOrthant) {
    const owlqn_setup s = owlqn_problem();
    // Guards the setup: if this entry were nonzero, x_3 would get an orthant of its own and the
    // later check that it stays at 0 would test something else.
    ASSERT_EQ(s.pg[3], 0.0);
    const double f0 = value_at(s.smooth, s.xp) + l1(s.xp, 0, 4);
    for (double first_step : {0.01, 1.0, 10.0, 1e3}) {
        SCOPED_TRACE("first step " + std::to_string(first_step));
        double expected = first_step;
        // Predicted change along the step really taken. Projection bends the path, so step * slope
        // would count movement that was cut off. At step 1 the trial is (0, 0, 2, 0, -1) and this
        // sum is -13.
        auto decrease_of = [&](const std::vector<double>& x) {
            double dgtest = 0.0;
            for (size_t i = 0; i < x.size(); ++i) dgtest += (x[i] - s.xp[i]) * s.pg[i];
            return dgtest;
        };
        for (;;) {
            const std::vector<double> x = projected_trial(s, expected);
            // At step 1 the penalised value falls from 14.375 to 5.625, so that first trial passes
            // at once, while the much longer first steps have to be halved.
            if (value_at(s.smooth, x) + l1(x, 0, 4) <= f0 + s.p.ftol * decrease_of(x)) break;
            expected *= 0.5;
        }

        test_problem problem{s.smooth};
        const search_outcome r = run_owlqn(s, problem, first_step, s.p);
        ASSERT_GE(r.result, 1);
        EXPECT_EQ(r.step, expected);
        EXPECT_EQ(r.x, projected_trial(s, r.step));
        // The penalised value is a sum that may be added up in another order than here, so a few
        // units in the last place are allowed. Step, point and gradient are still compared
        // exactly.
        EXPECT_DOUBLE_EQ(r.f, value_at(s.smooth, r.x) + l1(r.x, 0, 4));
        EXPECT_EQ(r.g, gradient_at(s.smooth, r.x));
        EXPECT_LE(r.f, f0 + s.p.ftol * decrease_of(r.x));
        // Inside the range no coordinate leaves its orthant; outside it is free.
        for (int i = 0; i < 4; ++i) {
            const double orthant = s.xp[i] != 0.0 ? s.xp[i] : -s.pg[i];
            EXPECT_TRUE(r.x[i] == 0.0 || r.x[i] * orthant > 0.0) << "x[" << i << "]";
        }
        EXPECT_EQ(r.x[3], 0.0);
        EXPECT_EQ(r.x[4], s.xp[4] + r.step * s.d[4]);
    }
}

// Only the direction is reversed; pg still belongs to xp. The test leaves open how the search ends
// and requires just that it tried at least one point and did not report an uphill direction, in
// contrast to the plain searches.
TEST(LineSearchOrthantwise, AnUphillDirectionIsSearchedNotRefused) {
    const owlqn_setup s = owlqn_problem();
    owlqn_setup uphill = s;
    uphill.d = negated(s.d);
    test_problem problem{s.smooth};
    const search_outcome r = run_owlqn(uphill, problem, 1.0, s.p);
    EXPECT_GE(problem.evaluations, 1);
    EXPECT_NE(r.result, LBFGSERR_INCREASEGRADIENT);
}

// ---------------------------------------------------------------- edge cases

// Every search, with how to run it on 0.5 |x|^2 from (1, 2).
struct any_search {
    const char* name;
    std::function<search_outcome(test_problem&, const std::vector<double>& d, double step,
                                 const lbfgs_parameter_t& p, double f_shift)>
        run;
    lbfgs_parameter_t p;
};

std::vector<any_search> every_search() {
    std::vector<any_search> all;
    for (const plain_search& s : plain_searches) {
        all.push_back({s.name,
                       [s](test_problem& problem, const std::vector<double>& d, double step,
                           const lbfgs_parameter_t& p, double f_shift) {
                           return run_search(s.search, problem, {1.0, 2.0}, d, step, p, f_shift);
                       },
                       with_selector(s.selector)});
    }
    lbfgs_parameter_t owl = with_selector(LBFGS_LINESEARCH_BACKTRACKING_WOLFE);
    owl.orthantwise_c = 1.0;
    owl.orthantwise_end = 0;  // empty range: the pseudo-gradient is the gradient
    all.push_back({"orthant-wise backtracking",
                   [](test_problem& problem, const std::vector<double>& d, double step,
                      const lbfgs_parameter_t& p, double f_shift) {
                       owlqn_setup s;
                       s.smooth = problem.objective;
                       s.xp = {1.0, 2.0};
                       s.pg = gradient_at(problem.objective, s.xp);
                       s.d = d;
                       s.p = p;
                       return run_owlqn(s, problem, step, p, f_shift);
                   },
                   owl});
    return all;
}

// The steepest descent direction at (1, 2) for 0.5 |x|^2. Step 1 lands exactly on the minimum at
// the origin, which the step sizes in the tests below are chosen around.
const std::vector<double> downhill = {-1.0, -2.0};

TEST(LineSearchEdges, ANonPositiveFirstStepIsRefusedUnevaluated) {
    for (const any_search& s : every_search()) {
        for (double step : {0.0, -1.0}) {
            SCOPED_TRACE(std::string(s.name) + ", step " + std::to_string(step));
            test_problem problem{unit_quadratic(2)};
            const search_outcome r = s.run(problem, downhill, step, s.p, 0.0);
            EXPECT_EQ(r.result, LBFGSERR_INVALIDPARAMETERS);
            EXPECT_EQ(problem.evaluations, 0);
            // A refusal must leave the caller's state alone: x is still the start and the step is
            // handed back as given, not clamped or replaced.
            EXPECT_EQ(r.x, (std::vector<double>{1.0, 2.0}));
            EXPECT_EQ(r.step, step);
        }
    }
}

TEST(LineSearchEdges, AnUphillDirectionIsRefusedUnevaluated) {
    for (const plain_search& s : plain_searches) {
        SCOPED_TRACE(s.name);
        test_problem problem{unit_quadratic(2)};
        // The slope is 1 * 1e-9, barely above 0, which shows that the refusal works on the sign
        // alone and not on some tolerance.
        const search_outcome r =
            run_search(s.search, problem, {1.0, 2.0}, {1e-9, 0.0}, 1.0, with_selector(s.selector));
        EXPECT_EQ(r.result, LBFGSERR_INCREASEGRADIENT);
        EXPECT_EQ(problem.evaluations, 0);
    }
}

TEST(LineSearchEdges, AFlatDirectionCountsAsDescent) {
    // 0.5 * x0^2 does not change along (0, 1).
    const objective_t flat = separable_quadratic({1.0, 0.0}, {0.0, 0.0});
    for (const plain_search& s : plain_searches) {
        SCOPED_TRACE(s.name);
        test_problem problem{flat};
        // The starting slope is exactly 0, so the decrease line is flat and the unchanged value
        // meets it with equality, as the zero slope does the curvature bound. Refusing a slope of
        // 0 or using strict comparisons would break this case.
        const search_outcome r =
            run_search(s.search, problem, {1.0, 0.0}, {0.0, 1.0}, 1.0, with_selector(s.selector));
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.x, (std::vector<double>{1.0, 1.0}));
    }
}

TEST(LineSearchEdges, ASingleTrialIsAcceptedOnlyByBacktracking) {
    struct single_case {
        double step;
        bool acceptable;  // meets every search's conditions
    };
    for (const any_search& s : every_search()) {
        for (const single_case& c : {single_case{1.0, true}, single_case{3.0, false}}) {
            SCOPED_TRACE(std::string(s.name) + ", step " + std::to_string(c.step));
            lbfgs_parameter_t p = s.p;
            p.max_linesearch = 1;
            test_problem problem{unit_quadratic(2)};
            const search_outcome r = s.run(problem, downhill, c.step, p, 0.0);
            const bool more_thuente = std::string(s.name) == "More-Thuente";
            // Step 1 reaches the origin with value 0 and slope 0; step 3 overshoots to 10 from
            // 2.5. More-Thuente reports the trial limit even for the good step, so with it
            // max_linesearch has to exceed the number of trials needed.
            EXPECT_EQ(r.result, c.acceptable && !more_thuente ? 1 : LBFGSERR_MAXIMUMLINESEARCH);
            EXPECT_EQ(problem.evaluations, 1);
        }
    }
}

TEST(LineSearchEdges, BacktrackingStopsAtTheStepBoundsAndTheTrialLimit) {
    struct bound_case {
        const char* name;
        std::function<void(lbfgs_parameter_t&)> set;
        double first_step;
        int code, evaluations;
    };
    // Steps 1, 0.5, 0.25, 0.125 and 0.0625 give five evaluations before min_step 0.1 is undercut.
    // The bounds are checked after a trial, which is why a first step of 4 beyond max_step still
    // costs one. The last two rows show that a bound takes precedence when the trial limit is
    // reached in the same trial.
    const std::vector<bound_case> cases = {
        {"below min_step", [](lbfgs_parameter_t& p) { p.min_step = 0.1; }, 1.0,
         LBFGSERR_MINIMUMSTEP, 5},
        {"above max_step", [](lbfgs_parameter_t& p) { p.max_step = 1.0; }, 4.0,
         LBFGSERR_MAXIMUMSTEP, 1},
        {"trial limit", [](lbfgs_parameter_t& p) { p.max_linesearch = 3; }, 1.0,
         LBFGSERR_MAXIMUMLINESEARCH, 3},
        {"below min_step in the last trial",
         [](lbfgs_parameter_t& p) {
             p.min_step = 0.1;
             p.max_linesearch = 1;
         },
         0.05, LBFGSERR_MINIMUMSTEP, 1},
        {"above max_step in the last trial",
         [](lbfgs_parameter_t& p) {
             p.max_step = 1.0;
             p.max_linesearch = 1;
         },
         4.0, LBFGSERR_MAXIMUMSTEP, 1},
    };
    for (const any_search& s : every_search()) {
        // More-Thuente deals with the step bounds in its own way and has its own table of failures
        // in MoreThuenteFailureCodes.
        if (std::string(s.name) == "More-Thuente") continue;
        for (const bound_case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            lbfgs_parameter_t p = s.p;
            c.set(p);
            test_problem problem{unit_quadratic(2)};
            // The value at xp is understated, so no trial passes.
            const search_outcome r = s.run(problem, downhill, c.first_step, p, -10.0);
            EXPECT_EQ(r.result, c.code);
            EXPECT_EQ(problem.evaluations, c.evaluations);
        }
    }
}

TEST(LineSearchEdges, MoreThuenteFailureCodes) {
    struct mt_case {
        const char* name;
        objective_t objective;
        std::vector<double> xp, d;
        double first_step;
        std::function<void(lbfgs_parameter_t&)> set;
        int code, evaluations;
    };
    // The slope is -1 everywhere, so the curvature condition cannot be met at any step for a gtol
    // below 1, however far the search goes.
    const objective_t falling = [](const double* x, double* g, int) {
        g[0] = -1.0;
        return -x[0];
    };
    // In the min_step row the first step 0.5 would give 0.125 and be acceptable; raised to 1.0 it
    // gives 2 against 0.5 and fails. In the collapsed row the first trial brackets [0, 10], as
    // wide as its upper end, which an xtol of 1.0 counts as collapsed. In the last row growth
    // reaches at most 0.085 in four trials, far from sqrt(2).
    const std::vector<mt_case> cases = {
        {"still falling at max_step", falling, {0.0}, {1.0}, 20.0,
         [](lbfgs_parameter_t& p) { p.max_step = 10.0; }, LBFGSERR_MAXIMUMSTEP, 1},
        {"no decrease at min_step", unit_quadratic(1), {1.0}, {-3.0}, 0.5,
         [](lbfgs_parameter_t& p) { p.min_step = 1.0; }, LBFGSERR_MINIMUMSTEP, 1},
        {"collapsed interval", unit_quadratic(1), {1.0}, {-1.0}, 10.0,
         [](lbfgs_parameter_t& p) { p.xtol = 1.0; }, LBFGSERR_ROUNDING_ERROR, 2},
        {"trial limit", phi1(), {0.0}, {1.0}, 1e-3,
         [](lbfgs_parameter_t& p) {
             p.gtol = 1e-6;
             p.max_linesearch = 4;
         },
         LBFGSERR_MAXIMUMLINESEARCH, 4},
    };
    for (const mt_case& c : cases) {
        SCOPED_TRACE(c.name);
        lbfgs_parameter_t p = default_parameters();
        c.set(p);
        test_problem problem{c.objective};
        const search_outcome r =
            run_search(line_search_morethuente, problem, c.xp, c.d, c.first_step, p);
        EXPECT_EQ(r.result, c.code);
        EXPECT_EQ(problem.evaluations, c.evaluations);
    }
}

TEST(LineSearchEdges, NonFiniteTrialsAreNeverAccepted) {
    // 0.5 |x|^2 inside |x| <= 1, a non-finite value beyond.
    for (double outside : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        for (const any_search& s : every_search()) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(outside));
            const objective_t f = unit_quadratic(2);
            // Only the value is replaced outside the disc; the gradient written by f stays finite,
            // so a search cannot rely on the gradient to notice the bad point.
            test_problem problem{[&](const double* x, double* g, int n) {
                const double value = f(x, g, n);
                return x[0] * x[0] + x[1] * x[1] <= 1.0 ? value : outside;
            }};
            // The first trial lands at (-999, -1998), far outside. Pure halving enters the disc
            // after ten halvings, at step 1000 / 1024, about 0.977.
            const search_outcome r = s.run(problem, {-1.0, -2.0}, 1e3, s.p, 0.0);
            EXPECT_LE(problem.evaluations, s.p.max_linesearch);
            // Giving up with an error code is allowed too; the rule is only that a reported
            // success comes with a finite value.
            if (r.result > 0) {
                EXPECT_TRUE(std::isfinite(r.f));
            }
        }
    }
}

}  // namespace
