#include "model/endorsers.h"

#include <cstdint>
#include <stdexcept>

using arma::uword;

item_endorsers::item_endorsers(const response_table& Y)
{
    const uword J = Y.items, N = Y.persons;
    if (N > UINT32_MAX) throw std::length_error("the lasso path takes at most 2^32 - 1 persons");
    // Without a branch on each response: 0s and 1s come in no order that a
    // branch could predict.
    start_.assign(J + 1, 0);
    for (uword i = 0; i < N; ++i)
        for (uword j = 0; j < J; ++j) start_[j + 1] += Y.at(i, j) == 1;
    for (uword j = 0; j < J; ++j) start_[j + 1] += start_[j];
    // Item by item, every person is written at the item's next place, which
    // only an endorser takes; the place past an item's last endorser is the
    // next item's first, written over when that item's turn comes (the
    // last item's is a spare, dropped).
    persons_.resize(start_[J] + 1);
    for (uword j = 0; j < J; ++j) {
        std::size_t next = start_[j];
        for (uword i = 0; i < N; ++i) {
            persons_[next] = static_cast<std::uint32_t>(i);
            next += Y.at(i, j) == 1;
        }
    }
    persons_.resize(start_[J]);
    stride_ = (J + 3) / 4 * 4;
    rows_.assign(N * stride_, 0.0);
    for (uword i = 0; i < N; ++i)
        for (uword j = 0; j < J; ++j) rows_[i * stride_ + j] = Y.at(i, j) == 1 ? 1.0 : 0.0;
}
