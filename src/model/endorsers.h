// The persons who endorse each item, and the responses as numbers, for
// the sums over persons of the lasso path's Newton models.
#ifndef POKAV_MODEL_ENDORSERS_H
#define POKAV_MODEL_ENDORSERS_H

#include "arma_config.h"
#include "model/responses.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The persons who endorse each item (y = 1), item by item in increasing
// order: the sums of a pair's coordinate step run over these only. Beside
// them, the responses as numbers, person by person, each row padded with
// zeros to `stride()` entries (a multiple of 4, the AVX2 vector's) for the
// element-wise sums over rows.
class item_endorsers {
public:
    explicit item_endorsers(const response_table& Y);
    const std::uint32_t* begin(arma::uword j) const { return persons_.data() + start_[j]; }
    const std::uint32_t* end(arma::uword j) const { return persons_.data() + start_[j + 1]; }
    arma::uword count(arma::uword j) const { return start_[j + 1] - start_[j]; }
    arma::uword stride() const { return stride_; }
    const double* rows() const { return rows_.data(); }

private:
    std::vector<std::size_t> start_;
    std::vector<std::uint32_t> persons_;
    arma::uword stride_ = 0;
    std::vector<double> rows_;
};

#endif
