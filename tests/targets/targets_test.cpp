// A target list read by next_target_entry and read_target_entry, and folded
// as quelvix-probe folds it (targets by canonical form, the first kept;
// entries that are not HOST:PORT once each, as written), against the table
// in cases.json, which the templates' JavaScript is held to as well.

#include "targets/cases.h"

#include "target_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quelvix::test::TargetListCase;

const std::vector<TargetListCase>& cases()
{
    static const std::vector<TargetListCase> table =
        quelvix::test::load_target_list_cases(QUELVIX_TARGET_CASES);
    return table;
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct ReadList {
    std::vector<std::string> targets;
    std::vector<std::string> invalid;
};

// Reads `list` entry by entry, checking on the way what the table cannot
// say: each entry lies inside the list and holds no separator, the
// reading's host length and port agree with the canonical form it wrote,
// which fits the room it was promised, and an entry that is not HOST:PORT
// leaves that room untouched.
ReadList read_list(std::string_view list)
{
    ReadList read;
    std::size_t at = 0;
    for (std::string_view entry = quelvix::next_target_entry(list, at); !entry.empty();
         entry = quelvix::next_target_entry(list, at)) {
        EXPECT_GE(entry.data(), list.data());
        EXPECT_EQ(entry.data() + entry.size(), list.data() + at);
        EXPECT_EQ(entry.find_first_of(" \t\n\v\f\r,"), std::string_view::npos) << entry;

        // Exactly the room promised, so that AddressSanitizer sees a write
        // past it; filled, to see what was written.
        const std::size_t room = entry.size() + 1;
        const auto canonical = std::make_unique<char[]>(room);
        std::fill_n(canonical.get(), room, '#');
        const quelvix::TargetReading reading = quelvix::read_target_entry(entry, canonical.get());
        if (!reading.valid) {
            EXPECT_EQ(std::string(canonical.get(), room), std::string(room, '#')) << entry;
            if (!contains(read.invalid, std::string(entry)))
                read.invalid.emplace_back(entry);
            continue;
        }
        const auto end = std::find(canonical.get(), canonical.get() + room, '\0');
        EXPECT_NE(end, canonical.get() + room) << entry << ": no terminator";
        const std::string target(canonical.get(), end);
        EXPECT_EQ(target.rfind(':'), reading.host_length) << entry;
        EXPECT_EQ(target.substr(reading.host_length + 1), std::to_string(reading.port)) << entry;
        if (!contains(read.targets, target))
            read.targets.push_back(target);
    }
    EXPECT_EQ(at, list.size());
    EXPECT_TRUE(quelvix::next_target_entry(list, at).empty()) << "again, once none is left";
    return read;
}

class ReadTargetList : public testing::TestWithParam<TargetListCase> {};

TEST_P(ReadTargetList, ReadsAsTheTableSays)
{
    const TargetListCase& c = GetParam();
    const ReadList read = read_list(c.list);
    EXPECT_EQ(read.targets, c.targets);
    EXPECT_EQ(read.invalid, c.invalid);
    for (const std::string& target : c.unlisted)
        EXPECT_FALSE(contains(read.targets, target)) << target;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadTargetList, testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
