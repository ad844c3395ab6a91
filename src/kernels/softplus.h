#ifndef POKAV_KERNELS_SOFTPLUS_H
#define POKAV_KERNELS_SOFTPLUS_H

#include <cmath>

// log(exp(eta) + 1), computed literally so that ordinary values are
// reproduced bit for bit; where exp(eta) overflows the term equals eta to
// double precision, so that exact limit is returned instead of +Inf.
inline double softplus(double eta)
{
    const double e = std::exp(eta);
    return std::isinf(e) ? eta : std::log(e + 1.0);
}

#endif
