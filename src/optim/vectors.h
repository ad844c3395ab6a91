// Loops over flat vectors of doubles shared by the optimiser's core and its
// line searches. Every sum runs in index order, so results are reproducible.
#ifndef POKAV_OPTIM_VECTORS_H
#define POKAV_OPTIM_VECTORS_H

#include <cmath>

inline double dot_product(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

inline double euclidean_norm(const double* a, int n) {
    return std::sqrt(dot_product(a, a, n));
}

// Sum of |x_i| for i in [start, end); an empty range gives 0.
inline double l1_norm(const double* x, int start, int end) {
    double sum = 0.0;
    for (int i = start; i < end; ++i) sum += std::fabs(x[i]);
    return sum;
}

inline void copy_vector(double* to, const double* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

#endif
