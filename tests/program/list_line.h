#pragma once

// quelvix-probe --list's one line, read as JSON as strictly as the grammar
// has it, for the list's own cases and for the tables that run its list form
// beside the single one (both_programs_test.cpp).

#include "program_runner.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quelvix::test {

struct Json {
    enum class Type { object, array, string, number } type = Type::number;
    std::string text;                // a string's decoded value, or a number as written
    std::vector<std::string> names;  // an object's keys, in order
    std::vector<Json> values;        // and their values
    std::vector<Json> items;

    const Json* find(const std::string& key) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key)
                return &values[i];
        return nullptr;
    }
    std::vector<std::string> keys() const { return names; }
    // A time member in ms.
    double ms(const std::string& key) const
    {
        return std::strtod(find(key)->text.c_str(), nullptr) * 1e3;
    }
};

// The list's line, parsed: its targets, in the order written, and what it
// could not read.
struct ListReport {
    Json json;
    std::vector<std::string> target_order;

    const Json& target(const std::string& name) const { return *json.find("targets")->find(name); }
    bool has(const std::string& name) const { return json.find("targets")->find(name) != nullptr; }
    std::vector<std::string> invalid() const
    {
        std::vector<std::string> texts;
        for (const Json& item : json.find("invalid")->items)
            texts.push_back(item.text);
        return texts;
    }
};

// Checks the list's line: status 0, nothing on stderr, one line in the
// platform's line end, JSON; and every target's fields in order, as the
// single line has them, "target" first and "reason" after "code" where
// there is one. Returns the report, or nothing when the line is not one.
std::optional<ListReport> expect_list(const Outcome& o);

}  // namespace quelvix::test
