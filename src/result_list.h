#ifndef POKAV_RESULT_LIST_H
#define POKAV_RESULT_LIST_H

#include "arma_config.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

// The list result of the steps, drivers and fits, built without R objects:
// each element is a matrix (a column travels as an n x 1 matrix), a number,
// a logical, a string or a vector of strings (one per run of a path).
// The entry frame turns it into an R list; the list gets a names attribute
// unless every name is empty.
using list_value = std::variant<arma::mat, double, bool, std::string, std::vector<std::string>>;
using result_list = std::vector<std::pair<std::string, list_value>>;

#endif
