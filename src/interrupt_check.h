// Long loops listen to the user by counting their units of work and checking
// for a pending interrupt every `interval` of them. The check runs under
// R_ToplevelExec, so R never jumps over C++ frames: a pending interrupt
// leaves as Rcpp's interrupt exception, which unwinds the loop's objects and
// which the entry frame then hands to R. The check draws no random numbers
// and changes no value, so an uninterrupted loop computes what it would
// compute without it.
//
// user_interrupted() is the other way out, for a loop that keeps what it
// reached and says so in its result.
#ifndef POKAV_INTERRUPT_CHECK_H
#define POKAV_INTERRUPT_CHECK_H

#include "arma_config.h"

#include <cstdint>

// Whether the user asked R to stop, for a loop that keeps what it reached
// rather than unwind: consumes the request without leaving through R's
// error jump.
bool user_interrupted();

inline void check_interrupt_every(std::uint64_t interval, std::uint64_t& work_done)
{
    if (++work_done % interval == 0) Rcpp::checkUserInterrupt();
}

#endif
