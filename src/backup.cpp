// Which files a backup takes, the order they are stored in, and the archives of the backups
// folder: names, listing and pruning. Writing an archive is in backup_archive.cpp, putting its
// files back in backup_restore.cpp.
#include "backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/text.h"
#include "walk.h"

namespace backup {

namespace fs = std::filesystem;

namespace {


bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool names_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path split for ordering: absolute paths first, then the names one by one. Repeated
// separators and "." inside the path are not names, so "/a//./b" equals "/a/b".
struct PathKey {
    bool relative = false;
    std::vector<std::string_view> names;

    auto operator<=>(const PathKey&) const = default;
};

PathKey path_key(const fs::path& path) {
    std::string_view text = path.native();
    PathKey key;
    key.relative = text.empty() || text.front() != '/';
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name = text.substr(start, end - start);
        bool leading_dot = key.relative && key.names.empty() && start == 0;
        if (!name.empty() && (name != "." || leading_dot)) key.names.push_back(name);
        start = end + 1;
    }
    return key;
}

// An archive as listed, with its name as stored on disk for pruning.
struct Listed {
    BackupInfo info;
    std::string file_name;
    bool regular_file = false;
};

std::vector<Listed> list_archives(const fs::path& folder) {
    std::vector<Listed> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (file_extension(name) != "zip") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_mtim.tv_sec < 0) continue;
        found.push_back({BackupInfo{text::utf8_lossy(name), static_cast<std::uint64_t>(st.st_size),
                                    static_cast<std::int64_t>(st.st_mtim.tv_sec)},
                         std::string(name), S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    // The names carry their time zero-padded, so the greatest name is the newest backup.
    std::stable_sort(found.begin(), found.end(),
                     [](const Listed& a, const Listed& b) { return a.info.name > b.info.name; });
    return found;
}

}  // namespace

void to_json(Json& json, const BackupInfo& info) {
    json = Json::object();
    json["name"] = info.name;
    json["size_bytes"] = info.size_bytes;
    json["created_at"] = info.created_at;
}

std::string_view file_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return file_name.substr(dot + 1);
}

std::string archive_name(std::int64_t unix_secs) { return fmt::format("backup-{:012}.zip", std::max<std::int64_t>(unix_secs, 0)); }

bool safe_name(std::string_view name) {
    if (name.size() < 4 || !name.ends_with(".zip")) return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    return name.find("..") == std::string_view::npos;
}

std::vector<fs::path> ds_save_paths(const std::vector<library::Game>& games) {
    std::vector<fs::path> paths;
    for (const auto& game : games) {
        if (game.system != "ds") continue;
        for (auto extension : DS_SAVE_EXTENSIONS) paths.push_back(fs::path(game.path).replace_extension(extension));
    }
    return paths;
}

std::vector<fs::path> rom_adjacent_saves(const std::vector<library::Game>& games) {
    auto saves = ds_save_paths(games);
    std::erase_if(saves, [](const fs::path& candidate) { return !names_regular_file(candidate); });
    return saves;
}

std::vector<fs::path> dolphin_saves(const fs::path& user_dir) {
    std::vector<fs::path> saves;
    for (auto folder_name : DOLPHIN_SAVE_FOLDERS) {
        fs::path folder = user_dir / folder_name;
        if (!names_directory(folder)) continue;
        walk::walk_tree(folder, [&](const walk::Entry& entry) {
            if (entry.type == walk::Type::File) saves.push_back(entry.path);
            return true;
        });
    }
    return saves;
}

void sort_unique(std::vector<fs::path>& paths) {
    std::vector<std::pair<PathKey, std::size_t>> keyed;
    keyed.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(path_key(paths[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(paths.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i].first == keyed[i - 1].first) continue;
        sorted.push_back(paths[keyed[i].second]);
    }
    paths = std::move(sorted);
}

std::vector<BackupInfo> list(const fs::path& folder) {
    std::vector<BackupInfo> infos;
    for (auto& listed : list_archives(folder)) infos.push_back(std::move(listed.info));
    return infos;
}

bool own_archive_name(std::string_view name) {
    constexpr std::string_view prefix = "backup-", suffix = ".zip";
    constexpr std::size_t digits = 12;
    if (name.size() != prefix.size() + digits + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    auto number = name.substr(prefix.size(), digits);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t prune(const fs::path& folder, std::uint32_t keep, std::string_view just_written) {
    std::size_t kept = std::max<std::uint32_t>(keep, 1);
    auto archives = list_archives(folder);
    // Only what a backup wrote is ours to remove: a zip named by hand, a folder or a link that
    // happens to end in ".zip" are the user's, whatever their name sorts as.
    std::erase_if(archives, [&](const Listed& listed) {
        return !listed.regular_file || !own_archive_name(listed.file_name);
    });
    // The archive just made counts among those kept even when a clock set back made it sort
    // after older ones.
    auto newest = std::find_if(archives.begin(), archives.end(),
                               [&](const Listed& listed) { return listed.file_name == just_written; });
    if (newest != archives.end()) {
        archives.erase(newest);
        --kept;
    }
    std::uint64_t removed = 0;
    for (std::size_t i = kept; i < archives.size(); ++i)
        if (::unlink((folder / archives[i].file_name).c_str()) == 0) ++removed;
    return removed;
}

}  // namespace backup
