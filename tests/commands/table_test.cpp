/*
 * Checks the list of completion entries built from the commands and the given skills: its order,
 * the leading slash and what happens on equal names.
 */
#include "commands/table/table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qarv::commands::table {
namespace {

TEST(CommandTable, CompletionEntries) {
    auto plain = entries({});
    // Pairs compare by name first and by description only on equal names.
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
    for (const auto& [name, _] : plain) {
        EXPECT_TRUE(name.starts_with('/')) << name;
        EXPECT_NE(name, "/clean");
    }
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](const auto& e) { return e.first == "/new"; }), 1);

    auto with_skill = entries({{"help", "A skill"}, {"zz", "Last"}});
    auto helps = std::count_if(with_skill.begin(), with_skill.end(), [](const auto& e) { return e.first == "/help"; });
    EXPECT_EQ(helps, 2) << "a skill sharing a command's name is listed twice";
    EXPECT_EQ(with_skill.back(), (std::pair<std::string, std::string>{"/zz", "Last"}));
}

}  // namespace
}  // namespace qarv::commands::table
