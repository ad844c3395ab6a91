/*
 * Takes settings by name from a list of doubles; whole and flag throw std::invalid_argument on a
 * value that does not fit.
 */
#include "setting_list.h"

#include "number_text.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// R's NA arrives as NaN.
std::string shown(double value) { return std::isnan(value) ? "NA" : number_text(value); }

}  // namespace

void setting_list::add(std::string name, double value) { values_.add(std::move(name), value); }

double setting_list::number(const std::string& name) { return values_.take(name); }

int setting_list::whole(const std::string& name, int lower)
{
    const double value = values_.take(name);
    // The negated range test also refuses NaN, which fails every comparison, and keeps the cast
    // below in range: with lower 1, 0 and 2.5 throw, 3 passes.
    if (!(value >= lower && value <= INT_MAX) || std::floor(value) != value)
        throw std::invalid_argument(name + " must be a whole number >= " + std::to_string(lower) +
                                    ", not " + shown(value));
    return static_cast<int>(value);
}

bool setting_list::flag(const std::string& name)
{
    const double value = values_.take(name);
    // NaN equals neither 0 nor 1, so NA throws too.
    if (value != 0 && value != 1)
        throw std::invalid_argument(name + " must be TRUE or FALSE, not " + shown(value));
    return value == 1;
}

// Taking the value counts as reading it, so finish() accepts the name.
void setting_list::ignore(const std::string& name) { values_.take(name); }

void setting_list::finish() const { values_.finish(); }
