// Responses as R holds them, read in place: the person-major table of the
// fits built in one pass, and the scan behind the checks of the R functions,
// neither with a copy of R's matrix.
#ifndef POKAV_MODEL_RESPONSE_READING_H
#define POKAV_MODEL_RESPONSE_READING_H

#include "model/responses.h"

#include <cstddef>
#include <vector>

// An N x J matrix of R's doubles, integers or logicals, column by column as
// R stores it; NA is NaN for doubles and INT_MIN for the others.
struct response_matrix {
    enum class storage { doubles, integers, logicals };
    storage type = storage::doubles;
    const void* values = nullptr;
    std::size_t persons = 0;
    std::size_t items = 0;
};

// 0 and 1 (FALSE and TRUE) as they are, NA (and NaN) as missing_response;
// any other value is refused (std::invalid_argument) with its row and column.
response_table read_responses(const response_matrix& Y);

// What the R checks need to know, in one pass over the matrix.
struct response_scan {
    // The first entry (in R's column-major order) that is neither 0, 1 nor
    // NA: its 0-based row and column and its value; row = persons if none.
    std::size_t bad_row = 0, bad_column = 0;
    double bad_value = 0.0;
    std::size_t missing = 0;
    // Per item: the ones and the responses that are not missing.
    std::vector<double> ones, observed;
    // Per item: the first earlier item with the same responses (NA equal to
    // NA), and the first earlier one with the opposite responses (1 where it
    // has 0 and 0 where it has 1, NA where it has NA), 1-based, or 0.
    std::vector<double> copy_of, opposite_of;
};

response_scan scan_responses(const response_matrix& Y);

// The J x J counts (column-major) of persons with a 1 on both items, the
// ones of each item on the diagonal; missing responses count as 0. Whole
// numbers: the same in any order of addition.
std::vector<double> pair_counts(const response_matrix& Y);

#endif
