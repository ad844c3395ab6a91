// The optimiser's core driven through lbfgs on small objectives with known
// minimisers: parameter checks, stopping tests, progress and console output,
// the correction-pair ring, the orthant-wise mode and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "optim/lbfgs.h"
#include "support.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// These texts are compared character for character with the console. The prompt is expected once,
// after the first accepted step: runs that start at a minimum or fail in their first line search
// print nothing.
const std::string prompt = "\nPress Esc to interrupt\n";
const std::string interrupted = "Procedure interrupted, intermediate result saved.\n";
const std::string accuracy = "\n\nAccuracy level reached.\n";

// A positive definite 3x3 quadratic with minimiser c3.
const std::vector<double> A3 = {4, 1, 0, 1, 3, 1, 0, 1, 2};
// Its norm is sqrt(1 + 4 + 9), about 3.74. The non-finite objective test relies on this being
// above 2.5, so that the minimiser lies outside the ball where its objective is finite.
const std::vector<double> c3 = {1, -2, 3};
const std::vector<double> rosenbrock_start = {-1.2, 1.0};

// What a finished run leaves behind: the returned status, the final point and the objective
// reported for it.
struct run_result {
    int status;
    std::vector<double> x;
    double fx;
};

// Takes x by value, so a shared start vector survives for the next run. The console is cleared
// first, which means console_output() afterwards holds the text of this run alone; a test that
// compares two runs has to copy the first text before starting the second.
run_result run(test_problem& problem, std::vector<double> x, lbfgs_parameter_t* param,
               bool with_progress = true) {
    // fx starts as NaN, which equals nothing, so a run that fails to write its objective cannot
    // pass an equality check. After the move the point lives in r.x, which is why size and data
    // are read from there.
    run_result r{0, std::move(x), nan_value};
    clear_console();
    r.status = lbfgs(static_cast<int>(r.x.size()), r.x.data(), &r.fx, evaluate_problem,
                     with_progress ? record_progress : nullptr, &problem, param);
    return r;
}

// Rebuilds the line printed when the decrease test ends a run, with the leading carriage return
// and trailing blanks included. Values are rounded to one decimal: k = 1, fx = -8 and obj_change =
// 7 give "Iteration 1: obj = -8.0, obj_change = 7.0".
std::string decrease_line(int k, double fx, double obj_change) {
    char line[200];
    std::snprintf(line, sizeof line, "\r Iteration %d: obj = %.1f, obj_change = %.1f,          ",
                  k, fx, obj_change);
    return line;
}

// Largest coordinate-wise gap; b must be at least as long as a, whose size drives the loop.
double inf_norm_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// ---------------------------------------------------------------- settings

TEST(LbfgsSettings, InitWritesEveryDefault) {
    lbfgs_parameter_t p;
    // Fills the record with a byte pattern first, so a field that the initialiser skipped would
    // keep that pattern and fail its comparison instead of passing by luck.
    std::memset(&p, 0x5a, sizeof p);
    lbfgs_parameter_init(&p);
    EXPECT_EQ(p.m, 6);
    EXPECT_EQ(p.epsilon, 1e-5);
    EXPECT_EQ(p.past, 0);
    EXPECT_EQ(p.delta, 1e-5);
    EXPECT_EQ(p.max_iterations, 0);
    EXPECT_EQ(p.linesearch, 0);
    EXPECT_EQ(p.max_linesearch, 40);
    EXPECT_EQ(p.min_step, 1e-20);
    EXPECT_EQ(p.max_step, 1e20);
    EXPECT_EQ(p.ftol, 1e-4);
    EXPECT_EQ(p.wolfe, 0.9);
    EXPECT_EQ(p.gtol, 0.9);
    EXPECT_EQ(p.xtol, 1e-16);
    EXPECT_EQ(p.orthantwise_c, 0.0);
    EXPECT_EQ(p.orthantwise_start, 0);
    // An end of -1 means "up to the last variable": the orthant-wise tests expect it to act as 6
    // when there are six variables.
    EXPECT_EQ(p.orthantwise_end, -1);
}

struct check_case {
    const char* name;
    int n;
    // Changes a record that holds the defaults. Two of these may be applied to the same record, so
    // an entry should set whatever its own error depends on.
    std::function<void(lbfgs_parameter_t&)> spoil;
    int code;
};

// One spoiled setting per row, in the order lbfgs checks them (n = 3).
const std::vector<check_case> checks_in_order = {
    {"n = 0", 0, [](lbfgs_parameter_t&) {}, LBFGSERR_INVALID_N},
    {"epsilon < 0", 3, [](lbfgs_parameter_t& p) { p.epsilon = -1e-9; }, LBFGSERR_INVALID_EPSILON},
    {"past < 0", 3, [](lbfgs_parameter_t& p) { p.past = -1; }, LBFGSERR_INVALID_TESTPERIOD},
    {"delta < 0", 3, [](lbfgs_parameter_t& p) { p.delta = -1e-9; }, LBFGSERR_INVALID_DELTA},
    {"min_step < 0", 3, [](lbfgs_parameter_t& p) { p.min_step = -1.0; }, LBFGSERR_INVALID_MINSTEP},
    {"max_step < min_step", 3, [](lbfgs_parameter_t& p) { p.max_step = 1e-21; },
     LBFGSERR_INVALID_MAXSTEP},
    {"ftol < 0", 3, [](lbfgs_parameter_t& p) { p.ftol = -1e-9; }, LBFGSERR_INVALID_FTOL},
    {"wolfe = ftol with Wolfe backtracking", 3,
     [](lbfgs_parameter_t& p) {
         // wolfe has to lie strictly between ftol and 1, so equality with ftol is already an
         // error. The selector is set too because the default is 0, the More-Thuente search.
         p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
         p.wolfe = p.ftol;
     },
     LBFGSERR_INVALID_WOLFE},
    {"wolfe = 1 with strong Wolfe backtracking", 3,
     [](lbfgs_parameter_t& p) {
         p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
         p.wolfe = 1.0;
     },
     LBFGSERR_INVALID_WOLFE},
    {"gtol < 0", 3, [](lbfgs_parameter_t& p) { p.gtol = -1e-9; }, LBFGSERR_INVALID_GTOL},
    {"xtol < 0", 3, [](lbfgs_parameter_t& p) { p.xtol = -1e-9; }, LBFGSERR_INVALID_XTOL},
    {"max_linesearch = 0", 3, [](lbfgs_parameter_t& p) { p.max_linesearch = 0; },
     LBFGSERR_INVALID_MAXLINESEARCH},
    {"orthantwise_c < 0", 3, [](lbfgs_parameter_t& p) { p.orthantwise_c = -1.0; },
     LBFGSERR_INVALID_ORTHANTWISE},
    {"orthantwise_start < 0", 3, [](lbfgs_parameter_t& p) { p.orthantwise_start = -1; },
     LBFGSERR_INVALID_ORTHANTWISE_START},
    {"orthantwise_start > n", 3, [](lbfgs_parameter_t& p) { p.orthantwise_start = 4; },
     LBFGSERR_INVALID_ORTHANTWISE_START},
    {"orthantwise_end > n", 3, [](lbfgs_parameter_t& p) { p.orthantwise_end = 4; },
     LBFGSERR_INVALID_ORTHANTWISE_END},
    {"unknown selector", 3, [](lbfgs_parameter_t& p) { p.linesearch = 4; },
     LBFGSERR_INVALID_LINESEARCH},
    {"orthant-wise with More-Thuente", 3,
     [](lbfgs_parameter_t& p) {
         // A non-zero orthantwise_c switches the L1 mode on, and the mode accepts selector 2
         // alone: this row and the next two cover selectors 0, 1 and 3.
         p.orthantwise_c = 1.0;
         p.linesearch = LBFGS_LINESEARCH_MORETHUENTE;
     },
     LBFGSERR_INVALID_LINESEARCH},
    {"orthant-wise with Armijo backtracking", 3,
     [](lbfgs_parameter_t& p) {
         p.orthantwise_c = 1.0;
         p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_ARMIJO;
     },
     LBFGSERR_INVALID_LINESEARCH},
    {"orthant-wise with strong Wolfe backtracking", 3,
     [](lbfgs_parameter_t& p) {
         p.orthantwise_c = 1.0;
         p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
     },
     LBFGSERR_INVALID_LINESEARCH},
    {"m = 0", 3, [](lbfgs_parameter_t& p) { p.m = 0; }, LBFGSERR_INVALID_M},
    {"m < 0", 3, [](lbfgs_parameter_t& p) { p.m = -4; }, LBFGSERR_INVALID_M},
};

// A rejected record obtains, evaluates and prints nothing and leaves x and
// the result target alone.
void expect_rejected(int n, lbfgs_parameter_t p, int code) {
    // The point has three entries even when n is passed as 0, so the check that x is untouched
    // works the same for every row.
    test_problem problem{quadratic(A3, c3)};
    std::vector<double> x = {0.25, 0.5, 0.75};
    // An arbitrary marker: a rejected call must not write to the result target, so exactly this
    // value has to come back.
    double fx = 42.0;
    clear_console();
    EXPECT_EQ(lbfgs(n, x.data(), &fx, evaluate_problem, record_progress, &problem, &p), code);
    EXPECT_EQ(problem.evaluations, 0);
    EXPECT_TRUE(problem.calls.empty());
    EXPECT_EQ(x, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(fx, 42.0);
    EXPECT_EQ(console_output(), "");
}

TEST(LbfgsSettings, EachCheckReportsItsCode) {
    for (const check_case& c : checks_in_order) {
        SCOPED_TRACE(c.name);
        lbfgs_parameter_t p = default_parameters();
        c.spoil(p);
        expect_rejected(c.n, p, c.code);
    }
}

// Tries each pair of rows, 22 * 21 / 2 = 231 in total, and expects the code of the row that comes
// earlier in the table. Reordering the table or the checks inside lbfgs therefore breaks this
// test.
TEST(LbfgsSettings, TheFirstFailingCheckWins) {
    for (size_t i = 0; i < checks_in_order.size(); ++i) {
        for (size_t j = i + 1; j < checks_in_order.size(); ++j) {
            const check_case& first = checks_in_order[i];
            const check_case& later = checks_in_order[j];
            SCOPED_TRACE(std::string(first.name) + " and " + later.name);
            lbfgs_parameter_t p = default_parameters();
            // The later row goes first so that the earlier one wins where both write the same
            // field. For "wolfe = ftol" with "unknown selector" the record must end with selector
            // 2, not 4, to expect the Wolfe code.
            later.spoil(p);
            first.spoil(p);
            // The row with n = 0 differs from the others in n alone, so the minimum keeps its
            // error in a pair, while the remaining pairs stay at 3.
            expect_rejected(std::min(first.n, later.n), p, first.code);
        }
    }
}

// Complements the rejection table: values that sit exactly on a limit must get past the checks.
// The code column is unused here and holds 0.
TEST(LbfgsSettings, ValuesOnTheBoundariesAreAccepted) {
    const std::vector<check_case> boundaries = {
        {"epsilon = 0", 3, [](lbfgs_parameter_t& p) { p.epsilon = 0.0; }, 0},
        {"delta = 0 with past = 1", 3,
         [](lbfgs_parameter_t& p) {
             p.delta = 0.0;
             // Turns the decrease test on, so that delta is really used. With delta = 0 the
             // condition "fall < delta" holds on a rise but not on an unchanged objective.
             p.past = 1;
         },
         0},
        {"min_step = 0", 3, [](lbfgs_parameter_t& p) { p.min_step = 0.0; }, 0},
        {"max_step = min_step", 3, [](lbfgs_parameter_t& p) { p.max_step = p.min_step; }, 0},
        {"ftol = 0", 3, [](lbfgs_parameter_t& p) { p.ftol = 0.0; }, 0},
        {"gtol = 0", 3, [](lbfgs_parameter_t& p) { p.gtol = 0.0; }, 0},
        {"xtol = 0", 3, [](lbfgs_parameter_t& p) { p.xtol = 0.0; }, 0},
        {"max_linesearch = 1", 3, [](lbfgs_parameter_t& p) { p.max_linesearch = 1; }, 0},
        {"orthantwise range empty at n", 3,
         [](lbfgs_parameter_t& p) {
             p.orthantwise_c = 1.0;
             p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
             // A start equal to n gives the empty range [3, 3), which is legal; the rejection
             // table uses 4 for the first value beyond it.
             p.orthantwise_start = 3;
         },
         0},
        {"orthantwise_end = n", 3,
         [](lbfgs_parameter_t& p) {
             p.orthantwise_c = 1.0;
             p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
             p.orthantwise_end = 3;
         },
         0},
        {"m = 1", 3, [](lbfgs_parameter_t& p) { p.m = 1; }, 0},
    };
    for (const check_case& c : boundaries) {
        SCOPED_TRACE(c.name);
        lbfgs_parameter_t p = default_parameters();
        c.spoil(p);
        test_problem problem{quadratic(A3, c3)};
        const run_result r = run(problem, {0.0, 0.0, 0.0}, &p);
        // The run need not succeed, since a single line-search trial may be too few, for instance.
        // It is enough that the status lies above this code and that the objective was evaluated.
        EXPECT_GT(r.status, LBFGSERR_INVALID_ORTHANTWISE_END);
        EXPECT_GE(problem.evaluations, 1);
    }
}

TEST(LbfgsSettings, NullRecordRunsLikeTheDefaults) {
    test_problem with_null{rosenbrock()};
    const run_result a = run(with_null, rosenbrock_start, nullptr);
    // Copied now because the second run clears the captured text.
    const std::string console_a = console_output();

    lbfgs_parameter_t p = default_parameters();
    test_problem with_defaults{rosenbrock()};
    const run_result b = run(with_defaults, rosenbrock_start, &p);

    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.fx, b.fx);
    // Equal step lists mean that both runs took the same path, evaluation by evaluation, which is
    // stronger than agreeing on the final point.
    EXPECT_EQ(with_null.steps, with_defaults.steps);
    EXPECT_EQ(with_null.calls.size(), with_defaults.calls.size());
    EXPECT_EQ(console_a, console_output());
}

TEST(LbfgsSettings, TheCallersRecordIsNotChanged) {
    lbfgs_parameter_t p = default_parameters();
    // Uses the L1 mode with the end left at -1, because that is the setting lbfgs has to resolve
    // to n. Writing the resolved 3 back into the caller's record would show up in the comparisons
    // below.
    p.orthantwise_c = 0.5;
    p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
    const lbfgs_parameter_t before = p;
    test_problem problem{quadratic(A3, c3)};
    run(problem, {0.0, 0.0, 0.0}, &p);
    // Field by field: the record's padding bytes are never set, so comparing
    // its bytes would read uninitialised memory.
    const auto fields = [](const lbfgs_parameter_t& s) {
        return std::make_tuple(s.m, s.epsilon, s.past, s.delta, s.max_iterations, s.linesearch,
                               s.max_linesearch, s.min_step, s.max_step, s.ftol, s.wolfe, s.gtol,
                               s.xtol, s.orthantwise_c, s.orthantwise_start, s.orthantwise_end);
    };
    EXPECT_EQ(fields(p), fields(before));
    EXPECT_EQ(p.orthantwise_end, -1);
}

// ---------------------------------------------------------------- minimising

struct minimiser_case {
    const char* name;
    objective_t objective;
    std::vector<double> start;
    std::vector<double> minimiser;
    // Values of the linesearch field to try: 0 is More-Thuente, 1 Armijo, 2 Wolfe and 3 strong
    // Wolfe backtracking.
    std::vector<int> selectors;
};

// Armijo backtracking does not test curvature, so on a non-convex objective a
// pair with y's < 0 can turn the next direction uphill; it is run on the
// convex quadratic only.
const std::vector<minimiser_case>& minimiser_cases() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<minimiser_case> cases = {
        {"quadratic", quadratic(A3, c3, 5.0), {0.0, 0.0, 0.0}, c3, {0, 1, 2, 3}},
        {"Rosenbrock", rosenbrock(), rosenbrock_start, {1.0, 1.0}, {0, 2, 3}},
        {"Rosenbrock in 4 variables", rosenbrock(), {-1.2, 1.0, 0.5, -0.7}, {1, 1, 1, 1},
         {0, 2, 3}},
    };
    return cases;
}

TEST(LbfgsMinimise, EverySelectorReachesTheMinimiser) {
    for (const minimiser_case& c : minimiser_cases()) {
        for (int selector : c.selectors) {
            SCOPED_TRACE(std::string(c.name) + ", selector " + std::to_string(selector));
            lbfgs_parameter_t p = default_parameters();
            p.linesearch = selector;
            // Tight enough for the 1e-7 check on x. The smallest curvature of Rosenbrock's
            // function at its minimiser is about 0.4, so a gradient norm near 1e-9 puts x within a
            // few 1e-9 of it.
            p.epsilon = 1e-9;
            test_problem problem{c.objective};
            const run_result r = run(problem, c.start, &p);
            EXPECT_EQ(r.status, LBFGS_SUCCESS);
            EXPECT_LT(inf_norm_distance(r.x, c.minimiser), 1e-7);
            const std::vector<double> g = gradient_at(c.objective, r.x);
            // Repeats the convergence test on the returned point, with a freshly computed
            // gradient: its norm relative to the norm of x, where the latter counts as at least 1.
            EXPECT_LE(norm2(g) / std::max(1.0, norm2(r.x)), p.epsilon);
            // Exact equality shows that the reported objective belongs to the returned point and
            // not to some other trial of the line search.
            EXPECT_EQ(r.fx, value_at(c.objective, r.x));
        }
    }
}

TEST(LbfgsMinimise, AnyMemorySizeReachesTheMinimiser) {
    // Covers both extremes of the correction memory: a single pair that is replaced at each
    // update, and 20 pairs, far more than the four variables.
    for (int m : {1, 2, 3, 6, 20}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        lbfgs_parameter_t p = default_parameters();
        p.m = m;
        p.epsilon = 1e-9;
        test_problem problem{rosenbrock()};
        const run_result r = run(problem, {-1.2, 1.0, 0.5, -0.7}, &p);
        EXPECT_EQ(r.status, LBFGS_SUCCESS);
        EXPECT_LT(inf_norm_distance(r.x, {1, 1, 1, 1}), 1e-7);
    }
}

// d = -H g with H built densely from gamma * I by the BFGS inverse update over
// the given pairs, oldest first.
std::vector<double> dense_lbfgs_direction(const std::vector<std::vector<double>>& s,
                                          const std::vector<std::vector<double>>& y,
                                          const std::vector<double>& g) {
    const size_t n = g.size();
    const std::vector<double>& s_new = s.back();
    const std::vector<double>& y_new = y.back();
    // Scales the initial matrix with the newest pair, although the updates below start from the
    // oldest. At least one pair must be given, and the newest y must not be zero.
    const double gamma = dot(s_new, y_new) / dot(y_new, y_new);
    std::vector<double> H(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) H[i * n + i] = gamma;
    for (size_t p = 0; p < s.size(); ++p) {
        // In one dimension with s = 2 and y = 4, rho is 1/8, V is 1 - 4 * 2 / 8 = 0, and the new H
        // is 4 / 8 = 0.5, the secant value s / y. The product s'y must not be zero.
        const double rho = 1.0 / dot(s[p], y[p]);
        // V = I - rho y s', H = V' H V + rho s s'.
        std::vector<double> V(n * n), HV(n * n, 0.0), next(n * n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            // The comparison (i == j) converts to 1 or 0 and so supplies the identity matrix.
            for (size_t j = 0; j < n; ++j) V[i * n + j] = (i == j) - rho * y[p][i] * s[p][j];
        }
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                for (size_t l = 0; l < n; ++l) HV[i * n + j] += H[i * n + l] * V[l * n + j];
            }
        }
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                // V is read with its indices swapped, as V[l * n + i], which gives the product
                // with the transpose without building it.
                for (size_t l = 0; l < n; ++l) next[i * n + j] += V[l * n + i] * HV[l * n + j];
                next[i * n + j] += rho * s[p][i] * s[p][j];
            }
        }
        H = next;
    }
    std::vector<double> d(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) d[i] -= H[i * n + j] * g[j];
    }
    return d;
}

// Recovers each search direction from the recorded iterates, as the move divided by the accepted
// step, and compares it with a dense matrix computation that shares no code with the optimiser's
// pair storage.
TEST(LbfgsMinimise, DirectionsFollowTheLastMPairs) {
    const objective_t f = rosenbrock();
    const std::vector<double> start = {-1.2, 1.0, 0.5, -0.7};
    for (int m : {1, 2, 3}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        lbfgs_parameter_t p = default_parameters();
        p.m = m;
        // Ten iterations are more than the largest m tried here, so old pairs must be dropped and
        // their slots reused several times.
        p.max_iterations = 10;
        test_problem problem{f};
        run(problem, start, &p);
        // Fatal on purpose: a shorter run would silently check fewer directions.
        ASSERT_EQ(problem.calls.size(), 10u);

        // Slot 0 is the start and slot k the point after iteration k. Since calls begins at
        // iteration 1, calls[k] describes the move from X[k] to X[k + 1].
        std::vector<std::vector<double>> X = {start}, G = {gradient_at(f, start)};
        for (const progress_call& c : problem.calls) {
            X.push_back(c.x);
            G.push_back(c.g);
        }
        // Iteration k + 1 steps from X[k] along the direction of pairs 1 .. k.
        for (size_t k = 1; k + 1 < X.size(); ++k) {
            std::vector<std::vector<double>> s, y;
            // Picks the last m pairs, or as many as exist. For m = 3, k = 5 uses pairs 3, 4 and 5,
            // while k = 2 uses pairs 1 and 2. The comparison comes first because k - m + 1 is
            // unsigned and would wrap around for a small k.
            for (size_t j = (k > size_t(m) ? k - m + 1 : 1); j <= k; ++j) {
                std::vector<double> sj(4), yj(4);
                for (int i = 0; i < 4; ++i) {
                    sj[i] = X[j][i] - X[j - 1][i];
                    yj[i] = G[j][i] - G[j - 1][i];
                }
                s.push_back(sj);
                y.push_back(yj);
            }
            const std::vector<double> expected = dense_lbfgs_direction(s, y, G[k]);
            const double step = problem.calls[k].step;
            for (int i = 0; i < 4; ++i) {
                const double taken = (X[k + 1][i] - X[k][i]) / step;
                // The tolerance scales with the length of the direction, because subtracting
                // nearby iterates loses digits and the division by the step magnifies that loss.
                EXPECT_NEAR(taken, expected[i], 1e-6 * norm2(expected)) << "iteration " << k + 1;
            }
        }
    }
}

// ---------------------------------------------------------------- orthant-wise

// Closed-form minimiser of 0.5 * sum a_i (x_i - c_i)^2 + lambda * sum |x_i|
// over [start, end): soft-thresholding of c_i by lambda / a_i inside it.
std::vector<double> separable_lasso_solution(const std::vector<double>& a,
                                             const std::vector<double>& c, double lambda,
                                             int start, int end) {
    // Coordinates outside the range carry no penalty, so their minimiser is c_i itself.
    std::vector<double> x = c;
    for (int i = start; i < end; ++i) {
        // For a = 2, c = -2 and lambda = 1 this is 2 - 0.5 = 1.5, and the sign of c makes the
        // solution -1.5. For a = 1 and c = 0.3 it is -0.7, so the solution is 0.
        const double shrunk = std::fabs(c[i]) - lambda / a[i];
        x[i] = shrunk <= 0.0 ? 0.0 : std::copysign(shrunk, c[i]);
    }
    return x;
}

// An empty range sums to 0, which lets the same formula serve runs whose penalty covers no
// coordinate.
double l1_over(const std::vector<double>& x, int start, int end) {
    double sum = 0.0;
    for (int i = start; i < end; ++i) sum += std::fabs(x[i]);
    return sum;
}

void expect_lasso_solution(const run_result& r, const std::vector<double>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("x[" + std::to_string(i) + "]");
        // A zero of the solution must be hit exactly, not just approached, because the
        // orthant-wise method sets coordinates to zero instead of shrinking them towards it. The
        // non-zero coordinates get a small tolerance.
        if (expected[i] == 0.0) {
            EXPECT_EQ(r.x[i], 0.0);
        } else {
            EXPECT_NEAR(r.x[i], expected[i], 1e-8);
        }
    }
}

TEST(LbfgsOrthantwise, PartialRangeGivesTheSoftThresholdedMinimiser) {
    const std::vector<double> a = {1, 2, 1, 3, 1, 2};
    const std::vector<double> c = {0.3, -2.0, 0.5, 1.2, -0.1, 0.05};
    // Some signs are wrong on purpose. The fourth entry starts at -0.5, but where it is penalised
    // its minimiser is 1.2 - 1/3, about 0.87, so the run has to cross zero and change orthant.
    const std::vector<double> start = {0.5, -1.0, 1.0, -0.5, 2.0, 0.3};
    const double lambda = 1.0;
    struct range_case {
        // The end the reference solution uses, with -1 already replaced by the number of
        // variables.
        int start, end, resolved_end;
    };
    // The ranges are an inner part, all variables through -1, one coordinate, and the empty range
    // at n, for which the solution is simply c.
    for (const range_case& range : {range_case{1, 5, 5}, range_case{0, -1, 6},
                                    range_case{2, 3, 3}, range_case{6, -1, 6}}) {
        SCOPED_TRACE("range [" + std::to_string(range.start) + ", " +
                     std::to_string(range.end) + ")");
        lbfgs_parameter_t p = default_parameters();
        p.orthantwise_c = lambda;
        p.orthantwise_start = range.start;
        p.orthantwise_end = range.end;
        p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
        p.epsilon = 1e-10;
        const objective_t smooth = separable_quadratic(a, c);
        test_problem problem{smooth};
        const run_result r = run(problem, start, &p);
        EXPECT_EQ(r.status, LBFGS_SUCCESS);
        expect_lasso_solution(
            r, separable_lasso_solution(a, c, lambda, range.start, range.resolved_end));
        // The reported objective includes the L1 term over the range. It is compared to within a
        // few units in the last place, because the terms may be summed in a different order.
        EXPECT_DOUBLE_EQ(r.fx, value_at(smooth, r.x) +
                                   lambda * l1_over(r.x, range.start, range.resolved_end));
    }
}

// Minimiser of 0.5 (x - c)' A (x - c) + lambda * sum |x_i| by cyclic
// coordinate descent, an algorithm unrelated to the one under test.
std::vector<double> coordinate_descent_lasso(const std::vector<double>& A,
                                             const std::vector<double>& c, double lambda) {
    const size_t n = c.size();
    std::vector<double> b(n, 0.0), x(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        // b = A c, so the gradient of the smooth part is A x - b.
        for (size_t j = 0; j < n; ++j) b[i] += A[i * n + j] * c[j];
    }
    // A fixed, generous number of sweeps replaces a convergence test. Updated coordinates are used
    // at once by the following ones, and for a positive definite A this approaches the one
    // minimiser.
    for (int sweep = 0; sweep < 20000; ++sweep) {
        for (size_t i = 0; i < n; ++i) {
            // r is b_i less the pull of the other coordinates, and the best x_i is r
            // soft-thresholded by lambda and divided by A_ii. For r = 3, lambda = 0.8 and A_ii = 4
            // that is 2.2 / 4 = 0.55.
            double r = b[i];
            for (size_t j = 0; j < n; ++j) {
                if (j != i) r -= A[i * n + j] * x[j];
            }
            const double shrunk = std::fabs(r) - lambda;
            x[i] = shrunk <= 0.0 ? 0.0 : std::copysign(shrunk, r) / A[i * n + i];
        }
    }
    return x;
}

// Pseudo-gradient written from its definition.
std::vector<double> pseudo_gradient_of(const std::vector<double>& x,
                                       const std::vector<double>& g, double c, int start,
                                       int end) {
    std::vector<double> pg = g;
    for (int i = start; i < end; ++i) {
        // Away from zero |x_i| has a slope, so its sign decides. At zero the one-sided slopes g -
        // c and g + c are tested: with c = 0.8, g = -1 gives -0.2, g = 1 gives 0.2, and g = 0.5
        // gives 0 because neither direction descends.
        if (x[i] != 0.0) {
            pg[i] = g[i] + std::copysign(c, x[i]);
        } else if (g[i] + c < 0.0) {
            pg[i] = g[i] + c;
        } else if (g[i] - c > 0.0) {
            pg[i] = g[i] - c;
        } else {
            pg[i] = 0.0;
        }
    }
    return pg;
}

// Inside the L1 range no coordinate may move along its pseudo-gradient.
void expect_moves_against_the_pseudo_gradient(const std::vector<double>& start,
                                              const std::vector<progress_call>& calls,
                                              const objective_t& smooth, double c) {
    std::vector<double> x = start, g = gradient_at(smooth, start);
    // The penalty is taken to cover each coordinate from 0 to n, so this check suits runs with the
    // full range.
    const int n = static_cast<int>(start.size());
    for (const progress_call& call : calls) {
        const std::vector<double> pg = pseudo_gradient_of(x, g, c, 0, n);
        for (int i = 0; i < n; ++i) {
            // A product of zero passes, since a coordinate may stay where it is.
            EXPECT_LE((call.x[i] - x[i]) * pg[i], 0.0)
                << "x[" << i << "] in iteration " << call.k;
        }
        // Moves on to the recorded point and its smooth gradient, so the next call is judged from
        // where its iteration began.
        x = call.x;
        g = call.g;
    }
}

TEST(LbfgsOrthantwise, CoupledLassoMatchesCoordinateDescent) {
    const std::vector<double> A = {4, 1, 0.5, 0, 1, 3, 1, 0.5, 0.5, 1, 2, 0.3, 0, 0.5, 0.3, 1};
    const std::vector<double> c = {1.0, -0.3, 0.8, 0.2};
    const double lambda = 0.8;
    const std::vector<double> expected = coordinate_descent_lasso(A, c, lambda);
    // Guards the test data: with two zeros among four coordinates, both the exact-zero check and
    // the tolerance check are exercised.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), 0.0), 2);

    lbfgs_parameter_t p = default_parameters();
    p.orthantwise_c = lambda;
    p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
    p.epsilon = 1e-10;
    test_problem problem{quadratic(A, c)};
    // The third coordinate starts negative while its solution is positive, about 0.33, so this run
    // also has to change orthant.
    const std::vector<double> start = {0.5, 0.5, -0.5, 0.5};
    const run_result r = run(problem, start, &p);
    EXPECT_EQ(r.status, LBFGS_SUCCESS);
    expect_lasso_solution(r, expected);
    expect_moves_against_the_pseudo_gradient(start, problem.calls, problem.objective, lambda);
}

// ---------------------------------------------------------------- progress

TEST(LbfgsProgress, ReceivesThePointItsValuesAndTheStepTaken) {
    struct progress_case {
        const char* name;
        double c;
        int linesearch;
    };
    const objective_t smooth = quadratic(A3, c3);
    for (const progress_case& pc : {progress_case{"plain", 0.0, 0},
                                    progress_case{"orthant-wise", 0.7, 2}}) {
        SCOPED_TRACE(pc.name);
        lbfgs_parameter_t p = default_parameters();
        p.orthantwise_c = pc.c;
        p.linesearch = pc.linesearch;
        // Leaves the first coordinate unpenalised. In the plain case the setting has no effect on
        // the expected values, because the penalty weight is 0.
        p.orthantwise_start = 1;
        // An unusual value that is easy to recognise when the callback receives it. Since past
        // stays 0, the decrease test is off and obj_change must remain 0.
        p.delta = 0.125;
        test_problem problem{smooth};
        const run_result r = run(problem, {-1.0, 0.0, 0.0}, &p);
        EXPECT_EQ(r.status, LBFGS_SUCCESS);
        EXPECT_EQ(console_output(), prompt);
        ASSERT_FALSE(problem.calls.empty());

        // Starts at 1 for the evaluation at the starting point; each iteration then adds its
        // line-search trials. If the first search needs one trial, the count is 2 and its step is
        // steps[1].
        int evaluations = 1;
        for (size_t i = 0; i < problem.calls.size(); ++i) {
            const progress_call& call = problem.calls[i];
            SCOPED_TRACE("iteration " + std::to_string(i + 1));
            EXPECT_EQ(call.k, static_cast<int>(i + 1));
            EXPECT_EQ(call.n, 3);
            EXPECT_EQ(call.g, gradient_at(smooth, call.x));
            EXPECT_DOUBLE_EQ(call.fx, value_at(smooth, call.x) + pc.c * l1_over(call.x, 1, 3));
            EXPECT_EQ(call.obj_change, 0.0);
            EXPECT_EQ(call.delta, 0.125);
            EXPECT_DOUBLE_EQ(call.xnorm, norm2(call.x));
            // The callback gets the smooth gradient in g but the norm of the pseudo-gradient in
            // gnorm. With c = 0 the two gradients coincide, so one formula covers both cases.
            EXPECT_DOUBLE_EQ(call.gnorm, norm2(pseudo_gradient_of(call.x, call.g, pc.c, 1, 3)));
            ASSERT_GE(call.ls, 1);
            evaluations += call.ls;
            // The accepted step is the one of the search's last evaluation.
            EXPECT_EQ(call.step, problem.steps[evaluations - 1]);
        }
        EXPECT_EQ(problem.evaluations, evaluations);
        // The evaluation at the start belongs to no line search and is made with step 0.
        EXPECT_EQ(problem.steps[0], 0.0);
        EXPECT_EQ(r.x, problem.calls.back().x);
        EXPECT_EQ(r.fx, problem.calls.back().fx);
    }
}

TEST(LbfgsProgress, WithoutACallbackNothingIsPrinted) {
    test_problem problem{rosenbrock()};
    const run_result r = run(problem, rosenbrock_start, nullptr, false);
    EXPECT_EQ(r.status, LBFGS_SUCCESS);
    EXPECT_EQ(console_output(), "");
}

// A non-zero result, negative ones included, ends the run and becomes its status. The value 2 also
// prints the interruption message, while 7 and -5 leave the prompt alone on the console.
TEST(LbfgsProgress, ANonZeroResultEndsTheRunAtTheAcceptedPoint) {
    struct stop_case {
        int result, at;
        std::string console;
    };
    for (const stop_case& c : {stop_case{2, 1, prompt + interrupted}, stop_case{7, 1, prompt},
                               stop_case{2, 3, prompt + interrupted},
                               stop_case{-5, 2, prompt}}) {
        SCOPED_TRACE("result " + std::to_string(c.result) + " in iteration " +
                     std::to_string(c.at));
        test_problem problem{rosenbrock()};
        problem.progress_result = [&](int k) { return k == c.at ? c.result : 0; };
        const run_result r = run(problem, rosenbrock_start, nullptr);
        EXPECT_EQ(r.status, c.result);
        EXPECT_EQ(console_output(), c.console);
        ASSERT_EQ(problem.calls.size(), static_cast<size_t>(c.at));
        EXPECT_EQ(r.x, problem.calls.back().x);
        EXPECT_EQ(r.fx, problem.calls.back().fx);
        // The step taken before the callback ran is kept, even when the stop comes in the very
        // first iteration.
        EXPECT_NE(r.x, rosenbrock_start);
    }
}

// ---------------------------------------------------------------- stopping

TEST(LbfgsStopping, AZeroGradientStartEndsAtOnce) {
    for (bool with_progress : {true, false}) {
        test_problem problem{quadratic(A3, c3, 5.0)};
        // At c3 the gradient is exactly zero, so one evaluation settles the run and fx is just the
        // offset 5. No iteration takes place, so the prompt is absent even with a callback.
        const run_result r = run(problem, c3, nullptr, with_progress);
        EXPECT_EQ(r.status, LBFGS_ALREADY_MINIMIZED);
        EXPECT_EQ(problem.evaluations, 1);
        EXPECT_TRUE(problem.calls.empty());
        EXPECT_EQ(console_output(), "");
        EXPECT_EQ(r.x, c3);
        EXPECT_EQ(r.fx, 5.0);
    }
}

TEST(LbfgsStopping, DecreaseTestStopsAtTheFirstSmallFall) {
    struct decrease_case {
        int past;
        double delta;
    };
    const objective_t f = rosenbrock();
    for (const decrease_case& c : {decrease_case{1, 0.5}, decrease_case{2, 0.5},
                                   decrease_case{3, 1e-3}}) {
        SCOPED_TRACE("past " + std::to_string(c.past) + ", delta " + std::to_string(c.delta));
        lbfgs_parameter_t p = default_parameters();
        p.past = c.past;
        p.delta = c.delta;
        // Keeps the gradient test from ending the run before the decrease test does.
        p.epsilon = 0.0;
        test_problem problem{f};
        const run_result r = run(problem, rosenbrock_start, &p);

        // Objective after each iteration, the start in slot 0.
        std::vector<double> seen = {value_at(f, rosenbrock_start)};
        for (const progress_call& call : problem.calls) seen.push_back(call.fx);
        // Iteration number past is the first one with a value that many iterations back: for past
        // = 2 the first comparison is seen[0] against seen[2]. The loop then finds the first fall
        // below delta from the recorded objectives.
        size_t stop = c.past;
        while (stop < seen.size() && !(seen[stop - c.past] - seen[stop] < c.delta)) ++stop;
        ASSERT_LT(stop, seen.size());
        // Makes sure the data let at least one iteration pass before the stop.
        EXPECT_GT(stop, 1u);

        EXPECT_EQ(r.status, LBFGS_STOP);
        EXPECT_EQ(problem.calls.size(), stop);
        EXPECT_EQ(r.x, problem.calls.back().x);
        EXPECT_EQ(r.fx, seen[stop]);
        // A single decrease line is expected, that of the stopping iteration; the earlier
        // comparisons print nothing.
        EXPECT_EQ(console_output(),
                  prompt + decrease_line(static_cast<int>(stop), seen[stop],
                                         seen[stop - c.past] - seen[stop]) +
                      accuracy);
        // The progress call of iteration k sees the fall measured in k - 1.
        for (size_t k = 1; k <= stop; ++k) {
            const double measured =
                k - 1 >= size_t(c.past) ? seen[k - 1 - c.past] - seen[k - 1] : 0.0;
            // For past = 1 the third call reports seen[1] - seen[2]. Calls that come before any
            // comparison was made report 0.
            EXPECT_EQ(problem.calls[k - 1].obj_change, measured) << "iteration " << k;
        }
    }
}

TEST(LbfgsStopping, DecreaseTestStopsWhenTheObjectiveRises) {
    // f = -x^3 on x > 0 is concave: from 1 the first iteration falls from -1
    // to -8 at x = 2; the secant pair then turns the direction uphill, and the
    // orthant-wise search (tested along the step taken, with an empty L1
    // range) accepts the rise to -8/27 at x = 2/3.
    struct rise_case {
        double delta;
        size_t stop;
        std::string line;
    };
    // The first fall is -1 - (-8) = 7. It is not below 0.5 or 7.0, so those runs go on to
    // iteration 2, where the change is -8 + 8/27, about -7.7. With delta = 7.5 the first fall is
    // already small enough.
    for (const rise_case& c :
         {rise_case{0.5, 2, "\r Iteration 2: obj = -0.3, obj_change = -7.7,          "},
          rise_case{7.0, 2, "\r Iteration 2: obj = -0.3, obj_change = -7.7,          "},
          rise_case{7.5, 1, "\r Iteration 1: obj = -8.0, obj_change = 7.0,          "}}) {
        SCOPED_TRACE("delta " + std::to_string(c.delta));
        test_problem problem{[](const double* x, double* g, int) {
            // The gradient is -3 at x = 1 and -12 at x = 2, so s = 1 and y = -9. The next
            // direction is -(s / y) * g = -(12 / 9) = -4/3, which leads from 2 to 2/3.
            g[0] = -3.0 * x[0] * x[0];
            return -x[0] * x[0] * x[0];
        }};
        lbfgs_parameter_t p = default_parameters();
        p.orthantwise_c = 1.0;
        // With one variable, a start of 1 makes the L1 range empty: the orthant-wise search is
        // used, but no penalty enters the objective.
        p.orthantwise_start = 1;
        p.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
        // Raised so that the rise is accepted: the bound at x = 2/3 is -8 + 0.6 * (-12) * (-4/3) =
        // 1.6, above -8/27. The default 1e-4 would put it near -7.998 and reject the step. It must
        // stay below wolfe, 0.9 by default.
        p.ftol = 0.6;
        p.past = 1;
        p.delta = c.delta;
        const run_result r = run(problem, {1.0}, &p);

        EXPECT_EQ(r.status, LBFGS_STOP);
        ASSERT_EQ(problem.calls.size(), c.stop);
        EXPECT_EQ(problem.calls[0].x[0], 2.0);
        EXPECT_EQ(problem.calls[0].fx, -8.0);
        if (c.stop == 2) {
            EXPECT_NEAR(r.x[0], 2.0 / 3.0, 1e-12);
            EXPECT_NEAR(r.fx, -8.0 / 27.0, 1e-12);
            EXPECT_EQ(problem.calls[1].obj_change, 7.0);
        }
        EXPECT_EQ(console_output(), prompt + c.line + accuracy);
    }
}

TEST(LbfgsStopping, IterationLimit) {
    for (int limit : {1, 3}) {
        SCOPED_TRACE("max_iterations = " + std::to_string(limit));
        lbfgs_parameter_t p = default_parameters();
        p.max_iterations = limit;
        test_problem problem{rosenbrock()};
        const run_result r = run(problem, rosenbrock_start, &p);
        // The status is an error code, yet the last iteration counts in full: its callback ran,
        // and x and fx are those it was given.
        EXPECT_EQ(r.status, LBFGSERR_MAXIMUMITERATION);
        ASSERT_EQ(problem.calls.size(), static_cast<size_t>(limit));
        EXPECT_EQ(r.x, problem.calls.back().x);
        EXPECT_EQ(r.fx, problem.calls.back().fx);
        EXPECT_EQ(console_output(), prompt);
    }
}

// ---------------------------------------------------------------- failures

struct search_choice {
    const char* name;
    int linesearch;
    double orthantwise_c;
};

// The last entry repeats selector 2 with a non-zero penalty, which selects the separate
// orthant-wise search, so the failure tests cover five searches.
const std::vector<search_choice> all_searches = {
    {"More-Thuente", 0, 0.0},
    {"Armijo backtracking", 1, 0.0},
    {"Wolfe backtracking", 2, 0.0},
    {"strong Wolfe backtracking", 3, 0.0},
    {"orthant-wise backtracking", 2, 0.5},
};

lbfgs_parameter_t parameters_for(const search_choice& s) {
    lbfgs_parameter_t p = default_parameters();
    p.linesearch = s.linesearch;
    p.orthantwise_c = s.orthantwise_c;
    return p;
}

TEST(LbfgsFailure, AnUphillDirectionRestoresTheStartAndItsObjective) {
    // The callback reports the gradient with the wrong sign, so the search
    // walks uphill and its single trial is rejected.
    const objective_t f = quadratic(A3, c3, 5.0);
    const std::vector<double> start = {0.0, 0.0, 0.0};
    for (const search_choice& s : all_searches) {
        SCOPED_TRACE(s.name);
        test_problem problem{[&](const double* x, double* g, int n) {
            const double value = f(x, g, n);
            // Following -g now increases f, while the value returned stays the true one.
            for (int i = 0; i < n; ++i) g[i] = -g[i];
            return value;
        }};
        lbfgs_parameter_t p = parameters_for(s);
        p.max_linesearch = 1;
        const run_result r = run(problem, start, &p);
        EXPECT_EQ(r.status, LBFGSERR_MAXIMUMLINESEARCH);
        // One evaluation at the start and one rejected trial. The checks below then expect the
        // start and its objective back, not the trial's.
        EXPECT_EQ(problem.evaluations, 2);
        EXPECT_TRUE(problem.calls.empty());
        EXPECT_EQ(r.x, start);
        EXPECT_EQ(r.fx, value_at(f, start));
        EXPECT_EQ(console_output(), "");
    }
}

TEST(LbfgsFailure, ALaterFailureReturnsTheLastAcceptedPoint) {
    // From iteration 3 on every trial costs 1000 more, so no step is accepted.
    const objective_t f = rosenbrock();
    for (const search_choice& s : all_searches) {
        SCOPED_TRACE(s.name);
        bool raised = false;
        test_problem problem{[&](const double* x, double* g, int n) {
            return f(x, g, n) + (raised ? 1000.0 : 0.0);
        }};
        problem.progress_result = [&](int k) {
            // The callback runs after iteration 2 was accepted, so the jump first affects the
            // trials of iteration 3. The gradient stays as it was, which leaves no hint of the
            // jump to the search.
            raised = k == 2;
            return 0;
        };
        lbfgs_parameter_t p = parameters_for(s);
        const run_result r = run(problem, rosenbrock_start, &p);
        // The searches may give up for different reasons, so any negative status passes except the
        // iteration limit.
        EXPECT_LT(r.status, 0);
        EXPECT_NE(r.status, LBFGSERR_MAXIMUMITERATION);
        ASSERT_EQ(problem.calls.size(), 2u);
        EXPECT_EQ(r.x, problem.calls.back().x);
        EXPECT_EQ(r.fx, problem.calls.back().fx);
    }
}

TEST(LbfgsFailure, NonFiniteObjectivesEndEveryRun) {
    const objective_t f = quadratic(A3, c3);
    struct value_case {
        const char* name;
        double outside;     // objective where |x| > 2.5
        bool nan_gradient;  // gradient there
    };
    const std::vector<value_case> cases = {
        {"NaN", nan_value, false},
        {"+Inf", inf_value, false},
        {"-Inf", -inf_value, false},
        {"finite with NaN gradient", 1.0, true},
    };
    // No iteration limit is set, so a run that kept going on non-finite values could loop for
    // ever. The callback ends it with 99 after this many iterations, and the status check below
    // then fails.
    const int runaway = 10000;
    for (const search_choice& s : all_searches) {
        for (const value_case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            // The minimiser c3 lies outside the finite ball, so the searches
            // keep meeting the outside value.
            const objective_t bounded = [&](const double* x, double* g, int n) {
                const double value = f(x, g, n);
                // The start at the origin is inside the ball, so each run begins with a finite
                // value.
                if (norm2(std::vector<double>(x, x + n)) <= 2.5) return value;
                if (c.nan_gradient) {
                    // In the other cases g keeps the finite gradient of the quadratic, so just the
                    // objective value is abnormal there.
                    for (int i = 0; i < n; ++i) g[i] = nan_value;
                }
                return c.outside;
            };
            test_problem problem{bounded};
            problem.progress_result = [&](int k) { return k == runaway ? 99 : 0; };
            lbfgs_parameter_t p = parameters_for(s);
            const run_result r = run(problem, {0.0, 0.0, 0.0}, &p);
            EXPECT_NE(r.status, 99);
            EXPECT_TRUE(std::isfinite(r.fx));
            // Evaluating the bounded objective again at the returned point ties fx to that point;
            // together with the finiteness check this rules out a NaN or infinite outside value as
            // the result.
            EXPECT_EQ(r.fx, value_at(bounded, r.x) + s.orthantwise_c * l1_over(r.x, 0, 3));
        }
    }
}

TEST(LbfgsFailure, ANonFiniteStartEndsInTheFirstIteration) {
    for (const search_choice& s : all_searches) {
        for (double start_value : {nan_value, inf_value, -inf_value}) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(start_value));
            test_problem problem{[&](const double* x, double* g, int n) {
                // The gradient is finite and non-zero at the start, so the run cannot end as
                // already minimised and has to enter a line search.
                for (int i = 0; i < n; ++i) g[i] = x[i] - 1.0;
                return start_value;
            }};
            lbfgs_parameter_t p = parameters_for(s);
            const run_result r = run(problem, {0.0, 0.0}, &p);
            EXPECT_LT(r.status, 0);
            EXPECT_TRUE(problem.calls.empty());
            // Allows the starting evaluation and one full line search, 1 + 40 with the defaults,
            // so a second iteration's search cannot go unnoticed after a full first one.
            EXPECT_LE(problem.evaluations, 1 + p.max_linesearch);
            EXPECT_EQ(r.x, (std::vector<double>{0.0, 0.0}));
            // NaN differs from itself, so it is matched by kind first; the infinities can then be
            // compared directly.
            EXPECT_EQ(std::isnan(r.fx), std::isnan(start_value));
            if (!std::isnan(start_value)) {
                EXPECT_EQ(r.fx, start_value);
            }
        }
    }
}

// The workspace is released on the way out (the sanitizer and valgrind runs
// of these tests report a leak otherwise) and x keeps a usable point.
TEST(LbfgsFailure, AThrowingEvaluationPassesTheExceptionOn) {
    // 1 throws at the starting point, 2 in the first trial of the first line search, and 6 later
    // in the run.
    for (int throw_at : {1, 2, 6}) {
        SCOPED_TRACE(throw_at);
        const objective_t f = rosenbrock();
        test_problem problem{[&](const double* x, double* g, int n) {
            // evaluate_problem raises the counter before it calls this, so the first evaluation
            // already reads 1. The lambda refers to the problem it is stored in, which is fine
            // because it runs after construction is complete.
            if (problem.evaluations == throw_at) throw std::runtime_error("evaluation failed");
            return f(x, g, n);
        }};
        std::vector<double> x = {-1.2, 1.0};
        double fx = 0.0;
        EXPECT_THROW(lbfgs(2, x.data(), &fx, evaluate_problem, nullptr, &problem, nullptr),
                     std::runtime_error);
        EXPECT_EQ(problem.evaluations, throw_at);
        EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
    }
}

}  // namespace

// The package's own fits run without console messages and read the
// iteration count; everything else is lbfgs's run.
TEST(LbfgsRun, SilentRunMatchesLbfgsAndCountsIterations) {
    for (int past : {0, 2}) {
        lbfgs_parameter_t param = default_parameters();
        param.past = past;
        // The first round leaves the decrease test off; the second turns it on, so the silent run
        // is also compared on that way of stopping.
        param.delta = past ? 1e-3 : 0.0;
        test_problem loud{rosenbrock()};
        const run_result expected = run(loud, rosenbrock_start, &param);
        test_problem quiet{rosenbrock()};
        std::vector<double> x = rosenbrock_start;
        double fx = nan_value;
        // An impossible count, so a counter left unwritten fails the comparisons below.
        int iterations = -1;
        clear_console();
        // The argument false silences the console although a progress callback is given, so the
        // callback must still see each iteration.
        const int status = lbfgs_run(2, x.data(), &fx, evaluate_problem, record_progress, &quiet,
                                     &param, false, &iterations);
        EXPECT_EQ(console_output(), "");
        EXPECT_EQ(status, expected.status);
        EXPECT_EQ(x, expected.x);
        EXPECT_EQ(fx, expected.fx);
        EXPECT_EQ(quiet.evaluations, loud.evaluations);
        // The progress callback sees every completed iteration, numbered from 1.
        ASSERT_FALSE(quiet.calls.empty());
        EXPECT_EQ(iterations, quiet.calls.back().k);
        // Matching both the last k and the number of calls shows that no iteration was skipped or
        // reported twice.
        EXPECT_EQ(iterations, static_cast<int>(quiet.calls.size()));
    }
}

TEST(LbfgsRun, IterationsCountOnlySuccessfulLineSearches) {
    // A NaN objective fails the first line search: no iteration completes.
    test_problem problem{[](const double*, double* g, int n) {
        for (int i = 0; i < n; ++i) g[i] = 1.0;
        // The starting value is NaN as well, so no trial can count as a decrease. The counter has
        // to be 0 rather than its initial -1, and x must come back as it was.
        return nan_value;
    }};
    std::vector<double> x = {1.0, 2.0};
    double fx = 0.0;
    int iterations = -1;
    lbfgs_parameter_t param = default_parameters();
    const int status = lbfgs_run(2, x.data(), &fx, evaluate_problem, nullptr, &problem, &param,
                                 false, &iterations);
    EXPECT_LT(status, 0);
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(x, (std::vector<double>{1.0, 2.0}));
}

// The value 7 stands for a number returned by a progress callback, which gets one common name
// instead of a name of its own.
TEST(LbfgsRun, StatusNames) {
    const std::vector<std::pair<int, std::string>> names = {
        {LBFGS_SUCCESS, "LBFGS_SUCCESS"},
        {LBFGS_STOP, "LBFGS_STOP"},
        {LBFGSERR_ROUNDING_ERROR, "LBFGSERR_ROUNDING_ERROR"},
        {LBFGSERR_MAXIMUMITERATION, "LBFGSERR_MAXIMUMITERATION"},
        {LBFGSERR_INVALID_M, "LBFGSERR_INVALID_M"},
        {7, "LBFGS_STOPPED_BY_PROGRESS"}};
    for (const auto& [status, name] : names) EXPECT_EQ(lbfgs_status_name(status), name);
}
