// Step-length searches of the optimiser: backtracking (Armijo, Wolfe, strong
// Wolfe), its orthant-wise form, and the More-Thuente search with its
// safeguarded trial-interval update.
#include "optim/linesearch.h"

#include <algorithm>
#include <cmath>

#include "optim/vectors.h"

namespace {

// Sufficient decrease as every search accepts it. A non-finite objective never
// passes, so an accepted point always has a finite objective and a run that
// meets NaN or infinity ends with the search's failure code.
bool sufficient_decrease(double f, double ftest) {
    return std::isfinite(f) && f <= ftest;
}

// x = xp + step * d.
void form_trial_point(double* x, const double* xp, const double* d, double step, int n) {
    for (int i = 0; i < n; ++i) x[i] = xp[i] + step * d[i];
}

double evaluate(const callback_data* cd, const double* x, double* g, int n, double step) {
    return cd->proc_evaluate(cd->instance, x, g, n, step);
}

// Minimiser of the cubic through (u, fu, du) and (v, fv, dv).
double cubic_minimizer(double u, double fu, double du, double v, double fv, double dv) {
    const double delta = v - u;
    const double theta = 3.0 * (fu - fv) / delta + du + dv;
    const double s = std::max(std::max(std::fabs(theta), std::fabs(du)), std::fabs(dv));
    const double a = theta / s;
    double gamma = s * std::sqrt(a * a - (du / s) * (dv / s));
    if (v < u) gamma = -gamma;
    const double p = gamma - du + theta;
    const double q = gamma - du + gamma + dv;
    return u + (p / q) * delta;
}

// As cubic_minimizer, but falls back to a bound of [tmin, tmax] when the cubic
// has no minimiser on the far side of v.
double guarded_cubic_minimizer(double u, double fu, double du, double v, double fv, double dv,
                               double tmin, double tmax) {
    const double delta = v - u;
    const double theta = 3.0 * (fu - fv) / delta + du + dv;
    const double s = std::max(std::max(std::fabs(theta), std::fabs(du)), std::fabs(dv));
    const double a = theta / s;
    double gamma = s * std::sqrt(std::max(0.0, a * a - (du / s) * (dv / s)));
    if (u < v) gamma = -gamma;
    const double p = gamma - dv + theta;
    const double q = gamma - dv + gamma + du;
    const double r = p / q;
    if (r < 0.0 && gamma != 0.0) return v - r * delta;
    if (a < 0.0) return tmax;
    return tmin;
}

// Minimiser of the quadratic through (u, fu) and (v, fv) with slope du at u.
double quadratic_minimizer(double u, double fu, double du, double v, double fv) {
    return u + du / ((fu - fv) / (v - u) + du) * 0.5 * (v - u);
}

// Zero of the secant through the slopes du at u and dv at v.
double secant_minimizer(double u, double du, double v, double dv) {
    return v + dv / (dv - du) * (u - v);
}

// One update of the interval of uncertainty [x, y] with the trial t, and the
// next trial step in *t. Returns 0, or a status code when the bracketed trial
// is inconsistent (then nothing changes).
int update_trial_interval(double* x, double* fx, double* dx, double* y, double* fy, double* dy,
                          double* t, double ft, double dt, double tmin, double tmax,
                          bool* brackt) {
    const bool dsign = dt * (*dx / std::fabs(*dx)) < 0.0;

    if (*brackt) {
        if (*t <= std::min(*x, *y) || std::max(*x, *y) <= *t) return LBFGSERR_OUTOFINTERVAL;
        if (0.0 <= *dx * (*t - *x)) return LBFGSERR_INCREASEGRADIENT;
        if (tmax < tmin) return LBFGSERR_INCORRECT_TMINMAX;
    }

    const bool higher = *fx < ft;
    bool bound;
    double newt;
    if (higher) {
        *brackt = true;
        bound = true;
        const double mc = cubic_minimizer(*x, *fx, *dx, *t, ft, dt);
        const double mq = quadratic_minimizer(*x, *fx, *dx, *t, ft);
        newt = std::fabs(mc - *x) < std::fabs(mq - *x) ? mc : mc + 0.5 * (mq - mc);
    } else if (dsign) {
        *brackt = true;
        bound = false;
        const double mc = cubic_minimizer(*x, *fx, *dx, *t, ft, dt);
        const double mq = secant_minimizer(*x, *dx, *t, dt);
        newt = std::fabs(mc - *t) > std::fabs(mq - *t) ? mc : mq;
    } else if (std::fabs(dt) < std::fabs(*dx)) {
        bound = true;
        const double mc = guarded_cubic_minimizer(*x, *fx, *dx, *t, ft, dt, tmin, tmax);
        const double mq = secant_minimizer(*x, *dx, *t, dt);
        if (*brackt) {
            newt = std::fabs(*t - mc) < std::fabs(*t - mq) ? mc : mq;
        } else {
            newt = std::fabs(*t - mc) > std::fabs(*t - mq) ? mc : mq;
        }
    } else {
        bound = false;
        if (*brackt) {
            newt = cubic_minimizer(*t, ft, dt, *y, *fy, *dy);
        } else {
            newt = *x < *t ? tmax : tmin;
        }
    }

    if (higher) {
        *y = *t;
        *fy = ft;
        *dy = dt;
    } else {
        if (dsign) {
            *y = *x;
            *fy = *fx;
            *dy = *dx;
        }
        *x = *t;
        *fx = ft;
        *dx = dt;
    }

    newt = std::min(newt, tmax);
    newt = std::max(newt, tmin);

    if (*brackt && bound) {
        const double mq = *x + 0.66 * (*y - *x);
        newt = *x < *y ? std::min(newt, mq) : std::max(newt, mq);
    }

    *t = newt;
    return 0;
}

}  // namespace

int line_search_backtracking(int n, double* x, double* f, double* g, const double* d,
                             double* step, const double* xp, const double*, double*,
                             const callback_data* cd, const lbfgs_parameter_t* param) {
    if (*step <= 0.0) return LBFGSERR_INVALIDPARAMETERS;

    // g still holds the gradient at xp.
    const double dginit = dot_product(g, d, n);
    if (0.0 < dginit) return LBFGSERR_INCREASEGRADIENT;

    const double finit = *f;
    const double dgtest = param->ftol * dginit;
    int count = 0;

    for (;;) {
        form_trial_point(x, xp, d, *step, n);
        *f = evaluate(cd, x, g, n, *step);
        ++count;

        double width;
        if (!sufficient_decrease(*f, finit + *step * dgtest)) {
            width = 0.5;
        } else {
            if (param->linesearch == LBFGS_LINESEARCH_BACKTRACKING_ARMIJO) return count;
            const double dg = dot_product(g, d, n);
            if (dg < param->wolfe * dginit) {
                width = 2.1;
            } else {
                if (param->linesearch == LBFGS_LINESEARCH_BACKTRACKING_WOLFE) return count;
                if (dg > -param->wolfe * dginit) {
                    width = 0.5;
                } else {
                    return count;
                }
            }
        }

        if (*step < param->min_step) return LBFGSERR_MINIMUMSTEP;
        if (*step > param->max_step) return LBFGSERR_MAXIMUMSTEP;
        if (count >= param->max_linesearch) return LBFGSERR_MAXIMUMLINESEARCH;

        *step *= width;
    }
}

int line_search_backtracking_owlqn(int n, double* x, double* f, double* g, const double* d,
                                   double* step, const double* xp, const double* gp,
                                   double* w, const callback_data* cd,
                                   const lbfgs_parameter_t* param) {
    if (*step <= 0.0) return LBFGSERR_INVALIDPARAMETERS;

    const int start = param->orthantwise_start;
    const int end = param->orthantwise_end;

    // The orthant of xp; a zero coordinate takes the side the pseudo-gradient
    // points away from.
    for (int i = 0; i < n; ++i) w[i] = xp[i] != 0.0 ? xp[i] : -gp[i];

    const double finit = *f;
    int count = 0;

    for (;;) {
        form_trial_point(x, xp, d, *step, n);
        for (int i = start; i < end; ++i) {
            if (x[i] * w[i] <= 0.0) x[i] = 0.0;
        }

        *f = evaluate(cd, x, g, n, *step);
        *f = *f + param->orthantwise_c * l1_norm(x, start, end);
        ++count;

        double dgtest = 0.0;
        for (int i = 0; i < n; ++i) dgtest += (x[i] - xp[i]) * gp[i];

        if (sufficient_decrease(*f, finit + param->ftol * dgtest)) return count;

        if (*step < param->min_step) return LBFGSERR_MINIMUMSTEP;
        if (*step > param->max_step) return LBFGSERR_MAXIMUMSTEP;
        if (count >= param->max_linesearch) return LBFGSERR_MAXIMUMLINESEARCH;

        *step *= 0.5;
    }
}

int line_search_morethuente(int n, double* x, double* f, double* g, const double* d,
                            double* step, const double* xp, const double*, double*,
                            const callback_data* cd, const lbfgs_parameter_t* param) {
    if (*step <= 0.0) return LBFGSERR_INVALIDPARAMETERS;

    // g still holds the gradient at xp.
    const double dginit = dot_product(g, d, n);
    if (0.0 < dginit) return LBFGSERR_INCREASEGRADIENT;

    bool brackt = false;
    bool stage1 = true;
    int uinfo = 0;
    int count = 0;
    const double finit = *f;
    const double dgtest = param->ftol * dginit;
    double width = param->max_step - param->min_step;
    double prev_width = 2.0 * width;

    // stx: the best step so far; sty: the other end of the interval.
    double stx = 0.0, fx = finit, dgx = dginit;
    double sty = 0.0, fy = finit, dgy = dginit;
    double stmin, stmax;

    for (;;) {
        if (brackt) {
            stmin = std::min(stx, sty);
            stmax = std::max(stx, sty);
        } else {
            stmin = stx;
            stmax = *step + 4.0 * (*step - stx);
        }

        if (*step < param->min_step) *step = param->min_step;
        if (*step > param->max_step) *step = param->max_step;

        // Nothing better can come from this interval: take the best step.
        if (brackt && (*step <= stmin || stmax <= *step || param->max_linesearch <= count + 1 ||
                       uinfo != 0 || stmax - stmin <= param->xtol * stmax)) {
            *step = stx;
        }

        form_trial_point(x, xp, d, *step, n);
        *f = evaluate(cd, x, g, n, *step);
        const double dg = dot_product(g, d, n);
        const double ftest1 = finit + *step * dgtest;
        ++count;

        if (brackt && (*step <= stmin || stmax <= *step || uinfo != 0)) {
            return LBFGSERR_ROUNDING_ERROR;
        }
        if (*step == param->max_step && *f <= ftest1 && dg <= dgtest) {
            return LBFGSERR_MAXIMUMSTEP;
        }
        if (*step == param->min_step && (ftest1 < *f || dgtest <= dg)) {
            return LBFGSERR_MINIMUMSTEP;
        }
        if (brackt && stmax - stmin <= param->xtol * stmax) return LBFGSERR_WIDTHTOOSMALL;
        if (param->max_linesearch <= count) return LBFGSERR_MAXIMUMLINESEARCH;
        if (sufficient_decrease(*f, ftest1) && std::fabs(dg) <= param->gtol * (-dginit)) {
            return count;
        }

        if (stage1 && *f <= ftest1 && std::min(param->ftol, param->gtol) * dginit <= dg) {
            stage1 = false;
        }

        if (stage1 && ftest1 < *f && *f <= fx) {
            // Work on psi(a) = f(a) - a * dgtest, which the first stage minimises.
            const double fm = *f - *step * dgtest;
            double fxm = fx - stx * dgtest;
            double fym = fy - sty * dgtest;
            const double dgm = dg - dgtest;
            double dgxm = dgx - dgtest;
            double dgym = dgy - dgtest;

            uinfo = update_trial_interval(&stx, &fxm, &dgxm, &sty, &fym, &dgym, step, fm, dgm,
                                          stmin, stmax, &brackt);

            fx = fxm + stx * dgtest;
            fy = fym + sty * dgtest;
            dgx = dgxm + dgtest;
            dgy = dgym + dgtest;
        } else {
            uinfo = update_trial_interval(&stx, &fx, &dgx, &sty, &fy, &dgy, step, *f, dg, stmin,
                                          stmax, &brackt);
        }

        // Bisect when the interval does not shrink fast enough.
        if (brackt) {
            if (0.66 * prev_width <= std::fabs(sty - stx)) *step = stx + 0.5 * (sty - stx);
            prev_width = width;
            width = std::fabs(sty - stx);
        }
    }
}
