#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "game_files.h"
#include "temp_home.h"
#include "walk.h"

namespace {

namespace fs = std::filesystem;

// What walk_tree visits below `root`, folders left out: the order list_trees must keep.
std::vector<std::string> sequential(const fs::path& root) {
    std::vector<std::string> out;
    walk::walk_tree(
        root,
        [&](const walk::Entry& entry) {
            if (entry.type != walk::Type::Directory)
                out.push_back(fmt::format("{} {}", entry.path.native(), entry.size));
            return true;
        },
        /*file_sizes=*/true);
    return out;
}

std::vector<std::string> listed(const std::vector<walk::TextEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(fmt::format("{} {}", entry.path, entry.size));
    return out;
}

// Several threads list folders at once; the entries still come out in the sequential walk's
// order, each folder's contents where the folder was listed, links and unreadable folders as
// the walk treats them, and a root that is a file or absent as the walk treats it.
TEST(Walk, ListTreesKeepsTheSequentialOrder) {
    TempHome home;
    fs::path root = home.root() / "lib";
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 30; ++i)
            fixtures::write_file(root / fmt::format("set-{}/sub-{}/game {}.gba", f, i % 4, i), std::string(i, 'x'));
    for (int i = 0; i < 20; ++i) fixtures::write_file(root / fmt::format("loose {}.nes", i), "rom");
    fs::path deep = root / "deep";
    for (int level = 0; level < 300; ++level) deep /= "d";
    fixtures::write_file(deep / "bottom.sfc", "rom");
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "set-0", root / "link-to-folder");
    fs::create_symlink(root / "loose 1.nes", root / "link-to-file.nes");
    fixtures::write_file(root / "locked/hidden.gba", "rom");
    ::chmod((root / "locked").c_str(), 0);
    fs::path file_root = root / "loose 3.nes";

    const std::vector<fs::path> roots{root, file_root, home.root() / "absent", root / "set-2"};
    for (unsigned threads : {1u, 2u, 8u}) {
        auto trees = walk::list_trees(roots, threads);
        ASSERT_EQ(trees.size(), roots.size());
        for (std::size_t r = 0; r < roots.size(); ++r)
            EXPECT_EQ(listed(trees[r]), sequential(roots[r])) << roots[r] << " on " << threads << " threads";
    }
    EXPECT_EQ(walk::list_trees({root}, 4)[0].size(), 6u * 30 + 20 + 1 + 2 + (::geteuid() == 0 ? 1 : 0));
    ::chmod((root / "locked").c_str(), 0755);
}

}  // namespace
