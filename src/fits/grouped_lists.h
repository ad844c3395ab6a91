#ifndef POKAV_FITS_GROUPED_LISTS_H
#define POKAV_FITS_GROUPED_LISTS_H

#include "arma_config.h"

#include <vector>

// Lists of entries by group (an item, a pair) in one array, group g's at
// entries[first[g]] ... entries[first[g + 1] - 1], each in the order added:
// a vector per group cost a few allocations per list at every step.
// Built by noting each group's entries, then putting them in place.
template <typename Entry>
class grouped_lists {
public:
    using entry_iterator = typename std::vector<Entry>::const_iterator;

    grouped_lists() = default;
    explicit grouped_lists(arma::uword groups) : first_(groups + 1, 0) {}
    // Notes `entries` more entries to come for `group`.
    void note(arma::uword group, arma::uword entries = 1) { first_[group + 1] += entries; }
    // After the notes: room for them.
    void make_room()
    {
        for (arma::uword g = 1; g < first_.size(); ++g) first_[g] += first_[g - 1];
        entries_.resize(first_.back());
        next_.assign(first_.begin(), first_.end() - 1);
    }
    void put(arma::uword group, const Entry& entry) { entries_[next_[group]++] = entry; }
    entry_iterator start_of(arma::uword group) const { return entries_.cbegin() + first_[group]; }
    entry_iterator stop_of(arma::uword group) const
    {
        return entries_.cbegin() + first_[group + 1];
    }
    arma::uword length_of(arma::uword group) const { return first_[group + 1] - first_[group]; }

private:
    std::vector<arma::uword> first_, next_;
    std::vector<Entry> entries_;
};

#endif
