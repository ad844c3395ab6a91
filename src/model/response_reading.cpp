#include "model/response_reading.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {

// Distinct from 0, 1 and missing_response, so one byte tells the four cases apart.
constexpr std::uint8_t not_a_response = 2;

// One test that nearly always passes, not a test per value: 0s and 1s come
// in no order that a branch could predict. y*(y - 1) is 0 only at 0 and 1
// (y - 1 is exact near 1, and no other product rounds to 0).
std::uint8_t code_of(double y)
{
    if (y * (y - 1.0) == 0.0) return static_cast<std::uint8_t>(y);
    return std::isnan(y) ? missing_response : not_a_response;
}

std::uint8_t code_of(int y)
{
    if (static_cast<unsigned>(y) <= 1u) return static_cast<std::uint8_t>(y);
    return y == INT_MIN ? missing_response : not_a_response;
}

// Calls visit(column, code of each of its N entries) for every column, with
// the values of R's storage type.
template <typename Visit>
void for_each_column(const response_matrix& Y, Visit visit)
{
    const std::size_t N = Y.persons;
    for (std::size_t j = 0; j < Y.items; ++j) {
        // R keeps logicals as ints, so the two other storage types share one branch. The visitor
        // must accept either pointer type.
        if (Y.type == response_matrix::storage::doubles)
            visit(j, static_cast<const double*>(Y.values) + j * N);
        else
            visit(j, static_cast<const int*>(Y.values) + j * N);
    }
}

double value_at(const response_matrix& Y, std::size_t i, std::size_t j)
{
    const std::size_t at = j * Y.persons + i;
    if (Y.type == response_matrix::storage::doubles) return static_cast<const double*>(Y.values)[at];
    const int value = static_cast<const int*>(Y.values)[at];
    // Gives integer NA the same form as in doubles, so that callers need only test for NaN.
    return value == INT_MIN ? std::nan("") : value;
}

// Persons per tile of the table's pass: the tile's bytes stay in cache while
// R's columns are read down, so both sides are read and written in order.
constexpr std::size_t tile_persons = 256;

}  // namespace

response_table read_responses(const response_matrix& Y)
{
    const std::size_t N = Y.persons, J = Y.items;
    response_table table;
    table.persons = N;
    table.items = J;
    table.values.resize(N * J);
    std::uint8_t* out = table.values.data();
    // With 600 persons the tiles are 0-255, 256-511 and 512-599.
    for (std::size_t first = 0; first < N; first += tile_persons) {
        const std::size_t last = std::min(N, first + tile_persons);
        for_each_column(Y, [&](std::size_t j, const auto* column) {
            std::uint8_t refused = 0;
            for (std::size_t i = first; i < last; ++i) {
                const std::uint8_t code = code_of(column[i]);
                // Column-major input goes to person-major output: with J = 3, person 2's item 1
                // lands at 2 * 3 + 1 = 7.
                out[i * J + j] = code;
                // Only gathers a flag, which keeps the loop free of exits; the row is looked for
                // when the flag is set.
                refused |= code == not_a_response;
            }
            if (!refused) return;
            // The first bad row of this column within the tile. Tiles come before columns here, so
            // with more than 256 persons the entry named can differ from the one scan_responses
            // reports.
            const std::size_t i = first + static_cast<std::size_t>(
                std::find_if(column + first, column + last,
                             [](auto y) { return code_of(y) == not_a_response; }) - (column + first));
            char value[32];
            std::snprintf(value, sizeof value, "%.15g", value_at(Y, i, j));
            throw std::invalid_argument("Y must hold only 0, 1 and NA, not " + std::string(value) +
                                        " (row " + std::to_string(i + 1) + ", column " +
                                        std::to_string(j + 1) + ")");
        });
    }
    return table;
}

response_scan scan_responses(const response_matrix& Y)
{
    const std::size_t N = Y.persons, J = Y.items;
    response_scan scan;
    // N is no valid row, so it means that no bad value has been found; the test in the loop relies
    // on it to keep the first one.
    scan.bad_row = N;
    scan.ones.assign(J, 0.0);
    scan.observed.assign(J, 0.0);
    scan.copy_of.assign(J, 0.0);
    scan.opposite_of.assign(J, 0.0);
    std::vector<std::uint64_t> hashes(J), opposite_hashes(J);
    for_each_column(Y, [&](std::size_t j, const auto* column) {
        std::size_t ones = 0, missing = 0;
        // FNV-1a over the codes, and over those of the opposite responses.
        std::uint64_t hash = 14695981039346656037ull, opposite = hash;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint8_t code = code_of(column[i]);
            ones += code == 1;
            missing += code == missing_response;
            if (code == not_a_response && scan.bad_row == N) {
                scan.bad_row = i;
                scan.bad_column = j;
                scan.bad_value = column[i];
            }
            hash = (hash ^ code) * 1099511628211ull;
            // Swaps 0 and 1 and keeps the other codes. If item j is the opposite of item k, this
            // hash of j therefore equals the plain hash of k.
            opposite = (opposite ^ (code <= 1 ? 1 - code : code)) * 1099511628211ull;
        }
        scan.ones[j] = static_cast<double>(ones);
        scan.observed[j] = static_cast<double>(N - missing);
        scan.missing += missing;
        hashes[j] = hash;
        opposite_hashes[j] = opposite;
    });
    // Items whose hashes match are compared entry by entry.
    std::unordered_multimap<std::uint64_t, std::size_t> seen;
    // Returns the 1-based number of the first matching earlier item, or 0. A shared hash only
    // nominates a candidate, since different columns may collide.
    const auto first_earlier = [&](std::size_t j, std::uint64_t hash, bool opposite) {
        const auto [first, last] = seen.equal_range(hash);
        std::size_t found = J;
        for (auto it = first; it != last; ++it) {
            const std::size_t k = it->second;
            bool match = true;
            for (std::size_t i = 0; match && i < N; ++i) {
                const double a = value_at(Y, i, j), b = value_at(Y, i, k);
                // A missing a matches only a missing b; a present a never equals NaN, so a missing
                // b fails as well.
                match = std::isnan(a) ? std::isnan(b) : a == (opposite ? 1.0 - b : b);
            }
            // The multimap promises no order by item, so the smallest index is kept explicitly.
            if (match) found = std::min(found, k);
        }
        return found < J ? static_cast<double>(found + 1) : 0.0;
    };
    // Each item is entered only after its own lookups, so it cannot match itself. If items 1 and 3
    // are equal, copy_of is 1 for item 3 and stays 0 for item 1. Two items that are wholly missing
    // count as both copy and opposite.
    for (std::size_t j = 0; j < J; ++j) {
        scan.copy_of[j] = first_earlier(j, hashes[j], false);
        scan.opposite_of[j] = first_earlier(j, opposite_hashes[j], true);
        seen.emplace(hashes[j], j);
    }
    return scan;
}

std::vector<double> pair_counts(const response_matrix& Y)
{
    const std::size_t N = Y.persons, J = Y.items;
    std::vector<std::uint64_t> counts(J * J, 0);
    // A tile of persons' codes, person-major, then each person's items with
    // a 1, whose pairs are counted.
    std::vector<std::uint8_t> tile(tile_persons * J);
    std::vector<std::size_t> ones(J);
    for (std::size_t first = 0; first < N; first += tile_persons) {
        const std::size_t count = std::min(N, first + tile_persons) - first;
        for_each_column(Y, [&](std::size_t j, const auto* column) {
            for (std::size_t i = 0; i < count; ++i) tile[i * J + j] = code_of(column[first + i]);
        });
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t n = 0;
            // Without a branch on each response.
            for (std::size_t j = 0; j < J; ++j) {
                ones[n] = j;
                n += tile[i * J + j] == 1;
            }
            for (std::size_t a = 0; a < n; ++a) {
                std::uint64_t* column = counts.data() + ones[a] * J;
                for (std::size_t b = a; b < n; ++b) ++column[ones[b]];
            }
        }
    }
    std::vector<double> out(J * J);
    for (std::size_t k = 0; k < J; ++k)
        for (std::size_t j = k; j < J; ++j)
            out[k * J + j] = out[j * J + k] = static_cast<double>(counts[k * J + j]);
    return out;
}
