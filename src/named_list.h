// Values handed over by name, read once each: a name asked for but not
// given, given twice, or given and never read is an error that names it, so
// that a misspelt or a missing name cannot pass unnoticed. The settings of
// an entry (setting_list.h) and the parts of its model (the `model` kind of
// the frame) are such lists.
#ifndef POKAV_NAMED_LIST_H
#define POKAV_NAMED_LIST_H

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How the errors of a list name its values: "the setting 'x' is given
// twice", "the settings lack 'x'", "unknown settings: 'x', 'y'".
struct list_wording {
    std::string one;       // "setting"
    std::string lacking;   // "the settings lack"
    std::string unknown;   // "unknown settings"
};

template <typename Value>
class named_list {
public:
    explicit named_list(list_wording wording) : wording_(std::move(wording)) {}

    void add(std::string name, Value value)
    {
        for (const auto& given : values_)
            if (given.first == name)
                throw std::invalid_argument("the " + wording_.one + " '" + name + "' is given twice");
        values_.emplace_back(std::move(name), std::move(value));
        read_.push_back(false);
    }

    // The value of `name`, or nothing when it was not given.
    std::optional<Value> take_if_given(const std::string& name)
    {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i].first == name) {
                read_[i] = true;
                return values_[i].second;
            }
        }
        return std::nullopt;
    }

    Value take(const std::string& name)
    {
        std::optional<Value> value = take_if_given(name);
        if (!value) throw std::invalid_argument(wording_.lacking + " '" + name + "'");
        return std::move(*value);
    }

    // Refuses the values given but not read.
    void finish() const
    {
        std::string unknown;
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (!read_[i]) unknown += (unknown.empty() ? "'" : ", '") + values_[i].first + "'";
        if (!unknown.empty()) throw std::invalid_argument(wording_.unknown + ": " + unknown);
    }

private:
    list_wording wording_;
    std::vector<std::pair<std::string, Value>> values_;
    std::vector<bool> read_;
};

#endif
