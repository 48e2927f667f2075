/*
 * Tests where the app keeps its data and how it builds paths inside it, plus the Sessions table of
 * running games. TempHome points the home and data locations at a scratch folder, so each test
 * starts with nothing on disk.
 */
#include <gtest/gtest.h>

#include "app_data.h"
#include "sessions.h"
#include "temp_home.h"

namespace {

TEST(AppData, FollowsXdgRulesAndCreatesFolders) {
    TempHome home;
    // The first call creates the folder, and a second call returns the same path.
    EXPECT_EQ(*commands::app_data(), home.data_dir());
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
    EXPECT_EQ(*commands::app_data(), home.data_dir());
    EXPECT_EQ(*commands::backups_dir(), home.data_dir() / "backups");
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "backups"));

    // A relative XDG_DATA_HOME is ignored, so the path falls back to .local/share under the home
    // folder.
    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(*commands::app_data(), home.root() / "home" / ".local/share/com.orvandel.kestrova");
}

TEST(AppData, VitaMarkerStaysInsideItsFolder) {
    TempHome home;
    EXPECT_EQ(commands::vita_marker("PCSE00123"), home.data_dir() / "vita_installed" / "PCSE00123");
    // Empty ids and ids with separators, dots, spaces or non-ASCII letters get no marker path, so
    // no id can reach outside vita_installed.
    for (const char* bad : {"", "PCSE/0012", "..", "PCSE.0", "PCSE 001", "PCSÉ001"})
        EXPECT_EQ(commands::vita_marker(bad), std::nullopt) << bad;
    // Unlike app_data, computing a marker path does not create the data folder.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir())) << "a marker path creates nothing";
}

TEST(Sessions, KeepsOneEntryPerGame) {
    Sessions sessions;
    EXPECT_TRUE(sessions.game_ids().empty());
    // Adding the same game again replaces its process id instead of adding a second entry, and
    // removing an unknown game does nothing.
    sessions.add(7, 100);
    sessions.add(7, 200);
    sessions.remove(8);
    EXPECT_EQ(sessions.game_ids(), std::vector<std::int64_t>{7});
    EXPECT_EQ(sessions.pid_of(7), 200u);
    sessions.remove(7);
    EXPECT_FALSE(sessions.contains(7));
}

}  // namespace
