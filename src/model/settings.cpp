/*
 * Stores named numbers with a parallel list of read marks. Every reader goes through take, which
 * sets the mark and throws if the name is absent, and then checks the value's form where it has
 * one. Call finish after the last read, since it reports whatever is still unmarked.
 */
#include "model/settings.h"

#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace {

// R's NA arrives as NaN.
std::string shown(double value)
{
    if (std::isnan(value)) return "NA";
    std::ostringstream text;
    text << std::setprecision(15) << value;
    return text.str();
}

}  // namespace

void setting_list::add(std::string name, double value)
{
    for (const auto& given : values_)
        if (given.first == name) throw std::invalid_argument("the setting '" + name + "' is given twice");
    // Both vectors grow together, because take and finish use one index for the two.
    values_.emplace_back(std::move(name), value);
    read_.push_back(false);
}

double setting_list::take(const std::string& name)
{
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i].first == name) {
            read_[i] = true;
            return values_[i].second;
        }
    }
    throw std::invalid_argument("the settings lack '" + name + "'");
}

double setting_list::number(const std::string& name) { return take(name); }

int setting_list::whole(const std::string& name, int lower)
{
    const double value = take(name);
    // The negated range also refuses NaN, and it keeps the cast to int within bounds.
    if (!(value >= lower && value <= INT_MAX) || std::floor(value) != value)
        throw std::invalid_argument(name + " must be a whole number >= " + std::to_string(lower) +
                                    ", not " + shown(value));
    return static_cast<int>(value);
}

bool setting_list::flag(const std::string& name)
{
    const double value = take(name);
    // NaN differs from both numbers, so NA is refused here.
    if (value != 0 && value != 1)
        throw std::invalid_argument(name + " must be TRUE or FALSE, not " + shown(value));
    return value == 1;
}

// Still throws when the setting is absent.
void setting_list::ignore(const std::string& name) { take(name); }

void setting_list::finish() const
{
    // Collects all unread names, so that one error lists them together.
    std::string unknown;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (!read_[i]) unknown += (unknown.empty() ? "'" : ", '") + values_[i].first + "'";
    if (!unknown.empty()) throw std::invalid_argument("unknown settings: " + unknown);
}
