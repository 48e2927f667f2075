#include "engines/kept_changes.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "engines/folder_modes.h"
#include "engines/folder_swap.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

bool is_taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// `path` with `suffix`, numbered from 2 on while the name is taken in the old folder or the new.
fs::path free_name(const fs::path& staging, const fs::path& folder, const fs::path& path, std::string_view suffix) {
    for (int n = 1;; ++n) {
        fs::path name = path;
        name += std::string(suffix) + (n > 1 ? "-" + std::to_string(n) : "");
        if (!is_taken(staging / name) && !is_taken(folder / name)) return name;
    }
}

struct Comparison {
    const fs::path& staging;
    const fs::path& folder;
    const fs::path& executable;
    const ReleaseRecords records;
    // Every entry the folder holds was installed since records were kept, so that one no record
    // knows is the user's.
    const bool all_recorded;
    KeptChanges kept;

    // Whether the old file at `path` is not what a release installed there. An entry installed
    // before records were kept is taken as the release's, as every update took it before.
    bool changed(const fs::path& path) const {
        auto state = entry_state(folder, path, records);
        return state == EntryState::changed || (state == EntryState::unknown && all_recorded);
    }

    // The new release's copy of a changed file goes beside it, where an earlier release's copy
    // that nobody changed may be replaced.
    fs::path copy_name(const fs::path& path) const {
        fs::path name = path;
        name += NEW_COPY_SUFFIX;
        if (!is_taken(staging / name) &&
            (!is_taken(folder / name) || entry_state(folder, name, records) == EntryState::as_installed))
            return name;
        return free_name(staging, folder, path, NEW_COPY_SUFFIX);
    }

    // Compares the folder at `relative` (empty for the top) that both the new release and the old
    // folder hold.
    Result<void> compare(const fs::path& relative) {
        std::vector<fs::path> names;
        std::error_code ec;
        for (fs::directory_iterator it(staging / relative, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        if (ec) return fail(ec.message());
        for (const auto& name : names) {
            const fs::path path = relative / name;
            struct stat new_info {
            }, old_info{};
            if (::lstat((staging / path).c_str(), &new_info) != 0) return fail(system_text(errno));
            if (::lstat((folder / path).c_str(), &old_info) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) continue;
                return fail(system_text(errno));
            }
            const bool new_folder = S_ISDIR(new_info.st_mode), old_folder = S_ISDIR(old_info.st_mode);
            if (new_folder && old_folder) {
                TRY_VOID(compare(path));
            } else if (new_folder != old_folder) {
                if (entry_state(folder, path, records) != EntryState::as_installed)
                    kept.push_back({KeptChange::Kind::other_kind, path, free_name(staging, folder, path, KEPT_SUFFIX)});
            } else if (path != executable && changed(path)) {
                fs::path copy = copy_name(path);
                if (::rename((staging / path).c_str(), (staging / copy).c_str()) != 0) return fail(system_text(errno));
                kept.push_back({KeptChange::Kind::changed_file, path, copy});
            }
        }
        return {};
    }
};

// Runs `step` with every folder of the new release open to its owner: a release may ship folders
// its owner may not list or write, and the step renames and links in them.
Result<void> with_release_open(const fs::path& staging, const std::function<Result<void>()>& step) {
    std::vector<FolderMode> opened;
    auto done = open_to_owner(staging, S_IRWXU, opened);
    if (done) done = step();
    auto given_back = give_back_modes(opened);
    TRY_VOID(done);
    return given_back;
}

}  // namespace

Result<KeptChanges> keep_changed_files(const fs::path& staging, const fs::path& folder, const fs::path& executable) {
    auto records = read_records(folder);
    const bool all_recorded = is_taken(folder / RELEASE_RECORDS) && !records.earlier_version;
    Comparison comparison{staging, folder, executable, std::move(records), all_recorded, {}};
    TRY_VOID(with_release_open(staging, [&] { return comparison.compare({}); }));
    return std::move(comparison.kept);
}

Result<void> keep_replaced_entries(const fs::path& staging, const fs::path& folder, const KeptChanges& kept) {
    auto replaced = [](const KeptChange& change) { return change.kind == KeptChange::Kind::other_kind; };
    if (std::none_of(kept.begin(), kept.end(), replaced)) return {};
    return with_release_open(staging, [&]() -> Result<void> {
        for (const auto& change : kept)
            if (replaced(change)) TRY_VOID(carry_whole(folder / change.path, staging / change.kept_at));
        return {};
    });
}

Copies copies_of(const KeptChanges& kept) {
    Copies copies;
    for (const auto& change : kept)
        if (change.kind == KeptChange::Kind::changed_file) copies[change.kept_at] = change.path;
    return copies;
}

Copies copies_recorded(const ReleaseRecords& records, const std::string& version,
                       const std::set<std::string>& written) {
    std::map<std::string, std::string> noted;  // every file the release noted, with its stamp
    for (const auto& [name, entry] : records.entries)
        if (entry.version == version) noted.insert(entry.files.begin(), entry.files.end());
    Copies copies;
    for (const auto& [shipped, shipped_stamp] : noted) {
        if (written.count(shipped)) continue;
        // The copy's name is the shipped one with the suffix, numbered or not: sorted right after it.
        const std::string prefix = shipped + std::string(NEW_COPY_SUFFIX);
        for (auto it = noted.lower_bound(prefix); it != noted.end() && it->first.starts_with(prefix); ++it)
            if (it->second == shipped_stamp && written.count(it->first)) copies[it->first] = shipped;
    }
    return copies;
}

}  // namespace engines
