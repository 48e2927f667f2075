// The temporary files of writes: what a killed writer left is cleared, what a living one holds,
// in this process or another, stays, and what is not ours is never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "temp_home.h"
#include "temporary_writer.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(TemporaryFiles, OnlyTheFilesOfDeadWritersAreCleared) {
    TempHome home;
    const fs::path folder = home.root() / "saves";
    auto victim = home.write("victim.sav", "precious");
    home.write(folder / ".kestrova-tmp-Xy12Ab", "left by a writer that lost power");
    TemporaryWriter killed(folder, "half a save"), living(folder, "a save being written");
    killed.kill();
    auto mine = files::create_temporary_in(folder, 0600);
    ASSERT_TRUE(mine) << mine.error();
    // Not the program's temporary files, whatever their names look like.
    const std::set<std::string> not_ours = {".kestrova-tmp-Link01",    ".kestrova-tmp-Fifo01",  ".kestrova-tmp-Dir001",
                                            ".kestrova-tmp-abc",       ".kestrova-tmp-abcdefg", ".kestrova-tmp-ab-def",
                                            "save.kestrova-tmp-abcdef"};
    fs::create_symlink(victim, folder / ".kestrova-tmp-Link01");
    ASSERT_EQ(::mkfifo((folder / ".kestrova-tmp-Fifo01").c_str(), 0600), 0);
    fs::create_directory(folder / ".kestrova-tmp-Dir001");
    for (const char* name :
         {".kestrova-tmp-abc", ".kestrova-tmp-abcdefg", ".kestrova-tmp-ab-def", "save.kestrova-tmp-abcdef"})
        home.write(folder / name, "the user's");

    EXPECT_EQ(files::clear_dead_temporaries(folder), 2u);
    auto expected = not_ours;
    expected.insert({living.path().filename().string(), fs::path(mine->name).filename().string()});
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(living.path()), "a save being written");

    // Once their writers are gone, they go too.
    ::close(mine->fd);
    *mine = {};  // this process is done with its file
    living.kill();
    EXPECT_EQ(files::clear_dead_temporaries(folder), 2u);
    EXPECT_EQ(names_in(folder), not_ours);
}

// A file's second name, which lets a replaced file be put back, stays while it is kept; once let
// go (its writer killed), that name goes and the file under its own name stays.
TEST(TemporaryFiles, ASecondNameGoesOnceLetGo) {
    TempHome home;
    const fs::path folder = home.root() / "data";
    auto file = home.write(folder / "settings.json", "as it was");
    auto second = files::link_temporary(file);
    ASSERT_TRUE(second && *second) << (second ? "no file" : second.error());
    const std::string name = (*second)->name;
    EXPECT_EQ(files::clear_dead_temporaries(folder), 0u);
    EXPECT_EQ(read_file(name), "as it was");

    second->reset();
    EXPECT_EQ(files::clear_dead_temporaries(folder), 1u);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"settings.json"});
    EXPECT_EQ(read_file(file), "as it was");
    auto missing = files::link_temporary(folder / "missing.json");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
}

}  // namespace
