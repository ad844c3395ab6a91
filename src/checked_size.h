// Counts and sizes that could otherwise wrap around or convert with undefined
// behaviour: each is checked first and refused with a message naming what it
// counts, as an exception that the entry frame turns into an R error.
#ifndef POKAV_CHECKED_SIZE_H
#define POKAV_CHECKED_SIZE_H

#include "arma_config.h"
#include "number_text.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>

// A count held in a double (a sum of mask entries, a dimension stored in a
// buffer), truncated towards zero. NaN, infinities, negative counts and
// counts beyond the int range are refused.
inline int checked_count(double value, const std::string& what)
{
    const double count = std::trunc(value);
    if (!(count >= 0 && count <= INT_MAX))
        throw std::invalid_argument(what + " must be a finite count from 0 to " +
                                    std::to_string(INT_MAX) + ", not " + r_number_text(value));
    return static_cast<int>(count);
}

// a*b and sums of sizes, refused when the exact result does not fit in the
// matrix library's 64-bit size.
inline arma::uword checked_product(arma::uword a, arma::uword b, const std::string& what)
{
    arma::uword product;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::length_error(what + " needs " + std::to_string(a) + " x " +
                                std::to_string(b) + " elements, more than a matrix can hold");
    return product;
}

inline arma::uword checked_sum(std::initializer_list<arma::uword> terms, const std::string& what)
{
    arma::uword sum = 0;
    for (const arma::uword term : terms)
        if (__builtin_add_overflow(sum, term, &sum))
            throw std::length_error(what + " needs more elements than a matrix can hold");
    return sum;
}

#endif
