/*
 * Checks the per-system engine settings: splitting an extra-arguments string into words, reading
 * and writing a system's path and argument fields, keeping the core's program-field table equal to
 * the list the UI reads from `programFields.json`, and listing Dolphin user folders that exist.
 * Systems with their own `Settings` field and those stored in maps keyed by system id are both
 * covered.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/engine_settings.h"
#include "engines/args.h"
#include "program_fields.h"
#include "temp_home.h"
#include "util/json.h"

namespace {

using Args = std::vector<std::string>;

TEST(SplitArgs, FollowsTheQuotingRules) {
    // Tab, newline, U+00A0 and U+3000 separate words like a space; either quote groups text and
    // joins it to adjacent text, "" gives an empty word, a backslash stays literal, and an
    // unclosed quote runs to the end.
    struct Case {
        const char* input;
        Args expected;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"-a \"b c\" d", {"-a", "b c", "d"}},
        {"\"\"", {""}},
        {"\"\" ''", {"", ""}},
        {"a\"b c\"d", {"ab cd"}},
        {"'say \"hi\"'", {"say \"hi\""}},
        {"a\\ b", {"a\\", "b"}},
        {"x \"open to the end", {"x", "open to the end"}},
        {"a\tb\nc\u00a0d\u3000e", {"a", "b", "c", "d", "e"}},
    };
    for (const auto& c : cases) EXPECT_EQ(engines::split_args(c.input), c.expected) << c.input;
}

TEST(EngineSettings, MapsEachSystemToItsField) {
    Settings s;
    s.dolphin_path = "   ";
    s.switch_path = " /bin/ryu ";
    s.engine_paths = {{"ps2", ""}, {"psp", "/bin/ppsspp"}};
    // A blank path counts as unset, but a non-blank one comes back with its spaces; GameCube/Wii,
    // Switch and DS use their own fields, other ids the `engine_paths` map, where an empty entry
    // is also unset.
    EXPECT_EQ(commands::engine_path(s, "gamecube_wii"), std::nullopt);
    EXPECT_EQ(commands::engine_path(s, "switch"), " /bin/ryu ");
    EXPECT_EQ(commands::engine_path(s, "ps2"), std::nullopt);
    EXPECT_EQ(commands::engine_path(s, "psp"), "/bin/ppsspp");

    commands::set_engine_path(s, "ds", "/bin/melonds");
    // Writing "psp" replaces only that map entry; "ps2" keeps its empty value.
    commands::set_engine_path(s, "psp", "/opt/ppsspp");
    EXPECT_EQ(s.melonds_path, "/bin/melonds");
    EXPECT_EQ(s.engine_paths, (std::map<std::string, std::string>{{"ps2", ""}, {"psp", "/opt/ppsspp"}}));

    s.dolphin_args = "-b \"a b\"";
    s.engine_args = {{"snes", "--fast"}};
    EXPECT_EQ(commands::extra_args(s, "gamecube_wii"), (Args{"-b", "a b"}));
    EXPECT_EQ(commands::extra_args(s, "snes"), (Args{"--fast"}));
    EXPECT_EQ(commands::extra_args(s, "gba"), Args{});
}

// The core's table of program fields is the list the page imports, and each name in it is a field
// of the settings: a misspelt one would leave a system on the maps keyed by its id.
TEST(EngineSettings, ProgramFieldsAreTheListThePageReads) {
    auto list = nlohmann::json::parse(
        read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "ui" / "src" / "programFields.json"));
    nlohmann::json own = nlohmann::json::object();
    std::set<std::string> program;
    const Settings s;
    for (const auto& fields : settings::OWN_ENGINE_FIELDS) {
        own[std::string(fields.system)] = {{"path", fields.path}, {"args", fields.args}};
        program.insert(list["ownEngineFields"][std::string(fields.system)]["path"].get<std::string>());
        EXPECT_NE(settings::text_field(s, fields.path), nullptr) << fields.path;
        EXPECT_NE(settings::text_field(s, fields.args), nullptr) << fields.args;
    }
    EXPECT_EQ(own, list["ownEngineFields"]);
    for (const auto& other : list["otherProgramFields"]) program.insert(other.get<std::string>());
    std::set<std::string> in_table;
    const auto& names = settings::field_names();
    for (auto field : settings::PROGRAM_FIELDS) {
        in_table.emplace(field);
        EXPECT_NE(std::find(names.begin(), names.end(), field), names.end()) << field;
    }
    // The own systems' path fields plus the page's other program fields must equal
    // `PROGRAM_FIELDS` exactly, and each of them must be a known settings field name.
    EXPECT_EQ(in_table, program);
}

TEST(EngineSettings, DolphinUserDirsKeepsExistingFoldersInOrder) {
    TempHome home;
    Settings s;
    EXPECT_TRUE(commands::dolphin_user_dirs(s).empty());
    std::filesystem::create_directories(home.root() / "data" / "dolphin-emu");
    EXPECT_EQ(commands::dolphin_user_dirs(s), std::vector<std::filesystem::path>{home.root() / "data" / "dolphin-emu"});

    std::filesystem::create_directories(home.root() / "emu" / "User");
    std::filesystem::create_directories(home.root() / "config" / "Dolphin Emulator");
    s.dolphin_path = (home.root() / "emu" / "dolphin-emu").string();
    // With `dolphin_path` set, the "User" folder beside that executable comes first and the config
    // folder next; the data folder created above makes the third.
    auto dirs = commands::dolphin_user_dirs(s);
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs[0], home.root() / "emu" / "User");
    EXPECT_EQ(dirs[1], home.root() / "config" / "Dolphin Emulator");
}

}  // namespace
