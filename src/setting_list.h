// The settings of an entry of the package's own fits, handed over as one
// named list of single numbers: each is read once by name and checked as it
// is read, and a name that was given but never read is refused, so that a
// misspelt or a missing setting cannot pass unnoticed. Shared by the frame,
// which fills the list, and the fits, which read it.
#ifndef POKAV_SETTING_LIST_H
#define POKAV_SETTING_LIST_H

#include "named_list.h"

#include <string>

class setting_list {
public:
    void add(std::string name, double value);

    // The number as given; its range is the reader's to check.
    double number(const std::string& name);
    // A whole number from `lower` to the largest int.
    int whole(const std::string& name, int lower);
    bool flag(const std::string& name);
    // A setting this call has no use for (given, but not refused).
    void ignore(const std::string& name);

    // Refuses the settings given but not read.
    void finish() const;

private:
    named_list<double> values_{{"setting", "the settings lack", "unknown settings"}};
};

#endif
