// A double as error messages show it. The messages are matched by tests and
// read by users, so each spelling is kept exactly where it is used.
#ifndef POKAV_NUMBER_TEXT_H
#define POKAV_NUMBER_TEXT_H

#include <cmath>
#include <sstream>
#include <string>

// 15 significant digits, with the stream's own spelling of nan and inf.
inline std::string number_text(double value)
{
    std::ostringstream text;
    text.precision(15);
    text << value;
    return text.str();
}

// The same digits, with non-finite values spelled as R prints them.
inline std::string r_number_text(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    return number_text(value);
}

#endif
