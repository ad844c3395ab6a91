// The responses of a fit, stored once and compactly: person-major, one byte
// per response, person i's J responses at values[i * J ... i * J + J - 1],
// each 0, 1 or missing_response.
#ifndef POKAV_MODEL_RESPONSES_H
#define POKAV_MODEL_RESPONSES_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t missing_response = 0xFF;

struct response_table {
    std::size_t persons = 0;
    std::size_t items = 0;
    std::vector<std::uint8_t> values;

    const std::uint8_t* person(std::size_t i) const { return values.data() + i * items; }
    std::uint8_t at(std::size_t i, std::size_t j) const { return values[i * items + j]; }
};

#endif
