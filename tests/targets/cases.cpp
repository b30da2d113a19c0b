#include "targets/cases.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quelvix::test {
namespace {

// Returns `text` with each {C*N} replaced by N copies of the character C,
// printable ASCII.
std::string expand(const std::string& text)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t open = text.find('{'); open != std::string::npos;
         open = text.find('{', open + 1)) {
        const std::size_t digits = open + 3;
        const std::size_t close = text.find('}', digits);
        if (close == std::string::npos || text[open + 1] < '!' || text[open + 1] > '~' ||
            text[open + 2] != '*' || close == digits ||
            text.find_first_not_of("0123456789", digits) != close)
            continue;
        out.append(text, at, open - at);
        out.append(std::stoul(text.substr(digits, close - digits)), text[open + 1]);
        at = close + 1;
        open = close;
    }
    out.append(text, at);
    return out;
}

std::vector<std::string> expanded(const nlohmann::json& texts)
{
    std::vector<std::string> out;
    for (const auto& text : texts)
        out.push_back(expand(text.get<std::string>()));
    return out;
}

}  // namespace

std::vector<TargetListCase> load_target_list_cases(const std::string& path)
{
    std::ifstream file(path);
    const nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
    if (table.is_discarded() || !table.contains("cases")) {
        std::fprintf(stderr, "%s: not a table of target lists\n", path.c_str());
        std::exit(2);
    }
    std::vector<TargetListCase> cases;
    for (const auto& row : table["cases"]) {
        TargetListCase c;
        c.name = row.at("name").get<std::string>();
        const nlohmann::json& list = row.at("list");
        if (list.is_string()) {
            c.list = expand(list.get<std::string>());
        } else {
            const std::vector<std::string> macros = expanded(list);
            for (std::size_t i = 0; i < macros.size(); ++i)
                c.list += (i == 0 ? "" : " ") + macros[i];
        }
        c.targets = expanded(row.at("targets"));
        c.invalid = expanded(row.at("invalid"));
        if (row.contains("unlisted"))
            c.unlisted = expanded(row["unlisted"]);
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace quelvix::test
