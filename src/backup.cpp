// Which files a backup takes, the order they are stored in, and the archives of the backups
// folder: names, listing and pruning. Writing an archive is in backup_archive.cpp, putting its
// files back in backup_restore.cpp.
#include "backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "util/files.h"
#include "util/text.h"
#include "walk.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "{digits}-{digits}", the pid and counter that end the temporary names made with the pid.
bool pid_and_counter(std::string_view text) {
    auto dash = text.find('-');
    return dash != std::string_view::npos && all_digits(text.substr(0, dash)) && all_digits(text.substr(dash + 1));
}

// What a partial archive's name adds to the archive's own, before the writer's pid.
constexpr std::string_view PARTIAL_MARKER = ".part-";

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

std::string archive_name(std::int64_t unix_secs) {
    return fmt::format("backup-{:012}.zip", std::max<std::int64_t>(unix_secs, 0));
}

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
    return all_digits(name.substr(prefix.size(), digits));
}

bool restore_leftover(std::string_view file_name) {
    if (file_name.ends_with(SIDE_COPY_SUFFIX) || file_name.starts_with(files::kTemporaryPrefix)) return true;
    // Earlier versions put the prefix after the save's own name: ".{name}.kestrova-tmp-{pid}-{n}".
    auto marker = file_name.rfind(files::kTemporaryPrefix);
    return file_name.starts_with('.') && marker != std::string_view::npos && marker > 0 &&
           pid_and_counter(file_name.substr(marker + files::kTemporaryPrefix.size()));
}

namespace {

constexpr std::size_t SIDE_COPY_DIGEST_BYTES = 4;  // 8 hex digits: enough to tell apart names of one folder
// What a shortened side copy's name adds to the part of the save's name it keeps: "~", the
// digest in hex and the suffix.
constexpr std::size_t SIDE_COPY_RESERVED = 1 + 2 * SIDE_COPY_DIGEST_BYTES + SIDE_COPY_SUFFIX.size();

}  // namespace

bool side_copy_shortened(std::string_view file_name, std::size_t name_max) {
    return file_name.size() + SIDE_COPY_SUFFIX.size() > name_max && name_max > SIDE_COPY_RESERVED;
}

std::string side_copy_name(std::string_view file_name, std::size_t name_max) {
    if (!side_copy_shortened(file_name, name_max)) return fmt::format("{}{}", file_name, SIDE_COPY_SUFFIX);
    std::size_t cut = std::min(file_name.size(), name_max - SIDE_COPY_RESERVED);
    // Never inside a UTF-8 character: the shortened name stays as readable as the save's own.
    while (cut > 0 && (static_cast<unsigned char>(file_name[cut]) & 0xC0) == 0x80) --cut;
    static const bool sodium_ready = sodium_init() >= 0;
    (void)sodium_ready;
    unsigned char digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(file_name.data()),
                       file_name.size(), nullptr, 0);
    char hex[2 * SIDE_COPY_DIGEST_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, SIDE_COPY_DIGEST_BYTES);
    return fmt::format("{}~{}{}", file_name.substr(0, cut), hex, SIDE_COPY_SUFFIX);
}

std::string partial_archive_name(std::string_view archive_name, pid_t writer, unsigned n) {
    return fmt::format("{}{}{}-{}", archive_name, PARTIAL_MARKER, writer, n);
}

std::optional<pid_t> partial_archive_writer(std::string_view name) {
    auto at = name.find(PARTIAL_MARKER);
    if (at == std::string_view::npos || !own_archive_name(name.substr(0, at))) return std::nullopt;
    std::string_view rest = name.substr(at + PARTIAL_MARKER.size());
    if (auto dot = rest.find('.'); dot != std::string_view::npos) {
        if (rest.size() - dot - 1 != 6) return std::nullopt;
        rest = rest.substr(0, dot);
    }
    if (!pid_and_counter(rest)) return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.find('-'), pid);
    if (error != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

namespace {

// EPERM: the process runs under another user, and it runs.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::uint64_t clear_partial_archives(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::uint64_t removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        auto writer = partial_archive_writer(entry->d_name);
        if (!writer || process_runs(*writer)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::uint64_t prune(const fs::path& folder, std::uint32_t keep, std::string_view just_written) {
    std::size_t kept = std::max<std::uint32_t>(keep, 1);
    auto archives = list_archives(folder);
    // Only what a backup wrote is ours to remove: a zip named by hand, a folder or a link that
    // happens to end in ".zip" are the user's, whatever their name sorts as.
    std::erase_if(archives,
                  [&](const Listed& listed) { return !listed.regular_file || !own_archive_name(listed.file_name); });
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
