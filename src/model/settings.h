// The settings of an entry of the package's own fits, handed over as one
// named list: each is read once by name and checked as it is read, and a
// name that was given but never read is refused, so that a misspelt or a
// missing setting cannot pass unnoticed.
#ifndef POKAV_MODEL_SETTINGS_H
#define POKAV_MODEL_SETTINGS_H

#include <string>
#include <utility>
#include <vector>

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
    double take(const std::string& name);

    std::vector<std::pair<std::string, double>> values_;
    std::vector<bool> read_;
};

#endif
