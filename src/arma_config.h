// The one place that configures the matrix library; every source includes this
// header instead of RcppArmadillo.h or armadillo directly.
#ifndef POKAV_ARMA_CONFIG_H
#define POKAV_ARMA_CONFIG_H

// The matrix library announces each error on R's console output (Rprintf,
// through Rcpp::Rcout) as "\nerror: <message>" before it throws.
#define ARMA_PRINT_EXCEPTIONS
#define ARMA_CERR_STREAM Rcpp::Rcout

// 64-bit sizes and indices, so that a size beyond 32 bits is refused by the
// library's own size check instead of wrapping around.
#define ARMA_64BIT_WORD

// The matrix library keeps to one thread: the package's passes run on its
// own thread team (parallel/thread_team.h), and the kernels' numbers and
// thread use stay as they are.
#define ARMA_DONT_USE_OPENMP

#include <RcppArmadillo.h>

// Every size and bounds check of the matrix library stays on: the kernels
// rely on them to report arguments of the wrong shape.
#if defined(ARMA_NO_DEBUG)
#error "pokav must be built with the matrix library's checks on (ARMA_NO_DEBUG is defined)"
#endif

#endif
